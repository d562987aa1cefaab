#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/DeviceModel.h"
#include "simulator/RemoteModel.h"

namespace sim {

// An Omnira receiver: answers protocol-1.0 register commands at index 0xFF and carries the traffic of the
// remotes paired in its slots (device index = slot + 1). Create it with std::make_shared: the slots' remotes
// reach the receiver's sink through a weak reference. Every method is thread-safe.
class ReceiverModel : public DeviceModel, public std::enable_shared_from_this<ReceiverModel> {
  public:
    static constexpr std::uint8_t kSelf = 0xFF;

    // Register addresses.
    static constexpr std::uint8_t kRegFlags = 0x00;
    static constexpr std::uint8_t kRegConnection = 0x02;
    static constexpr std::uint8_t kRegConfigPending = 0x03;
    static constexpr std::uint8_t kRegPairingLock = 0xB2;
    static constexpr std::uint8_t kRegActivity = 0xB3;
    static constexpr std::uint8_t kRegPairingInfo = 0xB5;
    // Access codes (byte 2).
    static constexpr std::uint8_t kWriteShort = 0x80;
    static constexpr std::uint8_t kReadShort = 0x81;
    static constexpr std::uint8_t kReadLong = 0x83;
    // Notices (byte 2).
    static constexpr std::uint8_t kNoticeRemoval = 0x40;
    static constexpr std::uint8_t kNoticeArrival = 0x41;
    static constexpr std::uint8_t kNoticeLock = 0x4A;
    static constexpr std::uint8_t kLinkDown = 0x40;  // arrival flags

    // What register 0x02 counts as connected: the slots whose link is up (default), or every paired slot.
    enum class CountMode { Paired, LinkUp };

    // Protocol byte and slot count from the receiver table; a pid outside it gets protocol 4 and 6 slots.
    explicit ReceiverModel(std::uint32_t productId);
    ReceiverModel(std::uint32_t productId, std::uint8_t protocol, unsigned slots);

    std::uint32_t productId() const { return productId_; }
    std::uint8_t protocol() const { return protocol_; }
    unsigned slotCount() const { return slots_; }

    std::vector<Frame> receive(const Frame& frame) override;
    std::chrono::milliseconds delayFor(const Frame& command) const override;

    // Pairing and links, as a user would change them. Each announces the change (arrival, removal) unless
    // told not to. pair() takes the first free slot when slot is -1 and returns the slot, -1 when full.
    int pair(std::shared_ptr<RemoteModel> remote, int slot = -1, bool announce = true);
    bool unpair(int slot, bool announce = true);
    // A remote asks to pair, as one switched on next to the receiver does: accepted only while the
    // pairing lock is open and a slot is free (an occupied slot is never taken over). The receiver then
    // closes its lock, with its lock notice, and announces the remote. The slot, or -1 when refused.
    int pairThroughLock(std::shared_ptr<RemoteModel> remote);
    // Switches the remote of a slot off (link down: its traffic stops, arrival with flag 0x40) or on.
    bool setLinkUp(int slot, bool up, bool announce = true);
    std::shared_ptr<RemoteModel> remote(int slot) const;
    bool linkUp(int slot) const;
    unsigned pairedCount() const;

    // Register contents.
    std::array<std::uint8_t, 3> registerValue(std::uint8_t reg) const;
    void setRegisterValue(std::uint8_t reg, std::array<std::uint8_t, 3> value);
    // Another program writes register 0x00: the receiver answers that write on the channel, which every
    // program sees.
    void writeFlagsAsOtherProgram(std::array<std::uint8_t, 3> value);
    void setActivity(int slot, std::uint8_t value);
    bool lockOpen() const;
    // Sends a lock notice `10 FF 4A <state> <error>` as the receiver does when the lock changes.
    void sendLockNotice(std::uint8_t state, std::uint8_t error);

    // Faults and variants.
    void setCountMode(CountMode mode);
    // Register 0x02 reports this count whatever is paired (nullopt: count as the mode says).
    void overrideConnectedCount(std::optional<int> count);
    void setConnectionSecondValue(std::uint8_t value);
    // Announce-all sends its arrivals after the reply instead of before it.
    void setArrivalsAfterReply(bool on);
    // Traffic for an empty slot or a slot whose link is down: nullopt (default) drops it, as a receiver
    // that cannot reach the remote and says nothing; an error number answers with a protocol-1.0 error.
    void setUnreachableError(std::optional<std::uint8_t> error);
    // Register commands: no answer for the next n (FaultScript::kForever: until cleared), or an error.
    void silenceNext(int commands);
    void errorNext(std::uint8_t error, int commands = 1);
    void clearFaults();

    // Register commands received (frames addressed to 0xFF).
    std::vector<Frame> commands() const;
    void clearCommands();

    // Notice builders.
    Frame arrivalFrame(int slot) const;
    static Frame removalFrame(int slot);

  private:
    struct Slot {
        std::shared_ptr<RemoteModel> remote;
        bool linkUp = false;
        std::uint8_t activity = 0;
    };

    std::vector<Frame> registerCommand(const Frame& frame);
    std::vector<Frame> slotTraffic(const Frame& frame);
    Frame arrivalLocked(int slot) const;
    bool validSlot(int slot) const { return slot >= 0 && static_cast<unsigned>(slot) < slots_; }
    void attachSink(int slot, const std::shared_ptr<RemoteModel>& remote);
    int connectedCountLocked() const;

    const std::uint32_t productId_;
    const std::uint8_t protocol_;
    const unsigned slots_;

    mutable std::mutex lock_;
    std::vector<Slot> slotTable_;
    std::array<std::uint8_t, 3> flags_{};
    std::array<std::uint8_t, 3> configPending_{};
    bool lockOpen_ = false;

    CountMode countMode_ = CountMode::LinkUp;
    std::optional<int> countOverride_;
    std::uint8_t secondValue_ = 0;
    bool arrivalsAfterReply_ = false;
    std::optional<std::uint8_t> unreachableError_;
    FaultScript script_;
};

class PresenterRemote;

// Makes each restart of the remote paired in `slot` (into its bootloader and back, after a firmware
// update) take that link down and up again, as the receiver sees it; done on the main queue, since
// the remote reports its restart from inside its answer to the host.
void relinkOnRestart(const std::shared_ptr<PresenterRemote>& remote, const std::shared_ptr<ReceiverModel>& receiver,
                     int slot);

}  // namespace sim
