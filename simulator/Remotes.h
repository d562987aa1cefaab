#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "simulator/RemoteFeatures.h"
#include "simulator/RemoteProducts.h"

namespace sim {

// Control ids of the presenter buttons (feature 0x1B04).
namespace controls {
inline constexpr unsigned kLeftClick = 0x50;
inline constexpr unsigned kPointer = 0xD8;
inline constexpr unsigned kNext = 0xD9;
inline constexpr unsigned kNextHold = 0xDA;
inline constexpr unsigned kBack = 0xDB;
inline constexpr unsigned kBackHold = 0xDC;
inline constexpr unsigned kPointerDouble = 0xDF;
inline constexpr unsigned kLaser = 0xFB;
inline constexpr unsigned kLaserHold = 0xFC;
}  // namespace controls

// A button held this long becomes a long press (of a button that has one): the remote then reports
// its long-press control in the button's place.
inline constexpr std::chrono::milliseconds kLongPressTime{1000};
// The long-press control of a button (0 for a button without one).
unsigned longPressControl(unsigned controlId);

enum class RemoteKind { Lumenor, Corvex };

// A Lumenor or Corvex remote as the application meets it. In its application firmware it lists
// Root, FeatureSet, 0x0003, 0x0005, 0x0020, 0x1000, 0x1A00, 0x1B04, 0x1D4B, 0x2005, 0x2205 and 0x00C2;
// after an accepted restart request through 0x00C2 it runs its bootloader, which lists Root,
// FeatureSet, 0x0003, 0x00C2 and 0x00D0, takes a firmware image and restarts into the new firmware.
// The restart itself (the link going down and up) is the attachment's business: it learns of it
// through the restart hook.
class PresenterRemote : public FeatureRemote {
  public:
    enum class Mode { Application, Bootloader };

    static std::shared_ptr<PresenterRemote> create(RemoteKind kind, std::uint8_t deviceIndex = kDirect,
                                                   std::uint32_t unitId = 0x5A17C0DE);

    RemoteKind kind() const { return kind_; }
    std::uint32_t modelId() const;
    Mode mode() const { return mode_.load(); }
    // Called (outside the remote's locks, on the thread that sent the request) after every switch of
    // firmware.
    void setRestartHook(std::function<void(Mode)> hook);

    // Application firmware.
    FirmwareInfoModel& firmwareInfo() { return *firmwareInfo_; }
    DeviceNameModel& deviceName() { return *name_; }
    CookieModel& cookie() { return *cookie_; }
    BatteryModel& battery() { return *battery_; }
    PresenterControlModel& presenter() { return *presenter_; }
    SpecialKeysModel& keys() { return *keys_; }
    ButtonSwapModel& buttonSwap() { return *swap_; }
    PointerScalingModel& pointerScaling() { return *scaling_; }
    DfuControlModel& dfuControl() { return *dfuControl_; }
    // Bootloader.
    FeatureRemote& bootloader() { return *bootloader_; }
    DfuTransferModel& dfu() { return *dfu_; }

    // Buttons and motion.
    void press(unsigned controlId) { keys_->press(controlId); }
    void release(unsigned controlId) { keys_->release(controlId); }
    void click(unsigned controlId);
    // The button, held, turns into its long press (see kLongPressTime).
    void longPress(unsigned controlId) { keys_->longPress(controlId, longPressControl(controlId)); }
    void move(int dx, int dy) { keys_->move(dx, dy); }
    // Battery level changes and charging, notified.
    void setBattery(std::uint8_t level, std::uint8_t nextLevel, bool charging);
    void setCharging(bool charging) { battery_->setCharging(charging); }
    // A link-status notification (0x1D4B); reconfigure asks the host to apply its settings again.
    Frame sendWirelessStatus(bool reconfigure);

    std::vector<Frame> receive(const Frame& frame) override;

    PresenterRemote(RemoteKind kind, std::uint8_t deviceIndex, std::uint32_t unitId);

  private:
    void build(const std::shared_ptr<PresenterRemote>& self);
    void switchTo(Mode mode);

    const RemoteKind kind_;
    const std::uint32_t unitId_;
    std::atomic<Mode> mode_{Mode::Application};
    std::mutex hookLock_;
    std::function<void(Mode)> restartHook_;
    bool pendingSwitch_ = false;  // guarded by hookLock_

    std::shared_ptr<FirmwareInfoModel> firmwareInfo_;
    std::shared_ptr<DeviceNameModel> name_;
    std::shared_ptr<CookieModel> cookie_;
    std::shared_ptr<BatteryModel> battery_;
    std::shared_ptr<PresenterControlModel> presenter_;
    std::shared_ptr<SpecialKeysModel> keys_;
    std::shared_ptr<ButtonSwapModel> swap_;
    std::shared_ptr<PointerScalingModel> scaling_;
    std::shared_ptr<DfuControlModel> dfuControl_;

    std::shared_ptr<FeatureRemote> bootloader_;
    std::shared_ptr<FirmwareInfoModel> bootInfo_;
    std::shared_ptr<DfuControlModel> bootControl_;
    std::shared_ptr<DfuTransferModel> dfu_;
};

}  // namespace sim
