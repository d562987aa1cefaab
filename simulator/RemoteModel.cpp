#include "simulator/RemoteModel.h"

#include "TimeHook.h"

#include <algorithm>

namespace sim {

using devio::B;
using devio::U;

namespace {

// Shortest report that carries the payload after a four-byte header.
unsigned reportIdFor(std::size_t payloadSize, bool forceLong) {
    if (!forceLong && payloadSize <= kShortLength - 4) return kShortId;
    if (payloadSize <= kLongLength - 4) return kLongId;
    return kVeryLongId;
}

Frame headed(unsigned reportId, unsigned b1, unsigned b2, unsigned b3, const Frame& payload) {
    Frame frame{B(reportId), B(b1), B(b2), B(b3)};
    std::size_t room = reportLength(reportId) - 4;
    frame.insert(frame.end(), payload.begin(), payload.begin() + std::min(room, payload.size()));
    return padToReport(std::move(frame));
}

}  // namespace

Frame replyFrame(const Frame& command, const Frame& payload, bool forceLong) {
    return headed(reportIdFor(payload.size(), forceLong), byteAt(command, 1), byteAt(command, 2),
                  byteAt(command, 3), payload);
}

Frame errorFrame20(const Frame& command, std::uint8_t error) {
    unsigned id = byteAt(command, 0) == kShortId ? kShortId : kLongId;
    return headed(id, byteAt(command, 1), 0xFF, byteAt(command, 2), Frame{B(byteAt(command, 3)), B(error)});
}

Frame errorFrame10(const Frame& command, std::uint8_t error, bool zeroIndex) {
    unsigned index = byteAt(command, 1);
    if (zeroIndex && index == 0xFF) index = 0x00;
    return headed(kShortId, index, 0x8F, byteAt(command, 2), Frame{B(byteAt(command, 3)), B(error)});
}

Frame notificationFrame(std::uint8_t deviceIndex, std::uint8_t featureIndex, std::uint8_t event,
                        const Frame& payload) {
    return headed(reportIdFor(payload.size(), false), deviceIndex, featureIndex, (event & 0x0F) << 4,
                  payload);
}

Answer Answer::data(Frame payload) {
    Answer a;
    a.payload = std::move(payload);
    return a;
}
Answer Answer::data(std::initializer_list<unsigned> payload) {
    return data(devio::bytes(payload));
}
Answer Answer::longData(Frame payload) {
    Answer a = data(std::move(payload));
    a.forceLong = true;
    return a;
}
Answer Answer::longData(std::initializer_list<unsigned> payload) {
    return longData(devio::bytes(payload));
}
Answer Answer::fail(std::uint8_t error) {
    Answer a;
    a.kind = Kind::Error;
    a.error = error;
    return a;
}
Answer Answer::none() {
    Answer a;
    a.kind = Kind::Silence;
    return a;
}

RemoteModel::RemoteModel(std::uint8_t deviceIndex, std::uint32_t productId, std::string name)
    : deviceIndex_(deviceIndex), productId_(productId), name_(std::move(name)) {
    // Root and FeatureSet are answered by the model itself; their entries only describe them.
    features_.push_back({kRootId, 0, 0, nullptr});
    features_.push_back({kFeatureSetId, 0, 0, nullptr});
}

std::uint8_t RemoteModel::deviceIndex() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return deviceIndex_;
}

void RemoteModel::setDeviceIndex(std::uint8_t index) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    deviceIndex_ = index;
}

std::uint32_t RemoteModel::productId() const {
    return productId_;
}
std::string RemoteModel::name() const {
    return name_;
}

void RemoteModel::setProtocolVersion(std::uint8_t number, std::uint8_t targetSw) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    protocolNumber_ = number;
    targetSw_ = targetSw;
}

void RemoteModel::setProtocol10(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    protocol10_ = on;
}

int RemoteModel::addFeature(std::uint16_t id, Handler handler, std::uint8_t flags, std::uint8_t version) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    features_.push_back({id, flags, version, std::move(handler)});
    return static_cast<int>(features_.size() - 1);
}

int RemoteModel::featureIndex(std::uint16_t id) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (std::size_t i = 0; i < features_.size(); ++i) {
        if (features_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

std::size_t RemoteModel::featureCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return features_.size() - 1;
}

void RemoteModel::setLongReplies(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    longReplies_ = on;
}

std::vector<Frame> RemoteModel::receive(const Frame& frame) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Whatever this remote leaves unanswered is never answered: the writer's reply wait may end now.
    if (frame.size() < 4 || switchedOff_ || byteAt(frame, 1) != deviceIndex_ || script_.swallow(frame)) {
        devio::timing::peer_stays_silent();
        return {};
    }
    std::vector<Frame> out = answer(frame);
    if (out.empty()) {
        devio::timing::peer_stays_silent();
        return out;
    }
    std::vector<Frame> all;
    if (staleNext_ && !lastReply_.empty()) all.push_back(lastReply_);
    staleNext_ = false;
    for (auto& f : beforeNextReply_) all.push_back(std::move(f));
    beforeNextReply_.clear();
    lastReply_ = out.back();
    all.insert(all.end(), out.begin(), out.end());
    return all;
}

std::vector<Frame> RemoteModel::answer(const Frame& frame) {
    if (auto e = script_.takeError()) {
        return {errorKind_ == ErrorKind::K20 ? errorFrame20(frame, *e) : errorFrame10(frame, *e)};
    }
    if (protocol10_) return {errorFrame10(frame, krn10::kErrInvalidSubId)};
    unsigned index = byteAt(frame, 2);
    if (index >= features_.size()) return {errorFrame20(frame, krn20::kErrInvalidFeatureIndex)};
    std::uint8_t function = static_cast<std::uint8_t>(byteAt(frame, 3) >> 4);
    std::uint8_t swid = static_cast<std::uint8_t>(byteAt(frame, 3) & 0x0F);
    Frame params(frame.size() > 4 ? frame.begin() + 4 : frame.end(), frame.end());
    Answer a;
    if (index == 0) {
        a = root(function, params);
    } else if (index == 1) {
        a = featureSet(function, params);
    } else if (features_[index].handler) {
        a = features_[index].handler(function, params, swid);
    } else {
        a = Answer::fail(krn20::kErrInvalidFunction);
    }
    switch (a.kind) {
        case Answer::Kind::Payload:
            return {replyFrame(frame, a.payload, a.forceLong || longReplies_)};
        case Answer::Kind::Error:
            return {errorFrame20(frame, a.error)};
        case Answer::Kind::Silence:
            break;
    }
    return {};
}

Answer RemoteModel::root(std::uint8_t function, const Frame& params) {
    switch (function) {
        case 0: {
            unsigned id = (byteAt(params, 0) << 8) | byteAt(params, 1);
            for (std::size_t i = 0; i < features_.size(); ++i) {
                if (features_[i].id == id) {
                    return Answer::data({static_cast<unsigned>(i), features_[i].flags, features_[i].version});
                }
            }
            return Answer::data({0, 0, 0});
        }
        case 1:
            return Answer::data({protocolNumber_, targetSw_, byteAt(params, 2)});
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

Answer RemoteModel::featureSet(std::uint8_t function, const Frame& params) {
    switch (function) {
        case 0:
            return Answer::data({static_cast<unsigned>(features_.size() - 1)});
        case 1: {
            unsigned index = byteAt(params, 0);
            if (index >= features_.size()) return Answer::fail(krn20::kErrOutOfRange);
            const Feature& f = features_[index];
            return Answer::data({static_cast<unsigned>(f.id >> 8), f.id & 0xFFu, f.flags, f.version});
        }
        default:
            return Answer::fail(krn20::kErrInvalidFunction);
    }
}

bool RemoteModel::emitIfOn(Frame frame) {
    if (switchedOff_) return false;
    emit(std::move(frame));
    return true;
}

Frame RemoteModel::notify(std::uint8_t featureIndex, std::uint8_t event, const Frame& payload) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Frame frame = notificationFrame(deviceIndex_, featureIndex, event, payload);
    return emitIfOn(frame) ? frame : Frame{};
}

Frame RemoteModel::notifyFeature(std::uint16_t featureId, std::uint8_t event, const Frame& payload) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int index = featureIndex(featureId);
    if (index < 0) return {};
    return notify(static_cast<std::uint8_t>(index), event, payload);
}

Frame RemoteModel::sendUnsolicitedReply(std::uint8_t featureIndex, std::uint8_t function, std::uint8_t swid,
                                        const Frame& payload) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Frame command{B(kShortId), B(deviceIndex_), B(featureIndex), B((function << 4) | (swid & 0x0F))};
    Frame frame = replyFrame(command, payload, longReplies_);
    return emitIfOn(frame) ? frame : Frame{};
}

void RemoteModel::silenceNext(int commands) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    script_.silence = commands;
}

void RemoteModel::setSwitchedOff(bool off) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    switchedOff_ = off;
}

bool RemoteModel::switchedOff() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return switchedOff_;
}

void RemoteModel::errorNext(std::uint8_t error, int commands) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    errorKind_ = ErrorKind::K20;
    script_.failNext(error, commands);
}

void RemoteModel::errorNext10(std::uint8_t error, int commands) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    errorKind_ = ErrorKind::K10;
    script_.failNext(error, commands);
}

void RemoteModel::unsolicitedBeforeNextReply(std::uint8_t featureIndex, std::uint8_t function,
                                             std::uint8_t swid, const Frame& payload) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Frame command{B(kShortId), B(deviceIndex_), B(featureIndex), B((function << 4) | (swid & 0x0F))};
    beforeNextReply_.push_back(replyFrame(command, payload, longReplies_));
}

void RemoteModel::staleBeforeNextReply() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    staleNext_ = true;
}

void RemoteModel::clearFaults() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    script_.clear();
    switchedOff_ = false;
    beforeNextReply_.clear();
    staleNext_ = false;
    setReplyDelay(std::chrono::milliseconds(0));
}

std::vector<Frame> RemoteModel::commands() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return script_.commands;
}

std::size_t RemoteModel::commandCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return script_.commands.size();
}

void RemoteModel::clearCommands() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    script_.commands.clear();
}

}  // namespace sim
