// gpg's error codes read from its FAILURE and ERROR status lines.
#include "pgp/engines/status_codes.h"

#include <gtest/gtest.h>

using namespace vurd::pgp;

TEST(PgpStatusCodes, CodesOfFailureAndErrorLines) {
    RunResult r;
    // gpg-agent's bad pass phrase (source 4 in the high bits), a full disk, lines without a code.
    r.status = {"ERROR pkdecrypt_failed 67108875",
                "FAILURE encrypt 32859",
                "ERROR keyserver_send",
                "FAILURE sign x12",
                "GOODSIG 1234 Name 99",
                "ERROR x 99999999999999"};
    EXPECT_EQ(ErrorCodes(r), (std::vector<unsigned>{gpg_error::kBadPassphrase, gpg_error::kNoSpace}));
    EXPECT_TRUE(HasErrorCode(r, gpg_error::kBadPassphrase));
    EXPECT_FALSE(HasErrorCode(r, gpg_error::kNoSecretKey));
    EXPECT_EQ(WriteErrorCode(r), gpg_error::kNoSpace);
    EXPECT_EQ(SystemErrorWords(gpg_error::kNoSpace), "No space left on device");
    EXPECT_EQ(SystemErrorWords(gpg_error::kBadPassphrase), "");
    r.status = {"FAILURE sign 67108875"};
    EXPECT_FALSE(WriteErrorCode(r).has_value());
}

TEST(PgpStatusCodes, FieldsOfAStatusLine) {
    const std::string res = "IMPORT_RES 3 0 1 0 1 0 0 0 0 0 0 0 0 0 2";
    EXPECT_EQ(StatusField(res, 0), "IMPORT_RES");
    EXPECT_EQ(StatusField(res, 14), "0");
    EXPECT_EQ(StatusField(res, 15), "2");
    EXPECT_EQ(StatusField(res, 16), "");
}
