#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/core/FileUtil.h"
#include "platform/core/KeyedHash.h"
#include "support/TempRoot.h"

extern char** environ;

namespace {

// The reference vectors of SipHash-2-4: key 00 01 ... 0f, message 00 01 ... (length - 1).
TEST(KeyedHash, IsSipHash24) {
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 7; i >= 0; --i) {
        k0 = k0 << 8 | static_cast<std::uint64_t>(i);
        k1 = k1 << 8 | static_cast<std::uint64_t>(i + 8);
    }
    const struct Case {
        std::size_t length;
        std::uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
    for (const auto& c : cases) {
        std::vector<unsigned char> message(c.length);
        for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<unsigned char>(i);
        EXPECT_EQ(platform::sipHash24(k0, k1, message.data(), message.size()), c.hash) << c.length;
    }
}

// The process's key is drawn, not a known one: under the all-zero key (what an undrawn key would be)
// anyone could compute colliding keys offline, as the test below does for the standard hash.
TEST(KeyedHash, TheKeyIsNotTheZeroKey) {
    const std::string texts[] = {"", "a", "velmora", std::string(40, 'k')};
    for (const auto& t : texts)
        EXPECT_NE(platform::keyedHash(t.data(), t.size()), platform::sipHash24(0, 0, t.data(), t.size()))
            << '"' << t << '"';
}

// Run by EachProcessDrawsItsOwnKey in a child process: writes its hash of one text to the file named.
TEST(KeyedHashHelper, WriteTheHashOfAText) {
    const char* file = std::getenv("VELMORA_KEYED_HASH_HELPER_FILE");
    if (!file) GTEST_SKIP() << "helper for a cross-process test";
    const std::string text = "velmora";
    const std::string hash = std::to_string(platform::keyedHash(text.data(), text.size()));
    ASSERT_TRUE(platform::writeFileAtomically(file, {hash.begin(), hash.end()}));
}

// Each process draws its key: one known to all (a fixed key, zero or not) would let colliding keys
// be computed offline for every process.
TEST(KeyedHash, EachProcessDrawsItsOwnKey) {
    TempRoot root;
    const std::string file = root.path() + "/hash";
    ASSERT_EQ(::setenv("VELMORA_KEYED_HASH_HELPER_FILE", file.c_str(), 1), 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=KeyedHashHelper.WriteTheHashOfAText";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv("VELMORA_KEYED_HASH_HELPER_FILE");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string theirs;
    ASSERT_TRUE(platform::readTextFile(file, theirs));
    const std::string text = "velmora";
    EXPECT_NE(theirs, std::to_string(platform::keyedHash(text.data(), text.size())));
}

// Blocks of 8 bytes that the standard library's text hash (64-bit multiply-and-mix blocks) turns into
// words differing in their top bit only: two such pairs leave its state the same whatever came before,
// so `pairs` positions give 2^pairs texts of one hash, seed or no seed.
std::vector<std::string> textsOfOneStandardHash(int pairs) {
    constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    std::uint64_t inverse = kMul;  // Newton's iteration: each step doubles the bits that are right
    for (int i = 0; i < 5; ++i) inverse *= 2 - kMul * inverse;
    auto mix = [&](std::uint64_t k) {
        k *= kMul;
        return (k ^ (k >> 47)) * kMul;
    };
    auto unmix = [&](std::uint64_t m) {
        m *= inverse;
        return (m ^ (m >> 47)) * inverse;
    };
    const std::uint64_t a[2] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    const std::uint64_t b[2] = {unmix(mix(a[0]) ^ (std::uint64_t{1} << 63)),
                                unmix(mix(a[1]) ^ (std::uint64_t{1} << 63))};
    std::vector<std::string> texts;
    for (std::uint32_t choice = 0; choice < (1u << pairs); ++choice) {
        std::string text;
        for (int p = 0; p < pairs; ++p) {
            const std::uint64_t* words = (choice >> p & 1) ? b : a;
            text.append(reinterpret_cast<const char*>(words), sizeof a);
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// Keys chosen to fall into one bucket of a table under the standard hashes (integers that are
// multiples of its bucket count; texts of one hash) spread over its buckets under the keyed hash.
TEST(KeyedHash, KeysChosenToCollideSpreadOverTheBuckets) {
    constexpr std::size_t kKeys = 1024;
    const auto texts = textsOfOneStandardHash(10);
    ASSERT_EQ(texts.size(), kKeys);
    const std::hash<std::string> standard;
    for (const auto& text : texts) ASSERT_EQ(standard(text), standard(texts[0]));

    auto largestBucket = [](const auto& table) {
        std::size_t largest = 0;
        for (std::size_t b = 0; b < table.bucket_count(); ++b)
            largest = std::max(largest, table.bucket_size(b));
        return largest;
    };
    std::unordered_set<std::uint64_t, platform::KeyedHasher> integers;
    integers.reserve(kKeys);
    const std::uint64_t buckets = integers.bucket_count();
    for (std::uint64_t i = 1; i <= kKeys; ++i) integers.insert(i * buckets);
    ASSERT_EQ(integers.bucket_count(), buckets);
    std::unordered_set<std::string, platform::KeyedHasher, std::equal_to<>> strings(texts.begin(),
                                                                                    texts.end());
    // About 6 at most for 1,024 keys in as many buckets, and 1,024 for a hash that the keys defeat.
    EXPECT_LT(largestBucket(integers), 16u);
    EXPECT_LT(largestBucket(strings), 16u);
}

}  // namespace
