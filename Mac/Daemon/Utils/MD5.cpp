#include "Utils/MD5.h"

#include <cstdio>
#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of the 64 steps.
constexpr unsigned int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                     5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                     4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                     6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr unsigned int kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline unsigned int rotateLeft(unsigned int x, unsigned int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

MD5::MD5() {
    init();
}

MD5::MD5(std::string const& text) {
    init();
    update(text.c_str(), static_cast<unsigned int>(text.size()));
    finalize();
}

void MD5::init() {
    finalized_ = false;
    std::memset(buffer_, 0, sizeof buffer_);
    count_[0] = count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(digest_, 0, sizeof digest_);
}

void MD5::update(unsigned char const* input, unsigned int length) {
    unsigned int index = (count_[0] / 8) % blocksize;
    // The bit count is 64 bits wide, carried across the two words.
    if ((count_[0] += (length << 3)) < (length << 3)) ++count_[1];
    count_[1] += length >> 29;

    unsigned int firstpart = blocksize - index;
    unsigned int i = 0;
    if (length >= firstpart) {
        std::memcpy(&buffer_[index], input, firstpart);
        transform(buffer_);
        for (i = firstpart; i + blocksize <= length; i += blocksize) transform(&input[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&buffer_[index], &input[i], length - i);
}

void MD5::update(char const* input, unsigned int length) {
    update(reinterpret_cast<unsigned char const*>(input), length);
}

MD5& MD5::finalize() {
    static unsigned char const padding[blocksize] = {0x80};
    if (finalized_) return *this;

    unsigned char bits[8];
    encode(bits, count_, 8);
    unsigned int index = (count_[0] / 8) % blocksize;
    unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    update(padding, padLen);
    update(bits, 8);
    encode(digest_, state_, 16);

    std::memset(buffer_, 0, sizeof buffer_);
    count_[0] = count_[1] = 0;
    finalized_ = true;
    return *this;
}

std::string MD5::hexdigest() const {
    if (!finalized_) return "";
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", digest_[i]);
    return std::string(text, 32);
}

void MD5::transform(unsigned char const* block) {
    unsigned int x[16];
    decode(x, block, blocksize);
    unsigned int a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (unsigned int i = 0; i < 64; ++i) {
        unsigned int f;
        unsigned int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        unsigned int next = d;
        d = c;
        c = b;
        b = b + rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5::encode(unsigned char* output, unsigned int const* input, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

void MD5::decode(unsigned int* output, unsigned char const* input, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<unsigned int>(input[j]) | (static_cast<unsigned int>(input[j + 1]) << 8) |
                    (static_cast<unsigned int>(input[j + 2]) << 16) |
                    (static_cast<unsigned int>(input[j + 3]) << 24);
}

std::string md5(std::string const& text) {
    return MD5(text).hexdigest();
}
