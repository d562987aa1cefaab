#include <gtest/gtest.h>

#include <string>

#include "Utils/MD5.h"

namespace {

struct Vector {
    std::string text;
    std::string digest;
};

// The test suite of RFC 1321, plus texts around the 56- and 64-byte padding boundaries.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
};

}  // namespace

TEST(MD5Digest, RfcVectors) {
    for (const auto& v : kVectors) EXPECT_EQ(md5(v.text), v.digest) << v.text.size() << " bytes";
}

TEST(MD5Digest, PiecewiseUpdatesMatchOneCall) {
    for (const auto& v : kVectors) {
        for (unsigned int chunk : {1u, 3u, 63u, 64u, 65u}) {
            MD5 digest;
            for (size_t at = 0; at < v.text.size(); at += chunk) {
                auto n = static_cast<unsigned int>(std::min<size_t>(chunk, v.text.size() - at));
                digest.update(v.text.data() + at, n);
            }
            EXPECT_EQ(digest.finalize().hexdigest(), v.digest) << v.text.size() << " bytes in " << chunk;
        }
    }
}

TEST(MD5Digest, UnfinishedIsEmptyAndSecondFinalizeKeepsDigest) {
    MD5 digest;
    digest.update("abc", 3);
    EXPECT_EQ(digest.hexdigest(), "");
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    digest.init();
    EXPECT_EQ(digest.hexdigest(), "");
    EXPECT_EQ(digest.finalize().hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}
