#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vaclient {

// Where the reader gets its lines: standard input (waited on with a time-out) or an input file.
class LineInput {
  public:
    // Stopped: the program was asked to end (a termination signal) while it waited.
    enum class Wait { Ready, TimedOut, Error, Stopped };
    enum class Read { Line, End, Failed };

    virtual ~LineInput() = default;
    // Whether the reader waits for input before reading (not for files).
    virtual bool waits() const = 0;
    virtual Wait wait(std::chrono::milliseconds timeout) = 0;
    // One line without its line feed; a last line without one is returned as a line, the
    // next call reports the end.
    virtual Read getline(std::string& line) = 0;
};

// Lines from a file descriptor, read through our own buffer so that waiting never overlooks a
// line that is already buffered. A line longer than maxLine keeps its first maxLine bytes; the
// rest up to its line feed is dropped. Lines are taken from the buffer at a read offset, and the
// buffer is searched for a line feed only where it was not searched before, so every byte read is
// looked at and moved a bounded number of times, however short the lines.
class FdLineInput : public LineInput {
  public:
    static constexpr std::size_t kMaxLine = 8u << 20;

    FdLineInput(int fd, bool waits, std::size_t maxLine = kMaxLine);
    // An input file; one that cannot be opened makes the first read fail.
    static FdLineInput openFile(const std::string& path);
    ~FdLineInput() override;
    FdLineInput(FdLineInput&& other) noexcept;

    // A descriptor whose turning readable ends a wait with Stopped (-1: none).
    void setStopDescriptor(int fd) { stopFd_ = fd; }

    bool waits() const override { return waits_; }
    Wait wait(std::chrono::milliseconds timeout) override;
    Read getline(std::string& line) override;
    // Bytes moved to the front of the buffer so far (a line's start carried over before a read).
    std::size_t bytesMoved() const { return moved_; }

  private:
    void dropBuffer();

    int fd_;
    int stopFd_ = -1;
    bool ownsFd_ = false;
    bool waits_;
    std::size_t maxLine_;
    std::string buffer_;
    std::size_t start_ = 0;  // where the unread part of the buffer begins
    std::size_t scan_ = 0;   // no line feed before this, from start_ on
    std::size_t moved_ = 0;
    bool ended_ = false;
};

}  // namespace vaclient
