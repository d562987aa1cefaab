#pragma once

#include <string>

// MD5 message digest (RFC 1321), given as 32 lower-case hexadecimal digits. Used for the hashed unit id of a
// device; the analytics agent carries the same class.
class MD5 {
  public:
    MD5();
    explicit MD5(std::string const& text);

    void init();
    void update(unsigned char const* input, unsigned int length);
    void update(char const* input, unsigned int length);
    MD5& finalize();
    std::string hexdigest() const;

  private:
    static constexpr unsigned int blocksize = 64;

    void transform(unsigned char const* block);
    static void encode(unsigned char* output, unsigned int const* input, unsigned int length);
    static void decode(unsigned int* output, unsigned char const* input, unsigned int length);

    bool finalized_ = false;
    unsigned char buffer_[blocksize] = {};
    unsigned int count_[2] = {};  // message length in bits, low word first
    unsigned int state_[4] = {};
    unsigned char digest_[16] = {};
};

std::string md5(std::string const& text);
