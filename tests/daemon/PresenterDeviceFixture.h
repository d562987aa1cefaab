#pragma once

// Simulated Lumenor and Corvex remotes under real device-library device objects, on channels with the
// product id, path and bus of the application's presenter devices.

#include <memory>
#include <deque>
#include <string>
#include <vector>

#include "Device.h"
#include "devio/DevioTestSupport.h"
#include "simulator/Remotes.h"
#include "simulator/SimChannel.h"

class PresenterDeviceFixture : public DevioTest {
  protected:
    struct Remote {
        std::shared_ptr<sim::PresenterRemote> model;
        std::shared_ptr<sim::SimChannel> channel;
        std::shared_ptr<devio::Device> device;
    };

    void SetUp() override {
        DevioTest::SetUp();
        devio::timing::set_scale(0.01);
        manager_ = devio::cdevio;
    }
    void TearDown() override {
        remotes_.clear();
        manager_.reset();
        DevioTest::TearDown();
    }

    // A remote of the kind on a channel with this product id, path and bus; its device is initialised.
    Remote& addRemote(sim::RemoteKind kind, std::uint32_t pid, std::string path,
                      devio::BusType bus = devio::BusType::Receiver, std::uint32_t unitId = 0x5A17C0DE) {
        auto model = sim::PresenterRemote::create(kind, sim::RemoteModel::kDirect, unitId);
        Remote& r = attach(model, pid, std::move(path), bus, kind == sim::RemoteKind::Lumenor ? "Lumenor" : "Corvex");
        r.model = model;
        return r;
    }
    // Any simulated remote under a device object.
    Remote& attach(std::shared_ptr<sim::RemoteModel> model, std::uint32_t pid, std::string path,
                   devio::BusType bus, std::string name) {
        Remote r;
        sim::SimChannel::Options options;
        options.path = std::move(path);
        options.pid = pid;
        options.name = std::move(name);
        options.busType = bus;
        options.veryLongSupported = true;
        r.channel = sim::SimChannel::create(std::move(model), options);
        r.device = devio::Device::CreateDevice(manager_, r.channel);
        r.device->initDevice(manager_);
        remotes_.push_back(std::move(r));
        return remotes_.back();
    }

    // Lets the remotes' notifications reach the run-loop queue and runs every queued event.
    void deliver() {
        for (auto& r : remotes_) r.channel->drain();
        pump();
    }

    std::shared_ptr<devio::IDeviceManager> manager_;
    std::deque<Remote> remotes_;  // stable references
};
