#include "agent/GzipStream.h"

#include <cerrno>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "agent/DebugLog.h"

namespace vaclient {

struct GzipStream::State {
    z_stream z{};
    bool ready = false;
    std::vector<unsigned char> in = std::vector<unsigned char>(kBlock);
};

GzipStream::GzipStream(int fd) : state_(std::make_unique<State>()), fd_(fd) {
    // Default level, deflate, 15-bit window with the gzip wrapper, memory level 8.
    state_->ready =
        deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
    if (state_->ready) deflateEnd(&state_->z);
    if (fd_ >= 0) ::close(fd_);
}

std::size_t GzipStream::read(char* out, std::size_t cap) {
    if (finished_) return 0;
    if (!state_->ready || fd_ < 0 || cap == 0) return kFailed;
    z_stream& z = state_->z;
    // Zero bytes would tell the caller the stream ended, so go on until something comes out.
    for (;;) {
        if (z.avail_in == 0 && !eof_) {
            ssize_t n;
            do {
                n = ::read(fd_, state_->in.data(), kBlock);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return kFailed;
            if (n == 0) eof_ = true;
            z.next_in = state_->in.data();
            z.avail_in = static_cast<uInt>(n);
            bytesIn_ += static_cast<std::size_t>(n);
            crcIn_ = crc32(crcIn_, state_->in.data(), static_cast<uInt>(n));
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = static_cast<uInt>(cap);
        int rc = deflate(&z, eof_ ? Z_FINISH : Z_SYNC_FLUSH);
        if (rc == Z_STREAM_ERROR) return kFailed;
        const std::size_t produced = cap - z.avail_out;
        if (rc == Z_STREAM_END) {
            finished_ = true;
            dbg::debugline("deflateend");
            deflateEnd(&z);
            state_->ready = false;
            return produced;
        }
        if (produced > 0) return produced;
    }
}

}  // namespace vaclient
