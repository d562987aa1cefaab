#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/RemoteModel.h"

namespace sim {

// A remote whose features can send frames right after the answer to the command being handled (a
// bootloader asking for the first block once it has taken the header).
class FeatureRemote : public RemoteModel {
  public:
    using RemoteModel::RemoteModel;

    std::vector<Frame> receive(const Frame& frame) override;
    // Queues a notification of a feature to follow the current answer.
    void notifyAfterReply(std::uint16_t featureId, std::uint8_t event, const Frame& payload);

  private:
    std::mutex followLock_;
    std::vector<Frame> followUps_;
};

// State behind one feature of a simulated remote, readable and scriptable by tests. A model is made
// with std::make_shared, then installed into a remote; its state has a lock of its own, and it never
// calls into the remote while holding it.
class FeatureModel : public std::enable_shared_from_this<FeatureModel> {
  public:
    virtual ~FeatureModel() = default;
    std::uint16_t id() const { return id_; }
    // Adds the feature to the remote at its next free index; returns the index.
    int install(const std::shared_ptr<RemoteModel>& remote, std::uint8_t flags = 0, std::uint8_t version = 0);
    // Index on the remote, -1 before install.
    int index() const;

  protected:
    explicit FeatureModel(std::uint16_t id) : id_(id) {}
    virtual Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) = 0;
    // A notification of this feature; empty when not installed or the remote is off.
    Frame notify(std::uint8_t event, const Frame& payload);
    // A notification that goes out right after the current answer (at once on a plain RemoteModel).
    void notifyAfterReply(std::uint8_t event, const Frame& payload);
    // A reply of another program's command to this feature, unsolicited from our point of view.
    Frame foreignReply(std::uint8_t function, std::uint8_t swid, const Frame& payload);

    // A copy of a member, and a change of one, under the model's lock.
    template <class T>
    T locked(const T& member) const {
        std::lock_guard<std::mutex> guard(lock_);
        return member;
    }
    template <class T, class V>
    void setLocked(T& member, V&& value) {
        std::lock_guard<std::mutex> guard(lock_);
        member = std::forward<V>(value);
    }

    mutable std::mutex lock_;

  private:
    std::shared_ptr<RemoteModel> remote() const;

    const std::uint16_t id_;
    std::weak_ptr<RemoteModel> remote_;
    int index_ = -1;
};

// A feature whose answers are computed by a function the test or scenario gives, from the function
// number and the parameters of each command; without one it answers an empty short reply.
class ScriptedFeatureModel : public FeatureModel {
  public:
    using Respond = std::function<Answer(std::uint8_t function, const Frame& params)>;
    ScriptedFeatureModel(std::uint16_t id, Respond respond);
    void setRespond(Respond respond);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    Respond respond_;
};

// Pads (or cuts) a payload to n bytes with zeros.
Frame padded(Frame payload, std::size_t n);

// 0x0003: firmware entities, unit id, transport and model ids.
class FirmwareInfoModel : public FeatureModel {
  public:
    struct Entity {
        std::uint8_t type;  // 0 application, 1 bootloader
        std::string prefix;
        std::uint16_t version;
        std::uint16_t build;
        bool active;
    };
    FirmwareInfoModel(std::uint32_t unitId, std::uint16_t transportId, std::uint16_t modelPid,
                      std::uint8_t extendedModelId, std::vector<Entity> entities);
    void setEntities(std::vector<Entity> entities);
    std::vector<Entity> entities() const;

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint32_t unitId_;
    std::uint16_t transportId_;
    std::uint16_t modelPid_;
    std::uint8_t extendedModelId_;
    std::vector<Entity> entities_;
};

// 0x0005: the fixed name, read in chunks, and the device type.
class DeviceNameModel : public FeatureModel {
  public:
    DeviceNameModel(std::string name, std::uint8_t type);
    // The length the remote reports; by default the name's length.
    void setReportedLength(std::uint8_t length);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::string name_;
    std::uint8_t type_;
    int reportedLength_ = -1;
};

// 0x0007: a name software may change, 15 name bytes per chunk.
class FriendlyNameModel : public FeatureModel {
  public:
    FriendlyNameModel(std::string name, std::string defaultName, std::uint8_t maxLength);
    std::string name() const;
    // Every chunk write as received: offset, then the chunk bytes.
    std::vector<Frame> writes() const;
    int resets() const;

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    Answer chunk(const std::string& text, std::uint8_t offset) const;

    std::string name_;
    std::string default_;
    std::uint8_t maxLength_;
    std::vector<Frame> writes_;
    int resets_ = 0;
};

// A 16-bit value read with function 0 and written with function 1, both answered with the value.
class Register16Model : public FeatureModel {
  public:
    Register16Model(std::uint16_t id, std::uint16_t value);
    std::uint16_t value() const;
    // Every value written, in order.
    std::vector<std::uint16_t> writes() const;
    // Another program writes a value; the remote's reply reaches us as an unexpected one.
    void foreignWrite(std::uint8_t swid, std::uint16_t value);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint16_t value_;
    std::vector<std::uint16_t> writes_;
};

// 0x0020: the configuration cookie.
class CookieModel : public Register16Model {
  public:
    CookieModel() : Register16Model(0x0020, 0) {}
    std::uint16_t cookie() const { return value(); }
};

// 0x1000: level, next level and status, notified on every change.
class BatteryModel : public FeatureModel {
  public:
    static constexpr std::uint8_t kDischarging = 0;
    static constexpr std::uint8_t kCharging = 1;
    static constexpr std::uint8_t kFull = 3;

    BatteryModel(std::uint8_t level, std::uint8_t nextLevel, std::uint8_t status);
    void setCapability(std::uint8_t levels, std::uint8_t flags, std::uint16_t value, std::uint8_t critical);
    // Changes the state and notifies it.
    void set(std::uint8_t level, std::uint8_t nextLevel, std::uint8_t status);
    void setCharging(bool charging);
    std::array<std::uint8_t, 3> state() const;

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint8_t level_, next_, status_;
    std::array<std::uint8_t, 5> capability_{};
};

// 0x1001: voltage, flags and status.
class BatteryVoltageModel : public FeatureModel {
  public:
    BatteryVoltageModel(std::uint16_t voltage, std::uint8_t flags);
    // Changes the state and notifies it (event 0, four bytes).
    void set(std::uint16_t voltage, std::uint8_t flags);
    int showRequests() const;

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint16_t voltage_;
    std::uint8_t flags_;
    int shows_ = 0;
};

// 0x1A00: vibration and the presenter settings block, both recorded.
class PresenterControlModel : public FeatureModel {
  public:
    struct Vibration {
        std::uint16_t duration;
        std::uint8_t intensity;
    };
    explicit PresenterControlModel(std::uint16_t info);
    std::vector<Vibration> vibrations() const;
    // Every 11-byte settings block written, in order.
    std::vector<Frame> settingsWrites() const;
    // What function 3 answers (the last block without its sub-command byte); 10 bytes.
    void setSettings(Frame settings);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint16_t info_;
    std::vector<Vibration> vibrations_;
    std::vector<Frame> writes_;
    Frame settings_ = Frame(10, devio::B(0));
};

// Presses of diverted controls as key changes of four control ids.
Frame keyChangePayload(const std::vector<unsigned>& held);

// 0x1B03: the older special keys with a divert bit per control.
class SpecialKeys1B03Model : public FeatureModel {
  public:
    struct Control {
        unsigned id;
        unsigned taskId;
        std::uint8_t flags;
    };
    explicit SpecialKeys1B03Model(std::vector<Control> controls);
    std::uint8_t reporting(unsigned controlId) const;
    // Reporting writes as received (id, flags).
    std::vector<std::pair<unsigned, std::uint8_t>> writes() const;
    // A key change with these controls (up to four).
    Frame sendKeys(const std::vector<unsigned>& held);
    // Another program sets a control's flags.
    void foreignSetReporting(std::uint8_t swid, unsigned controlId, std::uint8_t flags);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::vector<Control> controls_;
    std::vector<std::uint8_t> reporting_;
    std::vector<std::pair<unsigned, std::uint8_t>> writes_;
};

// 0x1B04: the remote's reprogrammable controls. A press of a diverted control (reporting bit 0) is
// reported as a key change; one that is not diverted is handled by the remote itself. Pointer motion
// is reported raw while a held control has raw reporting (bit 4). A control that can report key events
// (capability bit 2) sends its press/release pairs (notification 2) while its analytics flag is set.
class SpecialKeysModel : public FeatureModel {
  public:
    static constexpr std::uint8_t kDiverted = 0x01;
    static constexpr std::uint8_t kRawXY = 0x10;
    static constexpr std::uint8_t kCanRawXY = 0x01;      // capability bit 0
    static constexpr std::uint8_t kCanKeyEvents = 0x04;  // capability bit 2

    struct Control {
        unsigned id;
        unsigned secondId;
        std::uint8_t capabilities;
    };
    struct Reporting {
        std::uint8_t flags = 0;
        unsigned remap = 0;
        std::uint8_t analytics = 0;
    };
    struct Write {
        unsigned controlId;
        Reporting reporting;
    };

    explicit SpecialKeysModel(std::vector<Control> controls);
    std::vector<Control> controls() const;
    Reporting reporting(unsigned controlId) const;
    std::vector<Write> writes() const;
    void clearWrites();

    void press(unsigned controlId);
    void release(unsigned controlId);
    // The remote's own long-press detection: a held button that it reports from now on as its
    // long-press control (released by that control); nothing when the button is not held.
    void longPress(unsigned controlId, unsigned longControlId);
    // Relative pointer motion of the remote.
    void move(int dx, int dy);
    // Presses and motions the remote handled itself because nothing was diverted.
    std::vector<unsigned> nativePresses() const;
    int nativeMoves() const;

    // Raw notifications, whatever the state.
    Frame sendKeyChange(const std::vector<unsigned>& held);
    Frame sendRawXY(int x, int y);
    Frame sendKeyEvents(const std::vector<std::pair<unsigned, unsigned>>& pairs);
    // Another program sets a control's reporting; the remote's echo reaches us as an unexpected reply.
    void foreignSetReporting(std::uint8_t swid, unsigned controlId, Reporting reporting);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    int find(unsigned controlId) const;
    // Frames to send for a press or release, built under the lock.
    std::vector<std::pair<std::uint8_t, Frame>> changeLocked(unsigned controlId, bool down);
    // Frames for controls already pressed or released in `held_`: the key-change report and the key events.
    std::vector<std::pair<std::uint8_t, Frame>> reportLocked(
        const std::vector<std::pair<unsigned, bool>>& changes);

    std::vector<Control> controls_;
    std::vector<Reporting> reporting_;
    std::vector<unsigned> held_;
    std::vector<Write> writes_;
    std::vector<unsigned> nativePresses_;
    int nativeMoves_ = 0;
};

// 0x2005: the button-swap cancel switch.
class ButtonSwapModel : public FeatureModel {
  public:
    ButtonSwapModel();
    bool mode() const;
    std::vector<std::uint8_t> writes() const;
    void foreignSet(std::uint8_t swid, bool mode);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    std::uint8_t mode_ = 0;
    std::vector<std::uint8_t> writes_;
};

// 0x2205: the pointer speed.
class PointerScalingModel : public Register16Model {
  public:
    explicit PointerScalingModel(std::uint16_t value) : Register16Model(0x2205, value) {}
};

// 0x00C0, 0x00C1, 0x00C2: the request to restart into the bootloader. A request carries the guard
// bytes or is refused; an accepted one calls the enter hook (outside the model's lock).
class DfuControlModel : public FeatureModel {
  public:
    explicit DfuControlModel(std::uint16_t id);
    // 0x00C2: bit 0 of reply byte 2; 0x00C1: reply byte 1.
    void setStatus(std::uint8_t status);
    void setEnterHook(std::function<void()> hook);
    int accepted() const;
    int refused() const;

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    bool guarded(const Frame& params, std::size_t at) const;
    Answer enter(const Frame& params, std::size_t guardAt, bool wanted, Answer reply);

    std::uint8_t status_ = 0;
    std::function<void()> enterHook_;
    int accepted_ = 0;
    int refused_ = 0;
};

// 0x00D0: the bootloader's firmware transfer. It takes a 16-byte header (status 3), asks for block 0
// right after, answers each block with a request for the next (status 1) or completion (status 2), and
// restarts on function 5. Blocks must come in order, block n with function (n + 1) mod 4.
class DfuTransferModel : public FeatureModel {
  public:
    static constexpr std::uint8_t kAccepted = 3;
    static constexpr std::uint8_t kRefused = 4;
    static constexpr std::uint8_t kSendBlock = 1;
    static constexpr std::uint8_t kComplete = 2;

    DfuTransferModel();
    void setRefuseHeader(bool refuse);
    void setRestartHook(std::function<void(std::uint8_t mode)> hook);
    Frame header() const;
    std::vector<Frame> blocks() const;
    bool complete() const;
    int restarts() const;
    // A status notification as the bootloader sends it.
    Frame sendStatus(unsigned block, std::uint8_t status);

  protected:
    Answer handle(std::uint8_t function, const Frame& params, std::uint8_t swid) override;

  private:
    static Frame statusPayload(unsigned block, std::uint8_t status);

    bool refuseHeader_ = false;
    bool started_ = false;
    Frame header_;
    std::uint32_t expectedBlocks_ = 0;
    std::vector<Frame> blocks_;
    std::function<void(std::uint8_t)> restartHook_;
    int restarts_ = 0;
};

}  // namespace sim
