#include "Devices/SecureDFUWrapper.h"

#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature00c2DFUControl.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"

namespace {

SecureDFUWrapper::Factory& factory() {
    static SecureDFUWrapper::Factory f;
    return f;
}

using devio::Byte;

}  // namespace

SecureDFUWrapper::SecureDFUWrapper() = default;

SecureDFUWrapper::~SecureDFUWrapper() {
    stopWatch();
    devio::unsubscribe_all<devio::IFeature00d0DFU::Report, devio::IDevice::Connect>(*this);
}

std::shared_ptr<SecureDFUWrapper> SecureDFUWrapper::create() {
    if (factory()) return factory()();
    return std::make_shared<SecureDFUWrapper>();
}

void SecureDFUWrapper::setFactoryForTesting(Factory f) { factory() = std::move(f); }

void SecureDFUWrapper::report(DFUStates state, std::uint64_t percent) {
    if (state != kDFUStateProgress) {
        finished_ = true;
        stopWatch();
    }
    if (auto callback = callback_) callback(state, percent);
}

void SecureDFUWrapper::fail(const char* why) {
    if (finished_) return;
    platform::logf(platform::LogLevel::Warning, "firmware transfer failed: %s", why);
    devio::unsubscribe_all<devio::IFeature00d0DFU::Report, devio::IDevice::Connect>(*this);
    waitingForBootloader_ = false;
    report(kDFUStateError, 0);
}

void SecureDFUWrapper::stopWatch() {
    if (watch_) watch_->cancel();
    watch_.reset();
}

void SecureDFUWrapper::watch(duration wait, const char* why) {
    watchReason_ = why;
    const bool newWait = wait != watchWait_;
    watchWait_ = wait;
    lastActivity_ = platform::clock().now();
    // One timer for the whole transfer. A block only notes the time (one round trip per block must
    // not also pay for moving a timer); the timer, when it fires early, waits out the rest.
    if (watch_) {
        if (newWait) watch_->schedule(wait);
        return;
    }
    std::weak_ptr<SecureDFUWrapper> weak = weak_from_this();
    watch_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), [weak] {
        auto self = weak.lock();
        if (!self || !self->watch_) return;
        const auto quiet = platform::clock().now() - self->lastActivity_;
        if (quiet >= self->watchWait_)
            self->fail(self->watchReason_);
        else
            self->watch_->schedule(self->watchWait_ - quiet);
    });
    watch_->schedule(wait);
}

bool SecureDFUWrapper::StartDFU(std::shared_ptr<devio::IDevice> device, std::vector<std::uint8_t> image,
                                Progress progress) {
    callback_ = std::move(progress);
    // A remote on its own cable takes the image the same way as one behind a receiver; only a
    // Bluetooth link is refused (the update window asks for the receiver first).
    const bool wired = device && (device->bus_type() == devio::BusType::Receiver ||
                                  device->bus_type() == devio::BusType::Usb);
    if (!device || !device->connected() || !wired) {
        fail("the remote is not connected through its receiver or cable");
        return false;
    }
    image_ = std::move(image);
    blockCount_ = static_cast<std::uint32_t>(image_.size() / 16);

    if (auto battery = device->feature<devio::IFeature1000BatteryUnifiedLevelStatus>()) {
        short level = 0, next = 0, status = 0;
        if (!battery->GetBatteryLevelStatus(&level, &next, &status) || level <= 19) {
            fail("battery unreadable or too low");
            return false;
        }
    }
    bool inBootloader = false;
    IsDevBootLoaderMode(inBootloader, device->feature<devio::IFeature0003FirmwareInfo>());
    device_ = device;
    Subscriber<devio::IDevice::Connect>::subscribe(device, devio::Delivery::Queued, "IDevice::Connect");
    if (inBootloader) return onDeviceBootLoaderDetected(device);
    if (!EnterDFUMode(device)) {
        fail("the remote cannot be restarted into its bootloader");
        return false;
    }
    waitingForBootloader_ = true;
    watch(kBootloaderWait, "the bootloader did not appear");
    return true;
}

bool SecureDFUWrapper::IsDevBootLoaderMode(bool& inBootloader,
                                           const std::shared_ptr<devio::IFeature0003FirmwareInfo>& info) {
    inBootloader = false;
    if (!info) return false;
    unsigned int count = 0;
    if (!info->GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, devio::Cached::Yes))
        return false;
    std::string prefix;
    unsigned int flags = 0;
    std::vector<Byte> further;
    bool found = false;
    for (unsigned int entity = 0; entity < count && !found; ++entity) {
        std::string p;
        unsigned short version = 0, build = 0;
        std::vector<Byte> f;
        if (!info->GetFwInfo(static_cast<int>(entity), nullptr, &p, &version, &build, &flags, &f, devio::Cached::No))
            continue;
        // The flags are reply payload byte 8: 1 marks the running entity.
        if (flags == 1) {
            prefix = p;
            found = true;
        }
    }
    if (!found) {
        unsigned short version = 0, build = 0;
        std::vector<Byte> f;
        if (!info->GetFwInfo(0, nullptr, &prefix, &version, &build, &flags, &f, devio::Cached::No)) return false;
    }
    inBootloader = prefix.substr(0, 3) == " BL" || prefix.substr(0, 3) == "BOT";
    return true;
}

bool SecureDFUWrapper::EnterDFUMode(const std::shared_ptr<devio::IDevice>& device) {
    auto control = device ? device->feature<devio::IFeature00c2DFUControl>() : nullptr;
    if (!control) return false;
    bool status = false;
    if (!control->getDFUStatus(status)) status = false;
    if (status) return false;
    control->startDFU(true, 0);
    return true;
}

void SecureDFUWrapper::onDeviceStateChange(const std::shared_ptr<devio::IDevice>& device) {
    if (!waitingForBootloader_ || finished_ || !device) return;
    // The remote runs other firmware now: its features are read afresh.
    device->forget();
    bool inBootloader = false;
    if (!IsDevBootLoaderMode(inBootloader, device->feature<devio::IFeature0003FirmwareInfo>()) || !inBootloader) return;
    waitingForBootloader_ = false;
    Subscriber<devio::IDevice::Connect>::unsubscribe(device);
    onDeviceBootLoaderDetected(device);
}

bool SecureDFUWrapper::onDeviceBootLoaderDetected(const std::shared_ptr<devio::IDevice>& device) {
    device_ = device;
    transfer_ = device->feature<devio::IFeature00d0DFU>();
    if (!transfer_) {
        device->forget();
        transfer_ = device->feature<devio::IFeature00d0DFU>();
    }
    if (!transfer_) {
        // Asked again now and then, without holding the main thread, until the wait is over.
        lookForTransferFeature(platform::clock().now() + kTransferFeatureWait);
        return true;
    }
    Subscriber<devio::IFeature00d0DFU::Report>::subscribe(transfer_, devio::Delivery::Queued, "DFU");
    // An image too short to hold a header sends an empty one.
    std::vector<Byte> header(16, devio::B(0));
    if (image_.size() >= 16)
        for (std::size_t i = 0; i < 16; ++i) header[i] = devio::B(image_[i]);
    devio::DfuStatus status = 0;
    if (!transfer_->DfuStart(header, status, nullptr) || status != 3) {
        fail("the bootloader refused the header");
        return false;
    }
    watch(kBlockWait, "the remote stopped asking for blocks");
    return true;
}

void SecureDFUWrapper::lookForTransferFeature(std::chrono::steady_clock::time_point deadline) {
    std::weak_ptr<SecureDFUWrapper> weak = weak_from_this();
    platform::DispatchQueue::main().asyncAfter(kTransferFeatureRetry, [weak, deadline] {
        auto self = weak.lock();
        if (!self || self->finished_ || !self->device_) return;
        self->device_->forget();
        if (self->device_->feature<devio::IFeature00d0DFU>()) {
            self->onDeviceBootLoaderDetected(self->device_);
        } else if (platform::clock().now() >= deadline) {
            self->fail("the bootloader offers no transfer");
        } else {
            self->lookForTransferFeature(deadline);
        }
    });
}

void SecureDFUWrapper::onDfuStatus(unsigned int packet, std::vector<Byte> status) {
    if (status.size() < 5 || finished_) return;
    const unsigned code = devio::U(status[4]);
    if (code == 1) {
        watch(kBlockWait, "the remote stopped asking for blocks");
        if (packet % 10 != 0) {
            sendBlock(packet);
        } else {
            std::weak_ptr<SecureDFUWrapper> weak = weak_from_this();
            platform::DispatchQueue::main().asyncAfter(kPacedBlockDelay, [weak, packet] {
                if (auto self = weak.lock()) self->sendBlock(packet);
            });
        }
    } else if (code == 2) {
        report(kDFUStateDone, 100);
        auto device = device_;
        if (device) Subscriber<devio::IDevice::Connect>::unsubscribe(device);
        if (transfer_) transfer_->Restart(1);
        // The restarted firmware's features are read afresh once it has come up.
        platform::DispatchQueue::main().asyncAfter(kRestartPause, [device] {
            if (device) device->forget();
        });
    }
}

void SecureDFUWrapper::sendBlock(unsigned int packet) {
    if (finished_ || !transfer_) return;
    std::vector<Byte> block(16, devio::B(0));
    // The image's last bytes may fill only part of a block: they go in it, padded with zeros, so
    // nothing of the image is lost.
    const std::size_t offset = 16u * (static_cast<std::size_t>(packet) + 1);
    for (std::size_t i = 0; i < 16 && offset + i < image_.size(); ++i) block[i] = devio::B(image_[offset + i]);
    if (!transfer_->DFUSendPacket(packet, block)) {
        fail("a block could not be sent");
        return;
    }
    const std::uint32_t count = blockCount_ ? blockCount_ : 1;
    report(kDFUStateProgress, (static_cast<std::uint64_t>(packet) + 1) * 100 / count);
}
