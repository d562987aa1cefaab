#pragma once

// Presenter receivers on the virtual HID registry under the whole device layer, with the daemon's
// server and its client meeting inside the process, for the pairing tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Devices/ZRUIDaemonInterface.h"
#include "ReceiverSupport.h"
#include "UIDeviceLayerSupport.h"

class ReceiverPairingTest : public UIDeviceLayerTest {
  protected:
    void SetUp() override {
        UIDeviceLayerTest::SetUp();
        // The tests count the register writes a receiver gets: a reply that a loaded machine delivers
        // after the scaled time-out would have its command retried and written twice. The library's
        // time stands still here, so its replies never time out.
        devio::timing::set_manual(true);
        ZRUIDaemonInterface::resetForTesting(center_.get(), kNoSessionBus);
        ZRDaemonAPI::setServerBusAddressForTesting(kNoSessionBus);
        ZRDaemonAPI::instance();
    }
    void TearDown() override {
        ZRUIDaemonInterface::resetForTesting();
        devio::timing::set_manual(false);
        UIDeviceLayerTest::TearDown();
        ZRDaemonAPI::setServerBusAddressForTesting(std::nullopt);
    }
    void releaseHardware() override {
        hids_.clear();
        receivers_.clear();
    }
    // A receiver of the product id, with a remote of the kind in its slot unless `remote` is false.
    std::shared_ptr<sim::ReceiverModel> plug(std::uint32_t pid, bool remote = true,
                                             sim::RemoteKind kind = sim::RemoteKind::Lumenor) {
        std::shared_ptr<sim::ReceiverModel> receiver;
        const int port = static_cast<int>(hids_.size()) + 1;
        if (remote)
            hids_.push_back(plugReceiverWithRemote(pid, sim::PresenterRemote::create(kind), receiver, port));
        else
            hids_.push_back(plugReceiver(pid, receiver, port));
        receivers_.push_back(receiver);
        return receiver;
    }
    void runFor(double s) {
        platform::RunLoop::main()->runFor(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(s)));
    }
    // Runs the main loop, 20 ms of virtual time at a time, until the predicate holds.
    bool pumpUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main()->runUntil(
            [&] {
                for (auto& h : hids_) h->drain(std::chrono::milliseconds(20));
                runFor(0.02);
                return pred();
            },
            std::chrono::seconds(10));
    }
    // Writes to the pairing-lock register the receiver received, as "open", "close" or "unpair N".
    static std::vector<std::string> lockWrites(const sim::ReceiverModel& receiver) {
        std::vector<std::string> out;
        for (const auto& f : receiver.commands()) {
            auto at = [&](std::size_t i) { return static_cast<unsigned>(f[i]); };
            if (f.size() < 6 || at(2) != sim::ReceiverModel::kWriteShort ||
                at(3) != sim::ReceiverModel::kRegPairingLock)
                continue;
            out.push_back(at(4) == 1 ? "open" : at(4) == 2 ? "close" : "unpair " + std::to_string(at(5)));
        }
        return out;
    }

    std::vector<std::shared_ptr<sim::HidAttachment>> hids_;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers_;
};
