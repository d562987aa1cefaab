#pragma once
// What the device-library stack benchmarks share: one simulated remote on a cable, the library's
// whole stack on the host side of it and its device object, made in a private root folder.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "CDevio.h"
#include "IDevice.h"
#include "RunLoopHost.h"
#include "simulator/HidAttachment.h"
#include "simulator/Remotes.h"

namespace bench {

struct CabledRemote {
    std::shared_ptr<sim::PresenterRemote> remote;
    std::shared_ptr<sim::HidAttachment> attachment;
    std::unique_ptr<devio::RunLoopHost> host;
    std::shared_ptr<devio::IDevice> device;

    CabledRemote(sim::RemoteKind kind, std::int64_t productId, const std::string& product) {
        static const std::string root = runSubfolder("root");
        ::setenv("VELMORA_ROOT", root.c_str(), 1);
        remote = sim::PresenterRemote::create(kind);
        sim::HidAttachment::Options o;
        o.productId = productId;
        o.product = product;
        o.transport = "USB";
        o.spontaneousFromCaller = true;
        attachment = sim::HidAttachment::plug(remote, o);
        devio::cdevio.config_set(devio::ConfigItem::UsbDevices, true);
        host = std::make_unique<devio::RunLoopHost>();
        host->attach();
        auto list = devio::cdevio.devices();
        if (list.empty()) std::abort();
        device = list.front();
        device->features();  // load the table before measuring
    }
};

}  // namespace bench
