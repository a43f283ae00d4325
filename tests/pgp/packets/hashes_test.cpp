/*
 * Checks Sha1 and Sha256 against the published digests of four inputs, from the empty string to a
 * million letters. Both hashers take the same pieces side by side, and HexUpper turns each result
 * into the text that is compared.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/packets/hashes.h"

using namespace vurd::pgp;

TEST(PgpDigest, KnownVectors) {
    struct Case {
        std::string in, sha1, sha256;
    } cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F",
         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    for (const auto& c : cases) {
        // Fed in uneven pieces, so the block boundaries fall inside Update.
        Sha1 a;
        Sha256 b;
        // Both hashes work on 64-byte blocks: nine pieces leave 63 bytes waiting, and the tenth is
        // split into 1 and 6. The empty input skips the loop, so Final runs with no Update before
        // it.
        for (size_t i = 0; i < c.in.size(); i += 7) {
            a.Update(std::string_view(c.in).substr(i, 7));
            b.Update(std::string_view(c.in).substr(i, 7));
        }
        auto x = a.Final();
        auto y = b.Final();
        EXPECT_EQ(HexUpper(x.data(), x.size()), c.sha1) << c.in.size();
        EXPECT_EQ(HexUpper(y.data(), y.size()), c.sha256) << c.in.size();
    }
}
