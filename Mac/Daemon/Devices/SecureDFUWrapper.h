#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Events.h"
#include "Features/IFeature00d0DFU.h"
#include "IDevice.h"

namespace devio {
class IFeature0003FirmwareInfo;
}
namespace platform {
class DispatchTimer;
}

// State codes of a firmware transfer, as the transfer reports them.
using DFUStates = std::int32_t;
inline constexpr DFUStates kDFUStateError = 2;
inline constexpr DFUStates kDFUStateDone = 3;
inline constexpr DFUStates kDFUStateProgress = 4;

// Moves one firmware image into a remote: checks the remote may be updated, restarts it into its
// bootloader unless it runs there already, hands the bootloader the 16-byte header and then each
// 16-byte block the bootloader asks for, and restarts the remote into the new firmware. Progress
// and the outcome go to the callback. Main thread; every wait is a timer on the platform clock, and
// a remote that stops answering ends the transfer in the error state.
class SecureDFUWrapper : public devio::Subscriber<devio::IFeature00d0DFU::Report>,
                         public devio::Subscriber<devio::IDevice::Connect>,
                         public std::enable_shared_from_this<SecureDFUWrapper> {
  public:
    using Progress = std::function<void(DFUStates state, std::uint64_t percent)>;
    using Factory = std::function<std::shared_ptr<SecureDFUWrapper>()>;
    using duration = std::chrono::steady_clock::duration;

    // How long the bootloader may take to appear after the restart request, how long the transfer
    // feature may take to show once it runs, how long the remote may leave a block unasked, and
    // the pause after the final restart before the features are read afresh.
    static constexpr auto kBootloaderWait = std::chrono::seconds(100);
    static constexpr auto kTransferFeatureWait = std::chrono::seconds(100);
    static constexpr auto kTransferFeatureRetry = std::chrono::seconds(5);
    static constexpr auto kBlockWait = std::chrono::seconds(10);
    static constexpr auto kRestartPause = std::chrono::milliseconds(1500);
    static constexpr auto kPacedBlockDelay = std::chrono::milliseconds(10);

    SecureDFUWrapper();
    ~SecureDFUWrapper() override;

    // A new transfer object (from the test factory when one is set).
    static std::shared_ptr<SecureDFUWrapper> create();
    static void setFactoryForTesting(Factory factory);

    // True when the bootloader took the header or the remote was told to restart into it. Every
    // refusal is reported through the callback as the error state.
    virtual bool StartDFU(std::shared_ptr<devio::IDevice> device, std::vector<std::uint8_t> image,
                          Progress progress);
    static bool IsDevBootLoaderMode(bool& inBootloader, const std::shared_ptr<devio::IFeature0003FirmwareInfo>& info);
    static bool EnterDFUMode(const std::shared_ptr<devio::IDevice>& device);
    bool onDeviceBootLoaderDetected(const std::shared_ptr<devio::IDevice>& device);

    void onDfuStatus(unsigned int packet, std::vector<devio::Byte> status) override;
    void onConnect(std::shared_ptr<devio::IDevice> device, bool) override { onDeviceStateChange(device); }
    void onFirmwareChanged(std::shared_ptr<devio::IDevice> device) override { onDeviceStateChange(device); }
    void onDisconnect(std::shared_ptr<devio::IDevice>) override {}

    std::uint32_t blockCount() const { return blockCount_; }
    bool finished() const { return finished_; }

  private:
    void onDeviceStateChange(const std::shared_ptr<devio::IDevice>& device);
    void sendBlock(unsigned int packet);
    void lookForTransferFeature(std::chrono::steady_clock::time_point deadline);
    void report(DFUStates state, std::uint64_t percent);
    void fail(const char* why);
    // (Re)starts the watch that fails the transfer when nothing happens for `wait`.
    void watch(duration wait, const char* why);
    void stopWatch();

    std::vector<std::uint8_t> image_;
    std::uint32_t blockCount_ = 0;
    std::shared_ptr<devio::IDevice> device_;
    std::shared_ptr<devio::IFeature00d0DFU> transfer_;
    Progress callback_;
    std::unique_ptr<platform::DispatchTimer> watch_;
    const char* watchReason_ = "";
    duration watchWait_{};
    std::chrono::steady_clock::time_point lastActivity_{};
    bool waitingForBootloader_ = false;
    bool finished_ = false;
};
