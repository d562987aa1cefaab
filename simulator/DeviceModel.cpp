#include "simulator/DeviceModel.h"

namespace sim {

std::size_t reportLength(unsigned reportId) {
    switch (reportId) {
        case kShortId:
            return kShortLength;
        case kLongId:
            return kLongLength;
        case kVeryLongId:
            return kVeryLongLength;
        default:
            return 0;
    }
}

Frame padToReport(Frame frame) {
    if (frame.empty()) return frame;
    std::size_t length = reportLength(devio::U(frame[0]));
    if (length) frame.resize(length, devio::B(0));
    return frame;
}

bool FaultScript::swallow(const Frame& command) {
    commands.push_back(command);
    if (silence == 0) return false;
    if (silence > 0) --silence;
    return true;
}

std::optional<std::uint8_t> FaultScript::takeError() {
    if (errorCount <= 0) return std::nullopt;
    --errorCount;
    return error;
}

void FaultScript::failNext(std::uint8_t e, int count) {
    error = e;
    errorCount = count;
}

void FaultScript::clear() {
    silence = 0;
    errorCount = 0;
}

void DeviceModel::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(sinkLock_);
    replyDelay_ = delay;
}

std::chrono::milliseconds DeviceModel::replyDelay() const {
    std::lock_guard<std::mutex> guard(sinkLock_);
    return replyDelay_;
}

std::chrono::milliseconds DeviceModel::delayFor(const Frame&) const {
    return replyDelay();
}

void DeviceModel::setSink(Sink sink) {
    std::lock_guard<std::mutex> guard(sinkLock_);
    sink_ = std::move(sink);
}

void DeviceModel::emit(Frame frame) const {
    Sink sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock_);
        sink = sink_;
    }
    if (sink) sink(std::move(frame));
}

}  // namespace sim
