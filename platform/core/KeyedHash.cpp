#include "platform/core/KeyedHash.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

namespace {

struct SipKey {
    std::uint64_t k0 = 0, k1 = 0;
};

// Drawn once, on first use (a function-local static, so that threads meeting it first agree).
SipKey drawKey() {
    std::uint64_t words[2] = {0, 0};
    auto* at = reinterpret_cast<unsigned char*>(words);
    std::size_t have = 0;
    while (have < sizeof words) {
        const ssize_t n = ::getrandom(at + have, sizeof words - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No system call for it (a very old kernel): the library's device reads the system's
            // source all the same.
            std::random_device device;
            for (auto& word : words) word = (std::uint64_t{device()} << 32) | device();
            break;
        }
    }
    return SipKey{words[0], words[1]};
}

const SipKey& processKey() {
    static const SipKey key = drawKey();
    return key;
}

inline std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

inline std::uint64_t littleEndianWord(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
}

}  // namespace

std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(littleEndianWord(p + i, 8));
    s.absorb((std::uint64_t{size & 0xFF} << 56) | littleEndianWord(p + whole, size % 8));
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyedHash(const void* data, std::size_t size) {
    const SipKey& key = processKey();
    return sipHash24(key.k0, key.k1, data, size);
}

}  // namespace platform
