/*
 * Checks how Session::Resolve picks one key from a list by hexadecimal ID or by user ID, and how
 * UnlockNotice words the key shown before a pass phrase. Resolve returns the key or throws a
 * Failure, whose message is matched here by a fragment.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "make_key.h"
#include "pgp/session/session.h"

using namespace vurd::pgp;

TEST(PgpResolve, AmbiguousShortIdsAndBadIdsAreRefused) {
    // The first two IDs differ only in their leading digits, so six digits, ABCDEF, fit both.
    // 12345A ends the third ID alone.
    std::vector<Key> keys = {MakeKey("00000001ABCDEF", {"First"}), MakeKey("00000002ABCDEF", {"Second"}),
                             MakeKey("0000000312345A", {"Third"})};
    Session s(Environment{}, Config{}, Args{});
    // Letter case does not matter in either form: 0x12345a finds 12345A, and "second" finds
    // "Second".
    EXPECT_EQ(s.Resolve(keys, "0x12345a", "ring").userIds[0], "Third");
    EXPECT_EQ(s.Resolve(keys, "second", "ring").userIds[0], "Second");
    struct Bad {
        std::string id, part;
    };
    for (const auto& b : std::vector<Bad>{{"0xABCDEF", "ambiguous"},
                                          {"0x", "\"0x\" with no key ID"},
                                          {"0x12345", "6, 8, 16 or 40"},
                                          {"0x12345G", "not hexadecimal"},
                                          {"0x999999", "not found"},
                                          {"nobody", "no key with user ID"},
                                          {" ", "empty key ID"}}) {
        try {
            s.Resolve(keys, b.id, "ring");
            // Reached only when Resolve returns a key instead of throwing.
            ADD_FAILURE() << b.id;
        } catch (const Failure& f) {
            EXPECT_NE(f.message.find(b.part), std::string::npos) << b.id << ": " << f.message;
            if (b.part == "ambiguous") {
                EXPECT_NE(f.message.find("First"), std::string::npos);
                EXPECT_NE(f.message.find("Second"), std::string::npos);
            }
        }
    }
}

// The key named before a pass phrase is asked: its user ID made visible, on one line, size, ID and date.
TEST(UnlockNotice, NamesTheKeyVisibly) {
    vurd::pgp::Key k;
    k.bits = 1024;
    k.keyId = "0123456789ABCDEF";
    k.created = 1798502400;  // 2026/12/29 00:00 UTC
    // The carriage return, the escape and the line feed each become one question mark, while the
    // printable "[2K" stays. The text therefore cannot move the cursor or start a line of its own.
    k.userIds = {"Eve\r\x1b[2K\nEnter pass phrase: <eve@example.org>"};
    EXPECT_EQ(vurd::pgp::UnlockNotice(k),
              "You need a pass phrase to unlock your secret key.\n"
              "Key for user ID \"Eve??[2K?Enter pass phrase: <eve@example.org>\"\n"
              "1024-bit key, key ID 0xABCDEF, created 2026/12/29");
    // A key without user IDs still gets its line, with empty quotes, so the first user ID must not
    // be read unchecked.
    k.userIds.clear();
    EXPECT_NE(vurd::pgp::UnlockNotice(k).find("Key for user ID \"\"\n"), std::string::npos);
}
