#include "simulator/ReceiverModel.h"

#include "simulator/Products.h"
#include "simulator/Remotes.h"
#include "platform/core/Dispatch.h"
#include "TimeHook.h"

namespace sim {

using devio::B;
using devio::U;

namespace {

Frame shortFrame(unsigned b1, unsigned b2, unsigned b3, unsigned b4 = 0, unsigned b5 = 0, unsigned b6 = 0) {
    return Frame{B(kShortId), B(b1), B(b2), B(b3), B(b4), B(b5), B(b6)};
}

// Longest name a pairing-information reply carries after its sub-address and length bytes.
constexpr std::size_t kNameRoom = kLongLength - 6;
// Activity bytes in the activity register.
constexpr unsigned kActivitySlots = 6;

}  // namespace

ReceiverModel::ReceiverModel(std::uint32_t productId)
    : ReceiverModel(productId, products::receiver(productId) ? products::receiver(productId)->protocol : 4,
                    products::receiver(productId) ? products::receiver(productId)->slots : 6) {}

ReceiverModel::ReceiverModel(std::uint32_t productId, std::uint8_t protocol, unsigned slots)
    : productId_(productId), protocol_(protocol), slots_(slots), slotTable_(slots) {}

std::vector<Frame> ReceiverModel::receive(const Frame& frame) {
    if (frame.size() < 4) return {};
    unsigned index = byteAt(frame, 1);
    if (index == kSelf) return registerCommand(frame);
    if (index >= 1 && index <= slots_) return slotTraffic(frame);
    devio::timing::peer_stays_silent();
    return {};
}

std::chrono::milliseconds ReceiverModel::delayFor(const Frame& command) const {
    unsigned index = byteAt(command, 1);
    if (index >= 1 && index <= slots_) {
        if (auto r = remote(static_cast<int>(index - 1))) return replyDelay() + r->replyDelay();
    }
    return replyDelay();
}

std::vector<Frame> ReceiverModel::slotTraffic(const Frame& frame) {
    std::shared_ptr<RemoteModel> target;
    std::optional<std::uint8_t> unreachable;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const Slot& slot = slotTable_[byteAt(frame, 1) - 1];
        if (slot.linkUp) target = slot.remote;
        unreachable = unreachableError_;
    }
    // The remote is called without the receiver's lock: its own frames come back through that lock.
    if (target) return target->receive(frame);
    if (unreachable) return {errorFrame10(frame, *unreachable)};
    devio::timing::peer_stays_silent();  // out of reach, nobody answers
    return {};
}

std::vector<Frame> ReceiverModel::registerCommand(const Frame& frame) {
    std::lock_guard<std::mutex> guard(lock_);
    if (script_.swallow(frame)) {
        devio::timing::peer_stays_silent();
        return {};
    }
    if (auto e = script_.takeError()) return {errorFrame10(frame, *e)};
    const unsigned access = byteAt(frame, 2), reg = byteAt(frame, 3);
    const std::array<std::uint8_t, 3> p{static_cast<std::uint8_t>(byteAt(frame, 4)),
                                        static_cast<std::uint8_t>(byteAt(frame, 5)),
                                        static_cast<std::uint8_t>(byteAt(frame, 6))};
    const Frame ack = replyFrame(frame, {});
    auto shortReply = [&](const std::array<std::uint8_t, 3>& v) {
        return std::vector<Frame>{replyFrame(frame, Frame{B(v[0]), B(v[1]), B(v[2])})};
    };

    if (access == kWriteShort) {
        switch (reg) {
            case kRegFlags:
                flags_ = p;
                return {ack};
            case kRegConnection: {
                std::vector<Frame> out;
                if (p[0] == 0x02) {
                    for (unsigned s = 0; s < slots_; ++s) {
                        if (slotTable_[s].remote) out.push_back(arrivalLocked(static_cast<int>(s)));
                    }
                }
                out.insert(arrivalsAfterReply_ ? out.begin() : out.end(), ack);
                return out;
            }
            case kRegConfigPending:
                configPending_ = p;
                return {ack};
            case kRegPairingLock:
                if (p[0] == 0x01 || p[0] == 0x02) {
                    lockOpen_ = p[0] == 0x01;
                    return {ack, shortFrame(kSelf, kNoticeLock, lockOpen_ ? 1 : 0, 0)};
                }
                if (p[0] == 0x03) {
                    int slot = static_cast<int>(p[1]) - 1;
                    if (!validSlot(slot) || !slotTable_[slot].remote) {
                        return {errorFrame10(frame, krn10::kErrUnknownDevice)};
                    }
                    slotTable_[slot].remote->setSink({});
                    slotTable_[slot] = Slot{};
                    return {ack, removalFrame(slot)};
                }
                return {errorFrame10(frame, krn10::kErrInvalidValue)};
            default:
                return {errorFrame10(frame, krn10::kErrInvalidAddress)};
        }
    }
    if (access == kReadShort) {
        switch (reg) {
            case kRegFlags:
                return shortReply(flags_);
            case kRegConnection:
                return shortReply({0, static_cast<std::uint8_t>(connectedCountLocked()), secondValue_});
            case kRegConfigPending:
                return shortReply(configPending_);
            default:
                return {errorFrame10(frame, krn10::kErrInvalidAddress)};
        }
    }
    if (access == kReadLong) {
        if (reg == kRegActivity) {
            Frame payload(kActivitySlots, B(0));
            for (unsigned s = 0; s < kActivitySlots && s < slots_; ++s)
                payload[s] = B(slotTable_[s].activity);
            return {replyFrame(frame, payload, true)};
        }
        if (reg == kRegPairingInfo) {
            int slot = static_cast<int>(p[0]) - 0x40;
            if (p[0] < 0x40 || !validSlot(slot)) return {errorFrame10(frame, krn10::kErrInvalidAddress)};
            if (!slotTable_[slot].remote) return {errorFrame10(frame, krn10::kErrUnknownDevice)};
            std::string name = slotTable_[slot].remote->name();
            if (name.size() > kNameRoom) name.resize(kNameRoom);
            Frame payload{B(p[0]), B(static_cast<unsigned>(name.size()))};
            for (char c : name) payload.push_back(B(static_cast<unsigned char>(c)));
            return {replyFrame(frame, payload, true)};
        }
        return {errorFrame10(frame, krn10::kErrInvalidAddress)};
    }
    // Feature commands and other access codes: the receiver speaks protocol 1.0 only.
    return {errorFrame10(frame, krn10::kErrInvalidSubId)};
}

int ReceiverModel::connectedCountLocked() const {
    if (countOverride_) return *countOverride_;
    int count = 0;
    for (const Slot& s : slotTable_) {
        if (s.remote && (countMode_ == CountMode::Paired || s.linkUp)) ++count;
    }
    return count;
}

Frame ReceiverModel::arrivalLocked(int slot) const {
    const Slot& s = slotTable_[slot];
    std::uint32_t pid = s.remote ? s.remote->productId() : 0;
    return shortFrame(slot + 1, kNoticeArrival, protocol_, s.linkUp ? 0 : kLinkDown, pid & 0xFF,
                      (pid >> 8) & 0xFF);
}

Frame ReceiverModel::arrivalFrame(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!validSlot(slot)) return {};
    return arrivalLocked(slot);
}

Frame ReceiverModel::removalFrame(int slot) {
    return shortFrame(slot + 1, kNoticeRemoval, 0x02);
}

void ReceiverModel::attachSink(int slot, const std::shared_ptr<RemoteModel>& remote) {
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    const RemoteModel* owner = remote.get();
    remote->setSink([weak, slot, owner](Frame frame) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            const Slot& s = self->slotTable_[slot];
            if (s.remote.get() != owner || !s.linkUp) return;  // unpaired or out of reach
        }
        self->emit(std::move(frame));
    });
}

int ReceiverModel::pair(std::shared_ptr<RemoteModel> remote, int slot, bool announce) {
    if (!remote) return -1;
    std::shared_ptr<RemoteModel> replaced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (slot < 0) {
            for (unsigned s = 0; s < slots_ && slot < 0; ++s) {
                if (!slotTable_[s].remote) slot = static_cast<int>(s);
            }
        }
        if (!validSlot(slot)) return -1;
        replaced = slotTable_[slot].remote;
    }
    if (replaced && replaced != remote) replaced->setSink({});
    // Configured outside the receiver's lock (lock order: remote, then receiver).
    remote->setDeviceIndex(static_cast<std::uint8_t>(slot + 1));
    attachSink(slot, remote);
    Frame arrival;
    {
        std::lock_guard<std::mutex> guard(lock_);
        slotTable_[slot] = Slot{remote, true, 0};
        arrival = arrivalLocked(slot);
    }
    if (announce) emit(arrival);
    return slot;
}

bool ReceiverModel::unpair(int slot, bool announce) {
    std::shared_ptr<RemoteModel> old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validSlot(slot) || !slotTable_[slot].remote) return false;
        old = std::move(slotTable_[slot].remote);
        slotTable_[slot] = Slot{};
    }
    old->setSink({});
    if (announce) emit(removalFrame(slot));
    return true;
}

bool ReceiverModel::setLinkUp(int slot, bool up, bool announce) {
    Frame arrival;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validSlot(slot) || !slotTable_[slot].remote) return false;
        slotTable_[slot].linkUp = up;
        arrival = arrivalLocked(slot);
    }
    if (announce) emit(arrival);
    return true;
}

std::shared_ptr<RemoteModel> ReceiverModel::remote(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    return validSlot(slot) ? slotTable_[slot].remote : nullptr;
}

bool ReceiverModel::linkUp(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    return validSlot(slot) && slotTable_[slot].remote && slotTable_[slot].linkUp;
}

unsigned ReceiverModel::pairedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    unsigned n = 0;
    for (const Slot& s : slotTable_) n += s.remote ? 1 : 0;
    return n;
}

std::array<std::uint8_t, 3> ReceiverModel::registerValue(std::uint8_t reg) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (reg == kRegFlags) return flags_;
    if (reg == kRegConfigPending) return configPending_;
    return {};
}

void ReceiverModel::setRegisterValue(std::uint8_t reg, std::array<std::uint8_t, 3> value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (reg == kRegFlags) flags_ = value;
    if (reg == kRegConfigPending) configPending_ = value;
}

void ReceiverModel::writeFlagsAsOtherProgram(std::array<std::uint8_t, 3> value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        flags_ = value;
    }
    emit(shortFrame(kSelf, kWriteShort, kRegFlags));
}

void ReceiverModel::setActivity(int slot, std::uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (validSlot(slot)) slotTable_[slot].activity = value;
}

int ReceiverModel::pairThroughLock(std::shared_ptr<RemoteModel> remote) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!lockOpen_) return -1;
    }
    const int slot = pair(std::move(remote), -1, true);
    if (slot < 0) return -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lockOpen_ = false;
    }
    sendLockNotice(0, 0);
    return slot;
}

bool ReceiverModel::lockOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lockOpen_;
}

void ReceiverModel::sendLockNotice(std::uint8_t state, std::uint8_t error) {
    emit(shortFrame(kSelf, kNoticeLock, state, error));
}

void ReceiverModel::setCountMode(CountMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    countMode_ = mode;
}

void ReceiverModel::overrideConnectedCount(std::optional<int> count) {
    std::lock_guard<std::mutex> guard(lock_);
    countOverride_ = count;
}

void ReceiverModel::setConnectionSecondValue(std::uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    secondValue_ = value;
}

void ReceiverModel::setArrivalsAfterReply(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    arrivalsAfterReply_ = on;
}

void ReceiverModel::setUnreachableError(std::optional<std::uint8_t> error) {
    std::lock_guard<std::mutex> guard(lock_);
    unreachableError_ = error;
}

void ReceiverModel::silenceNext(int commands) {
    std::lock_guard<std::mutex> guard(lock_);
    script_.silence = commands;
}

void ReceiverModel::errorNext(std::uint8_t error, int commands) {
    std::lock_guard<std::mutex> guard(lock_);
    script_.failNext(error, commands);
}

void ReceiverModel::clearFaults() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        script_.clear();
        countOverride_.reset();
        arrivalsAfterReply_ = false;
    }
    setReplyDelay(std::chrono::milliseconds(0));
}

std::vector<Frame> ReceiverModel::commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return script_.commands;
}

void ReceiverModel::clearCommands() {
    std::lock_guard<std::mutex> guard(lock_);
    script_.commands.clear();
}

void relinkOnRestart(const std::shared_ptr<PresenterRemote>& remote, const std::shared_ptr<ReceiverModel>& receiver,
                     int slot) {
    std::weak_ptr<ReceiverModel> weak = receiver;
    remote->setRestartHook([weak, slot](PresenterRemote::Mode) {
        platform::DispatchQueue::main().async([weak, slot] {
            if (auto r = weak.lock()) {
                r->setLinkUp(slot, false);
                r->setLinkUp(slot, true);
            }
        });
    });
}

}  // namespace sim
