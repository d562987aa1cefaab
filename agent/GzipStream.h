#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vaclient {

// A file compressed on the fly into a gzip stream: every call reads the next 16 KiB block of the
// file (unless input from the last call is still pending) and deflates it into the caller's
// buffer with a sync flush, or with the finishing flush once the file is exhausted. The file is
// never held in memory as a whole.
class GzipStream {
  public:
    static constexpr std::size_t kBlock = 16384;

    // Takes ownership of the open descriptor.
    explicit GzipStream(int fd);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Compressed bytes written into out (at most cap); 0 once the stream has ended. Returns
    // kFailed when the file cannot be read or the compressor fails.
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
    std::size_t read(char* out, std::size_t cap);
    bool finished() const { return finished_; }
    std::size_t bytesIn() const { return bytesIn_; }
    // The CRC-32 of the bytes read so far (zlib's), to tell later whether the file still begins with them.
    unsigned long crcIn() const { return crcIn_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    int fd_;
    bool eof_ = false;
    bool finished_ = false;
    std::size_t bytesIn_ = 0;
    unsigned long crcIn_ = 0;
};

}  // namespace vaclient
