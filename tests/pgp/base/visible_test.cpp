#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/base/visible.h"
#include "pgp/listing/listing.h"

using namespace vurd::pgp;

// Outside text on the console: one rule for user IDs (one line) and message text (tabs, line ends).
TEST(PgpVisible, ControlCharactersBecomeQuestionMarks) {
    struct Case {
        std::string in, oneLine, lines;
    };
    std::vector<Case> cases = {
        {"Bob <bob@example.org>", "Bob <bob@example.org>", "Bob <bob@example.org>"},
        {"\r\x1b[2KGood", "??[2KGood", "??[2KGood"},
        {"a\tb\nc\r\nd", "a?b?c??d", "a\tb\nc\nd"},
        {"bs\b del\x7f", "bs? del?", "bs? del?"},
        {"c1 \xc2\x9b"
         "2J \xc2\x85",
         "c1 ?2J ?", "c1 ?2J ?"},  // CSI, NEL in UTF-8
        {"raw \x9b"
         "2J",
         "raw ?2J", "raw ?2J"},  // 8-bit CSI
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},                          // é, €, a key: kept
        {"over \xc0\x9b long \xe0\x80\x9b", "over ?? long ???", "over ?? long ???"},  // overlong C1
        {"cut \xe2\x82", "cut ??", "cut ??"},
        {"lone\rCR", "lone?CR", "lone?CR"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vurd::pgp::Visible(c.in, false), c.oneLine) << c.in;
        EXPECT_EQ(vurd::pgp::Visible(c.in, true), c.lines) << c.in;
        EXPECT_EQ(vurd::pgp::Printable(c.in), c.oneLine) << c.in;
    }
    // Block boundaries in a stream: an unfinished sequence or a CR waits for the next block.
    EXPECT_EQ(vurd::pgp::VisiblePrefix("abc"), 3u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\r"), 2u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xe2\x82"), 2u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xe2\x82\xac"), 5u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\xf0"), 2u);
    EXPECT_EQ(vurd::pgp::VisiblePrefix("ab\x82"), 3u);
}
