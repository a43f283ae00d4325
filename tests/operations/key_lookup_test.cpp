// Look Up and Refresh of the Keys menu: the pgp lines they write, and what they refuse to write.
#include <gtest/gtest.h>

#include "operations/key_lookup.h"
#include "ops_fixture.h"

namespace vurd {
namespace {

using testing::kOther;
using testing::kThird;

class KeyLookupTest : public testing::OpsTest {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        LoadKeys();
    }
    static std::string Word(const std::string& w) { return *QuoteBatchWord(w, nullptr); }
    std::string Pub() const { return Word(ctx.paths.PubRingPath); }
};

TEST_F(KeyLookupTest, LookUpWritesWhatWasTyped) {
    struct Case {
        const char* typed;
        const char* keyserver;  // vurd.ini
        const char* wkd;
        std::string words;  // after "-kf "
    } cases[] = {
        {"alice@example.org", "", "", "alice@example.org"},
        {"  Alice Example <alice@example.org>\n", "", "", "alice@example.org"},
        {"0x68A3369D", "hkp://127.0.0.1:11371", "", "0x68A3369D " + Word("+keyserver=hkp://127.0.0.1:11371")},
        {"513B 16BD 8147 64E3 2A7C  05A0 98C7 71E7 68A3 369D", "", "off",
         Word("513B 16BD 8147 64E3 2A7C  05A0 98C7 71E7 68A3 369D") + " +wkd=off"},
        {"bob@example.org", " hkps://keys.example.net ", "false",
         "bob@example.org " + Word("+keyserver=hkps://keys.example.net") + " +wkd=off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Store("keyserver", c.keyserver);
        Store("wkd", c.wkd);
        batches.clear();
        KeyLookUp(ctx, c.typed);
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0], Batch({Pgp() + "-kf " + c.words + " " + Pub()}, true));
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(KeyLookupTest, LookUpRefusesTextThatIsNoQuery) {
    for (const char* typed : {"", "   ", "-kr 0x5E6F70", "+force=on", "a@b.org\x1b[2J", "a@b.org > /tmp/x",
                              "a\"b@example.org", "<>"}) {
        SCOPED_TRACE(typed);
        host.messages.clear();
        batches.clear();
        KeyLookUp(ctx, typed);
        EXPECT_TRUE(batches.empty());
        ASSERT_EQ(Titles(), std::vector<std::string>{"Error"});
    }
}

TEST_F(KeyLookupTest, RefreshTakesTheSelectionOrEveryKey) {
    const std::string pgp = Pgp();
    KeyRefresh(ctx);  // nothing selected: every key
    LoadKeys();
    Current(0);
    ctx.lists.listSelected[2] = 1;
    KeyRefresh(ctx);
    Store("keyserver", "hkp://[::1]:8080");
    LoadKeys();
    Current(2);
    KeyRefresh(ctx);
    // After a refill of an empty ring only the placeholder is left: it names no key.
    ctx.lists.listSelected.assign(ctx.lists.listEntries.size(), 1);
    KeyRefresh(ctx);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0], Batch({pgp + "-ku " + Pub()}, true));
    EXPECT_EQ(batches[1], Batch({pgp + "-ku 0x" + kOther + " 0x" + kThird + " " + Pub()}, true));
    EXPECT_EQ(
        batches[2],
        Batch({pgp + "-ku 0x" + kThird + " " + Word("+keyserver=hkp://[::1]:8080") + " " + Pub()}, true));
    EXPECT_EQ(batches[3], Batch({pgp + "-ku " + Word("+keyserver=hkp://[::1]:8080") + " " + Pub()}, true));
}

TEST_F(KeyLookupTest, AKeyServerThatCannotBeAWordIsQuoted) {
    Store("keyserver", "hkp://a b");
    KeyRefresh(ctx);
    ASSERT_EQ(batches.size(), 1u);  // pgp refuses the address itself and names it
    EXPECT_EQ(batches[0], Batch({Pgp() + "-ku " + Word("+keyserver=hkp://a b") + " " + Pub()}, true));
}

TEST_F(KeyLookupTest, EveryNameThatCannotBeWrittenIsNamedAtOnce) {
    Store("keyserver", "hkp://a\"b");
    ctx.paths.PubRingPath = ctx.paths.PgpDir + "/pub\"ring.pgp";
    for (void (*command)(AppContext&) :
         {+[](AppContext& c) { KeyLookUp(c, "a@example.org"); }, &KeyRefresh}) {
        host.messages.clear();
        command(ctx);
        EXPECT_TRUE(batches.empty());
        ASSERT_EQ(Titles(), (std::vector<std::string>{"Error", "Error"}));
        EXPECT_NE(host.messages[0].text.find("hkp://a\"b"), std::string::npos);
        EXPECT_NE(host.messages[1].text.find(ctx.paths.PubRingPath), std::string::npos);
    }
}

}  // namespace
}  // namespace vurd
