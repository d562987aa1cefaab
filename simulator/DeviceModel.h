#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Basics.h"

namespace sim {

using devio::Byte;
// One report on the wire, report id included.
using Frame = std::vector<Byte>;

// Report ids and lengths of the HID route.
inline constexpr unsigned kShortId = 0x10;
inline constexpr unsigned kLongId = 0x11;
inline constexpr unsigned kVeryLongId = 0x12;
inline constexpr std::size_t kShortLength = 7;
inline constexpr std::size_t kLongLength = 20;
inline constexpr std::size_t kVeryLongLength = 64;

// Length of a report with the given id (0 for an unknown id).
std::size_t reportLength(unsigned reportId);
// Byte i of a frame as a number, 0 beyond its end (models read commands of any length).
inline unsigned byteAt(const Frame& frame, std::size_t i) {
    return i < frame.size() ? devio::U(frame[i]) : 0;
}

// Pads (or cuts) a frame to the length of its report id.
Frame padToReport(Frame frame);

// Scripted answers of a model's own commands: the record of every command, silence for the next n
// (kForever: until cleared), an error for the next n. Not locked: used under its model's lock.
struct FaultScript {
    static constexpr int kForever = -1;

    std::vector<Frame> commands;
    int silence = 0;
    int errorCount = 0;
    std::uint8_t error = 0;

    // Records the command; true when it gets no answer.
    bool swallow(const Frame& command);
    // The scripted error for this command, if one is due.
    std::optional<std::uint8_t> takeError();
    void failNext(std::uint8_t e, int count);
    void clear();
};

// Something that speaks Korrin behind a channel: it takes the frames the host writes and answers with
// frames of its own. receive() is synchronous and pure with respect to threads; the attachment decides
// on which thread and when the answers reach the host. Frames the model sends on its own (notifications,
// arrivals, scripted foreign replies) go to the sink installed by the attachment.
class DeviceModel {
  public:
    using Sink = std::function<void(Frame)>;

    DeviceModel() = default;
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;
    virtual ~DeviceModel() = default;

    // Answers to one frame written by the host, in the order they are to be delivered.
    virtual std::vector<Frame> receive(const Frame& frame) = 0;

    // Extra time before the answers of receive() are delivered (a scripted fault; 0 normally).
    void setReplyDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds replyDelay() const;
    // Delay of the answers to one command (a receiver asks the remote the command is for).
    virtual std::chrono::milliseconds delayFor(const Frame& command) const;

    // The attachment's entry for spontaneous frames; an empty sink drops them.
    void setSink(Sink sink);

  protected:
    // Hands a spontaneous frame to the sink (the sink runs outside the sink lock).
    void emit(Frame frame) const;

  private:
    mutable std::mutex sinkLock_;
    Sink sink_;
    std::chrono::milliseconds replyDelay_{0};
};

}  // namespace sim
