/*
 * Feeds whole command lines to ParseArgs and compares the resulting Args, first for lines that
 * must parse and then for lines that must be refused. A refusal is reported through the error
 * field and not by an exception, so an empty error means success in both tests. The words are
 * passed without a program name, and the tests do not create the files that the lines mention.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/session/args.h"

using namespace vurd::pgp;

TEST(PgpArgs, CommandLinesOfTheWindow) {
    // userGiven is kept apart from user because a bare -u counts as given while it leaves the user
    // empty.
    struct Case {
        std::vector<std::string> argv;
        Command command;
        std::vector<std::string> operands;
        bool userGiven;
        std::string user;
        std::string output;
    };
    // An option letter is not swallowed as the value of -u: in "-e /d/l.txt -u -o /t/o" the user
    // stays empty and the output is /t/o. Without command letters, one operand with -o is a
    // decryption, but one operand with -u is kNothing.
    std::vector<Case> cases = {
        {{"-kvvc", " ", "/p/secring.pgp"}, Command::kList, {" ", "/p/secring.pgp"}, false, "", ""},
        {{"-wtaes", "+armorlines=720", "/d/l.txt", "0xRRRRRR", "-u", "0xSSSSSS"},
         Command::kCrypt,
         {"/d/l.txt", "0xRRRRRR"},
         true,
         "0xSSSSSS",
         ""},
        {{"-tas", "+clearsig=on", "+armorlines=720", "/t/vurd1.tmp", "0xRRRRRR", "-u", "0xSSSSSS", "-o",
          "/t/vurd2.tmp"},
         Command::kCrypt,
         {"/t/vurd1.tmp", "0xRRRRRR"},
         true,
         "0xSSSSSS",
         "/t/vurd2.tmp"},
        {{"-e", "/d/l.txt", "-u", "-o", "/t/o"}, Command::kCrypt, {"/d/l.txt"}, true, "", "/t/o"},
        {{"-e", "/d/l.txt", "0xRRRRRR", "-u"}, Command::kCrypt, {"/d/l.txt", "0xRRRRRR"}, true, "", ""},
        {{"0xRRRRRR", "-u", "0xSSSSSS"}, Command::kNothing, {"0xRRRRRR"}, true, "0xSSSSSS", ""},
        {{"-u"}, Command::kNothing, {}, true, "", ""},
        {{"-p", "/d/l.pgp"}, Command::kDecrypt, {"/d/l.pgp"}, false, "", ""},
        {{"/d/l.pgp", "-o", "/t/vurd2.tmp"}, Command::kDecrypt, {"/d/l.pgp"}, false, "", "/t/vurd2.tmp"},
        {{"-krs", "0xAAAAAA", "-u", "0xBBBBBB", "/p/pubring.pgp"},
         Command::kKeyRemoveSig,
         {"0xAAAAAA", "/p/pubring.pgp"},
         true,
         "0xBBBBBB",
         ""},
        {{"-kxa", "0xAAAAAA", "/t/vurd1.asc", "/p/pubring.pgp"},
         Command::kKeyExtract,
         {"0xAAAAAA", "/t/vurd1.asc", "/p/pubring.pgp"},
         false,
         "",
         ""},
        {{"-kg"}, Command::kKeyGen, {}, false, "", ""},
        {{"-km", "0xAAAAAA"}, Command::kKeyMove, {"0xAAAAAA"}, false, "", ""},
        {{"-kc"}, Command::kCheckAll, {}, false, "", ""},
    };
    for (const auto& c : cases) {
        Args a = ParseArgs(c.argv);
        SCOPED_TRACE(c.argv[0]);
        EXPECT_EQ(a.error, "");
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.operands, c.operands);
        EXPECT_EQ(a.userGiven, c.userGiven);
        EXPECT_EQ(a.user, c.user);
        // output is optional; this comparison treats an absent output and an empty one alike.
        EXPECT_EQ(a.output.value_or(""), c.output);
    }
    // One word carries several letters, each setting its own flag. A setting with nothing after
    // its equals sign is kept with an empty value; if it were dropped, at() would throw.
    Args w = ParseArgs({"-wtaes", "+armorlines=", "f"});
    EXPECT_TRUE(w.wipe && w.text && w.armor && w.encrypt && w.sign && !w.detached);
    EXPECT_EQ(w.settings.at("armorlines"), "");
    Args clear = ParseArgs({"-tas", "+clearsig=on", "f"});
    EXPECT_TRUE(SettingOn(clear, "clearsig"));
}

TEST(PgpArgs, BadCommandLinesAreRefused) {
    // A missing value is refused for -o although it is accepted for -u, and a second -u is refused
    // rather than replacing the first.
    for (const auto& argv : std::vector<std::vector<std::string>>{{"-q", "f"},
                                                                  {"-kq"},
                                                                  {"-b", "f"},
                                                                  {"-e", "f", "-o"},
                                                                  {"-p"},
                                                                  {"a", "b"},
                                                                  {"-e", "f", "-x"},
                                                                  {"-e", "f", "-u", "a", "-u", "b"}}) {
        EXPECT_NE(ParseArgs(argv).error, "") << argv[0];
    }
}
