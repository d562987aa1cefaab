// The firmware transfer against a simulated remote and its bootloader, on virtual time.
#include <gtest/gtest.h>

#include "Devices/SecureDFUWrapper.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "PresenterDeviceFixture.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "simulator/RemoteProducts.h"

namespace firmware_transfer_tests {

using sim::PresenterRemote;

// A firmware image: the 16-byte header (the data's length first, big-endian), then `length` bytes
// of recognisable data.
std::vector<std::uint8_t> firmwareImageOfLength(std::size_t length) {
    std::vector<std::uint8_t> image(16 + length);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (int i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return image;
}

std::vector<std::uint8_t> firmwareImage(std::size_t blocks) { return firmwareImageOfLength(16 * blocks); }

// The image's bytes from `from` to `to`, zeros past its end.
sim::Frame frameOfImage(const std::vector<std::uint8_t>& image, std::size_t from, std::size_t to) {
    sim::Frame f;
    for (std::size_t i = from; i < to; ++i) f.push_back(devio::B(i < image.size() ? image[i] : 0));
    return f;
}

class FirmwareTransfer : public PresenterDeviceFixture {
  protected:
    void SetUp() override {
        PresenterDeviceFixture::SetUp();
        // Real reply time-outs: under load a late reply must not make the engine send a block twice.
        devio::timing::set_scale(1.0);
        clock = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock);
        host();
    }
    void TearDown() override {
        transfer.reset();
        PresenterDeviceFixture::TearDown();
        platform::setClock(nullptr);
    }
    // A remote whose restarts take its link down and up again, as a receiver reports them.
    Remote& remote(devio::BusType bus = devio::BusType::Receiver) {
        Remote& r = addRemote(sim::RemoteKind::Lumenor, sim::products::kLumenorWirelessPid, "IOService:/Rx/Lumenor", bus);
        std::weak_ptr<sim::SimChannel> link = r.channel;
        r.model->setRestartHook([link, this](PresenterRemote::Mode mode) {
            modes.push_back(mode);
            platform::DispatchQueue::main().async([link] {
                if (auto channel = link.lock()) {
                    channel->setConnected(false);
                    channel->setConnected(true);
                }
            });
        });
        return r;
    }
    bool start(Remote& r, std::vector<std::uint8_t> image) {
        transfer = SecureDFUWrapper::create();
        return transfer->StartDFU(r.device, std::move(image), [this](DFUStates state, std::uint64_t percent) {
            reports.emplace_back(state, percent);
        });
    }
    // Runs the main loop in steps of virtual time until the transfer has ended (real-time guard).
    void runToEnd(std::chrono::milliseconds limit = std::chrono::seconds(200)) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (auto spent = std::chrono::milliseconds(0);
             spent < limit && std::chrono::steady_clock::now() < guard && !ended(); spent += std::chrono::milliseconds(5)) {
            deliver();
            platform::RunLoop::main()->runFor(std::chrono::milliseconds(5));
        }
        // The last restart's link change and the pause after it.
        for (int i = 0; i < 400; ++i) {
            deliver();
            platform::RunLoop::main()->runFor(std::chrono::milliseconds(5));
        }
    }
    bool ended() const {
        return !reports.empty() && (reports.back().first == kDFUStateDone || reports.back().first == kDFUStateError);
    }
    unsigned short applicationBuild(Remote& r) {
        unsigned short build = 0;
        r.device->forget();
        auto info = r.device->feature<devio::IFeature0003FirmwareInfo>();
        if (!info || !info->GetFwInfo(0, nullptr, nullptr, nullptr, &build, nullptr, nullptr, devio::Cached::No)) return 0;
        return build;
    }

    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<SecureDFUWrapper> transfer;
    std::vector<std::pair<DFUStates, std::uint64_t>> reports;
    std::vector<PresenterRemote::Mode> modes;
};

TEST_F(FirmwareTransfer, EveryBlockReachesTheBootloaderAndTheRemoteRestartsWithTheNewFirmware) {
    Remote& r = remote();
    const auto image = firmwareImage(3);
    ASSERT_TRUE(start(r, image));
    runToEnd();
    EXPECT_EQ(reports, (std::vector<std::pair<DFUStates, std::uint64_t>>{{4, 25}, {4, 50}, {4, 75}, {3, 100}}));
    EXPECT_EQ(r.model->dfu().header(), frameOfImage(image, 0, 16));
    const auto blocks = r.model->dfu().blocks();
    ASSERT_EQ(blocks.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_EQ(blocks[n], frameOfImage(image, 16 * (n + 1), 16 * (n + 2))) << n;
    EXPECT_EQ(modes, (std::vector<PresenterRemote::Mode>{PresenterRemote::Mode::Bootloader,
                                                         PresenterRemote::Mode::Application}));
    EXPECT_EQ(applicationBuild(r), sim::products::kApplicationBuild + 1);
    EXPECT_TRUE(transfer->finished());
}

TEST_F(FirmwareTransfer, TheImagesLastBytesGoInTheLastBlockPaddedWithZeros) {
    struct Case {
        std::size_t length;  // data bytes after the header
        std::vector<std::pair<DFUStates, std::uint64_t>> reports;
    } cases[] = {
        {37, {{4, 33}, {4, 66}, {4, 100}, {3, 100}}},
        {1, {{4, 100}, {3, 100}}},
        {15, {{4, 100}, {3, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        reports.clear();
        remotes_.clear();
        Remote& r = remote();
        const auto image = firmwareImageOfLength(c.length);
        ASSERT_TRUE(start(r, image));
        runToEnd();
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(r.model->dfu().header(), frameOfImage(image, 0, 16));
        const auto blocks = r.model->dfu().blocks();
        ASSERT_EQ(blocks.size(), (c.length + 15) / 16);
        for (std::size_t n = 0; n < blocks.size(); ++n)
            EXPECT_EQ(blocks[n], frameOfImage(image, 16 * (n + 1), 16 * (n + 2))) << n;
    }

    // An image shorter than its header sends an empty header.
    reports.clear();
    remotes_.clear();
    Remote& r = remote();
    ASSERT_TRUE(start(r, std::vector<std::uint8_t>(10, 0xAB)));
    runToEnd();
    EXPECT_EQ(r.model->dfu().header(), sim::Frame(16, devio::B(0)));
}

TEST_F(FirmwareTransfer, RemotesThatMayNotBeUpdatedAreRefusedWithTheErrorState) {
    struct Case {
        const char* name;
        devio::BusType bus;
        int battery;  // -1: untouched
        bool starts;
    } cases[] = {
        {"battery at 19", devio::BusType::Receiver, 19, false},
        {"battery at 15", devio::BusType::Receiver, 15, false},
        {"battery at 20", devio::BusType::Receiver, 20, true},
        {"over Bluetooth", devio::BusType::Bluetooth, -1, false},
        {"on its cable", devio::BusType::Usb, -1, true},
    };
    for (const auto& c : cases) {
        reports.clear();
        remotes_.clear();
        Remote& r = remote(c.bus);
        if (c.battery >= 0) r.model->setBattery(static_cast<std::uint8_t>(c.battery), 0, false);
        deliver();
        EXPECT_EQ(start(r, firmwareImage(2)), c.starts) << c.name;
        if (!c.starts) {
            EXPECT_EQ(reports, (std::vector<std::pair<DFUStates, std::uint64_t>>{{2, 0}})) << c.name;
            EXPECT_EQ(r.model->mode(), PresenterRemote::Mode::Application) << c.name;
            continue;
        }
        runToEnd();
        ASSERT_FALSE(reports.empty()) << c.name;
        EXPECT_EQ(reports.back(), (std::pair<DFUStates, std::uint64_t>{3, 100})) << c.name;
    }
}

TEST_F(FirmwareTransfer, ATransferThatCannotGoOnEndsInTheErrorStateWithoutHoldingTheMainThread) {
    struct Case {
        const char* name;
        std::function<void(Remote&)> spoil;
        std::chrono::seconds within;
    } cases[] = {
        {"header refused", [](Remote& r) { r.model->dfu().setRefuseHeader(true); }, std::chrono::seconds(1)},
        // The remote never comes back from its restart.
        {"no bootloader", [](Remote& r) { r.model->setRestartHook(nullptr); }, std::chrono::seconds(101)},
        // The remote stops asking for blocks: its link is gone after the first one.
        {"stalled",
         [](Remote& r) {
             std::weak_ptr<sim::SimChannel> link = r.channel;
             r.model->dfu().setRestartHook(nullptr);
             r.model->setRestartHook([link](PresenterRemote::Mode mode) {
                 platform::DispatchQueue::main().async([link, mode] {
                     auto channel = link.lock();
                     if (!channel) return;
                     channel->setConnected(false);
                     if (mode == PresenterRemote::Mode::Bootloader) channel->setConnected(true);
                 });
             });
         },
         std::chrono::seconds(11)},
    };
    for (const auto& c : cases) {
        reports.clear();
        remotes_.clear();
        Remote& r = remote();
        c.spoil(r);
        const auto began = clock->now();
        start(r, firmwareImage(40));
        if (std::string(c.name) == "stalled") {
            // Cut the link once the first blocks went out.
            for (int i = 0; i < 4000 && r.model->dfu().blocks().size() < 2; ++i) {
                deliver();
                platform::RunLoop::main()->runFor(std::chrono::milliseconds(5));
            }
            r.channel->setConnected(false);
        }
        runToEnd(std::chrono::seconds(120));
        ASSERT_FALSE(reports.empty()) << c.name;
        EXPECT_EQ(reports.back(), (std::pair<DFUStates, std::uint64_t>{2, 0})) << c.name;
        EXPECT_LE(clock->now() - began, c.within + std::chrono::seconds(3)) << c.name;
    }
}

}  // namespace firmware_transfer_tests
