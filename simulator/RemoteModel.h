#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/DeviceModel.h"

namespace sim {

// Error numbers of a protocol-2.0 error reply (byte 5 of `xx DI FF <b2> <b3> <e>`).
namespace krn20 {
inline constexpr std::uint8_t kErrUnknown = 1;
inline constexpr std::uint8_t kErrInvalidArgument = 2;
inline constexpr std::uint8_t kErrOutOfRange = 3;
inline constexpr std::uint8_t kErrHardware = 4;
inline constexpr std::uint8_t kErrInvalidFeatureIndex = 6;
inline constexpr std::uint8_t kErrInvalidFunction = 7;
inline constexpr std::uint8_t kErrBusy = 8;
inline constexpr std::uint8_t kErrUnsupported = 9;
}  // namespace krn20

// Error numbers of a protocol-1.0 error reply (byte 5 of `xx DI 8F <b2> <b3> <e>`).
namespace krn10 {
inline constexpr std::uint8_t kErrInvalidSubId = 1;
inline constexpr std::uint8_t kErrInvalidAddress = 2;
inline constexpr std::uint8_t kErrInvalidValue = 3;
inline constexpr std::uint8_t kErrConnectFail = 4;
inline constexpr std::uint8_t kErrTooManyDevices = 5;
inline constexpr std::uint8_t kErrAlreadyExists = 6;
inline constexpr std::uint8_t kErrBusy = 7;
inline constexpr std::uint8_t kErrUnknownDevice = 8;
inline constexpr std::uint8_t kErrResource = 9;
inline constexpr std::uint8_t kErrRequestUnavailable = 10;
inline constexpr std::uint8_t kErrInvalidParam = 11;
inline constexpr std::uint8_t kErrWrongPin = 12;
}  // namespace krn10

// Builders of the frames a Korrin device sends.
// A reply echoing bytes 1-3 of the command: short when the payload fits, else long (very long beyond 16
// bytes); forceLong never answers short.
Frame replyFrame(const Frame& command, const Frame& payload, bool forceLong = false);
// `10 DI FF <b2> <b3> <e> 00`, long when the command was not short.
Frame errorFrame20(const Frame& command, std::uint8_t error);
// `10 DI 8F <b2> <b3> <e> 00`; zeroIndex puts 0x00 at byte 1 for a command sent to 0xFF.
Frame errorFrame10(const Frame& command, std::uint8_t error, bool zeroIndex = false);
// A notification: software id nibble 0.
Frame notificationFrame(std::uint8_t deviceIndex, std::uint8_t featureIndex, std::uint8_t event,
                        const Frame& payload);

// What a feature handler answers to one function call.
struct Answer {
    enum class Kind { Payload, Error, Silence };
    Kind kind = Kind::Payload;
    Frame payload;           // reply bytes from byte 4 on
    std::uint8_t error = 0;  // protocol-2.0 error number for Kind::Error
    bool forceLong = false;

    static Answer data(Frame payload);
    static Answer data(std::initializer_list<unsigned> payload);
    static Answer longData(Frame payload);
    static Answer longData(std::initializer_list<unsigned> payload);
    static Answer fail(std::uint8_t error);
    static Answer none();
};

// A Korrin 2.0 remote: Root at index 0, FeatureSet at index 1, further features added by the caller.
// Independent of how it is attached: feed it frames with receive(), collect the answers. Every method is
// thread-safe.
class RemoteModel : public DeviceModel {
  public:
    // (function, parameter bytes from byte 4 on, software id of the command)
    using Handler = std::function<Answer(std::uint8_t function, const Frame& params, std::uint8_t swid)>;

    static constexpr std::uint8_t kDirect = 0xFF;
    static constexpr int kForever = FaultScript::kForever;
    static constexpr std::uint16_t kRootId = 0x0000;
    static constexpr std::uint16_t kFeatureSetId = 0x0001;

    RemoteModel(std::uint8_t deviceIndex, std::uint32_t productId, std::string name);

    std::uint8_t deviceIndex() const;
    // A receiver moves its remotes to their slot's index.
    void setDeviceIndex(std::uint8_t index);
    std::uint32_t productId() const;
    std::string name() const;

    // Root function 1 answers [number, targetSw, ping]; 4 and 0 by default.
    void setProtocolVersion(std::uint8_t number, std::uint8_t targetSw);
    // A protocol-1.0 device answers every feature command with the 1.0 error "invalid sub-id".
    void setProtocol10(bool on);

    // Adds a feature at the next free index and returns that index.
    int addFeature(std::uint16_t id, Handler handler, std::uint8_t flags = 0, std::uint8_t version = 0);
    // Index of a feature, -1 when absent.
    int featureIndex(std::uint16_t id) const;
    // Number of features, Root excluded (what FeatureSet function 0 reports).
    std::size_t featureCount() const;
    // Every reply the model sends goes out long (a device that accepts only long reports).
    void setLongReplies(bool on);

    std::vector<Frame> receive(const Frame& frame) override;

    // Spontaneous frames: built, handed to the sink, and returned (empty when nothing was sent).
    Frame notify(std::uint8_t featureIndex, std::uint8_t event, const Frame& payload);
    Frame notifyFeature(std::uint16_t featureId, std::uint8_t event, const Frame& payload);
    // A reply that answers no command of ours, e.g. one for another program (its own software id).
    Frame sendUnsolicitedReply(std::uint8_t featureIndex, std::uint8_t function, std::uint8_t swid,
                               const Frame& payload);

    // Scripted faults.
    // The next n commands get no answer at all (kForever: until clearFaults()).
    void silenceNext(int commands);
    // A switched-off wireless remote: no answers, no notifications, commands not even seen.
    void setSwitchedOff(bool off);
    bool switchedOff() const;
    // The next n commands are answered with a protocol-2.0 / protocol-1.0 error reply.
    void errorNext(std::uint8_t error, int commands = 1);
    void errorNext10(std::uint8_t error, int commands = 1);
    // The next answer is preceded by an unsolicited reply (delivered while the command is pending).
    void unsolicitedBeforeNextReply(std::uint8_t featureIndex, std::uint8_t function, std::uint8_t swid,
                                    const Frame& payload);
    // The next answer is preceded by the reply to the previous command, sent again.
    void staleBeforeNextReply();
    void clearFaults();

    // Every command addressed to this remote, as received.
    std::vector<Frame> commands() const;
    std::size_t commandCount() const;
    void clearCommands();

  private:
    struct Feature {
        std::uint16_t id;
        std::uint8_t flags;
        std::uint8_t version;
        Handler handler;
    };
    enum class ErrorKind { K20, K10 };

    std::vector<Frame> answer(const Frame& frame);
    Answer root(std::uint8_t function, const Frame& params);
    Answer featureSet(std::uint8_t function, const Frame& params);
    bool emitIfOn(Frame frame);

    mutable std::recursive_mutex lock_;
    std::uint8_t deviceIndex_;
    std::uint32_t productId_;
    std::string name_;
    std::uint8_t protocolNumber_ = 4;
    std::uint8_t targetSw_ = 0;
    bool protocol10_ = false;
    bool longReplies_ = false;
    std::vector<Feature> features_;  // index = feature index

    FaultScript script_;
    bool switchedOff_ = false;
    ErrorKind errorKind_ = ErrorKind::K20;
    std::deque<Frame> beforeNextReply_;
    bool staleNext_ = false;
    Frame lastReply_;
};

}  // namespace sim
