#include "simulator/Remotes.h"

namespace sim {

using devio::B;

namespace {

// Versions of the feature table entries; the firmware information must not be version 0, or the
// device object does not read the entities.
constexpr std::uint8_t kFirmwareInfoVersion = 2;

std::vector<SpecialKeysModel::Control> controlsOf(RemoteKind kind) {
    using C = SpecialKeysModel;
    std::vector<SpecialKeysModel::Control> list{
        {controls::kPointer, 0x00A8, C::kCanRawXY},  {controls::kNext, 0x00A9, C::kCanKeyEvents},
        {controls::kNextHold, 0x00AA, C::kCanRawXY}, {controls::kBack, 0x00AB, C::kCanKeyEvents},
        {controls::kBackHold, 0x00AC, C::kCanRawXY}, {controls::kPointerDouble, 0x00AF, 0},
        {controls::kLeftClick, 0x0038, 0},
    };
    if (kind == RemoteKind::Corvex) {
        list.push_back({controls::kLaser, 0x00B1, 0});
        list.push_back({controls::kLaserHold, 0x00B2, C::kCanRawXY});
    }
    return list;
}

FirmwareInfoModel::Entity applicationEntity(std::uint16_t build, bool active) {
    return {0, products::kApplicationPrefix, products::kApplicationVersion, build, active};
}
FirmwareInfoModel::Entity bootloaderEntity(bool active) {
    return {1, products::kBootloaderPrefix, products::kBootloaderVersion, products::kBootloaderBuild, active};
}

}  // namespace

unsigned longPressControl(unsigned controlId) {
    switch (controlId) {
        case controls::kNext:
            return controls::kNextHold;
        case controls::kBack:
            return controls::kBackHold;
        case controls::kLaser:
            return controls::kLaserHold;
        default:
            return 0;
    }
}

PresenterRemote::PresenterRemote(RemoteKind kind, std::uint8_t deviceIndex, std::uint32_t unitId)
    : FeatureRemote(
          deviceIndex,
          kind == RemoteKind::Lumenor ? products::kLumenorWirelessPid : products::kCorvexWirelessPid,
          kind == RemoteKind::Lumenor ? products::kLumenorName : products::kCorvexName),
      kind_(kind),
      unitId_(unitId) {}

std::shared_ptr<PresenterRemote> PresenterRemote::create(RemoteKind kind, std::uint8_t deviceIndex,
                                                         std::uint32_t unitId) {
    auto remote = std::make_shared<PresenterRemote>(kind, deviceIndex, unitId);
    remote->build(remote);
    return remote;
}

std::uint32_t PresenterRemote::modelId() const {
    return kind_ == RemoteKind::Lumenor ? products::kLumenorModelId : products::kCorvexModelId;
}

void PresenterRemote::build(const std::shared_ptr<PresenterRemote>& self) {
    const std::uint16_t modelPid =
        kind_ == RemoteKind::Lumenor ? products::kLumenorModelPid : products::kCorvexModelPid;

    firmwareInfo_ = std::make_shared<FirmwareInfoModel>(
        unitId_, products::kTransportId, modelPid, products::kExtendedModelId,
        std::vector<FirmwareInfoModel::Entity>{applicationEntity(products::kApplicationBuild, true),
                                               bootloaderEntity(false)});
    name_ = std::make_shared<DeviceNameModel>(name(), products::kPresenterDeviceType);
    cookie_ = std::make_shared<CookieModel>();
    battery_ = std::make_shared<BatteryModel>(products::kInitialBatteryLevel,
                                              products::kInitialBatteryNextLevel, BatteryModel::kDischarging);
    battery_->setCapability(products::kBatteryLevels, products::kBatteryFlags,
                            products::kBatteryCapabilityValue, products::kBatteryCriticalLevel);
    presenter_ = std::make_shared<PresenterControlModel>(products::kPresenterFeatureInfo);
    keys_ = std::make_shared<SpecialKeysModel>(controlsOf(kind_));
    swap_ = std::make_shared<ButtonSwapModel>();
    scaling_ = std::make_shared<PointerScalingModel>(products::kDefaultPointerScaling);
    dfuControl_ = std::make_shared<DfuControlModel>(0x00C2);

    firmwareInfo_->install(self, 0, kFirmwareInfoVersion);
    name_->install(self);
    cookie_->install(self);
    battery_->install(self);
    presenter_->install(self);
    keys_->install(self);
    addFeature(0x1D4B, nullptr);
    swap_->install(self);
    scaling_->install(self);
    dfuControl_->install(self);

    bootloader_ = std::make_shared<FeatureRemote>(deviceIndex(), productId(), name());
    bootInfo_ = std::make_shared<FirmwareInfoModel>(
        unitId_, products::kTransportId, modelPid, products::kExtendedModelId,
        std::vector<FirmwareInfoModel::Entity>{applicationEntity(products::kApplicationBuild, false),
                                               bootloaderEntity(true)});
    bootControl_ = std::make_shared<DfuControlModel>(0x00C2);
    bootControl_->setStatus(1);
    dfu_ = std::make_shared<DfuTransferModel>();
    bootInfo_->install(bootloader_, 0, kFirmwareInfoVersion);
    bootControl_->install(bootloader_);
    dfu_->install(bootloader_);
    // The bootloader's notifications leave through this remote's attachment.
    bootloader_->setSink([this](Frame frame) { emit(std::move(frame)); });

    dfuControl_->setEnterHook([this] { switchTo(Mode::Bootloader); });
    dfu_->setRestartHook([this](std::uint8_t) {
        // The new firmware carries the next build number.
        auto entities = firmwareInfo_->entities();
        if (!entities.empty()) entities[0].build = static_cast<std::uint16_t>(entities[0].build + 1);
        firmwareInfo_->setEntities(std::move(entities));
        dfuControl_->setStatus(0);
        switchTo(Mode::Application);
    });
}

void PresenterRemote::setRestartHook(std::function<void(Mode)> hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    restartHook_ = std::move(hook);
}

void PresenterRemote::switchTo(Mode mode) {
    mode_ = mode;
    std::lock_guard<std::mutex> guard(hookLock_);
    pendingSwitch_ = true;
}

std::vector<Frame> PresenterRemote::receive(const Frame& frame) {
    std::vector<Frame> out;
    if (mode_ == Mode::Bootloader) {
        bootloader_->setDeviceIndex(deviceIndex());
        out = bootloader_->receive(frame);
    } else {
        out = FeatureRemote::receive(frame);
    }
    std::function<void(Mode)> hook;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        if (pendingSwitch_) hook = restartHook_;
        pendingSwitch_ = false;
    }
    if (hook) hook(mode_.load());
    return out;
}

void PresenterRemote::click(unsigned controlId) {
    press(controlId);
    release(controlId);
}

void PresenterRemote::setBattery(std::uint8_t level, std::uint8_t nextLevel, bool charging) {
    battery_->set(level, nextLevel, charging ? BatteryModel::kCharging : BatteryModel::kDischarging);
}

Frame PresenterRemote::sendWirelessStatus(bool reconfigure) {
    return notifyFeature(0x1D4B, 0, Frame{B(1), B(reconfigure ? 1 : 0), B(0)});
}

}  // namespace sim
