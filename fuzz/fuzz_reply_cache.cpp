// Arbitrary reply-cache files: the reader must load only plausible entries, never crash, and the
// features answered from what it loaded must cope with whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Device.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "platform/core/Paths.h"
#include "simulator/RemoteModel.h"
#include "simulator/SimChannel.h"

namespace {

const char* kDataDir = "/fuzz-data/";

struct Target {
    std::shared_ptr<sim::RemoteModel> remote;
    std::shared_ptr<sim::SimChannel> channels[2];
    std::shared_ptr<devio::Device> devices[2];  // without and with a known firmware signature
};

Target& target() {
    static Target* t = [] {
        if (!std::getenv("VELMORA_ROOT")) ::setenv("VELMORA_ROOT", "/tmp/velmora-fuzz-reply-cache", 1);
        platform::makeDirectories(platform::hostPath(kDataDir));
        auto* made = new Target;
        made->remote = std::make_shared<sim::RemoteModel>(0xFF, 0x4B0E, "Fuzz");
        made->remote->addFeature(
            0x0003,
            [](std::uint8_t fn, const sim::Frame&, std::uint8_t) {
                if (fn == 0)
                    return sim::Answer::longData({1, 0, 0, 0, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                return sim::Answer::longData(
                    {0, 'M', 'P', 'K', 0x12, 0x03, 0x00, 0x45, 1, 0, 0, 0, 0, 0, 0, 0});
            },
            0, 1);
        for (int i = 0; i < 2; ++i) {
            sim::SimChannel::Options options;
            options.pid = 0x4B0E;
            options.path = i == 0 ? "fuzz:fresh" : "fuzz:known";
            made->channels[i] = sim::SimChannel::create(made->remote, options);
            made->devices[i] = devio::Device::CreateDevice(nullptr, made->channels[i]);
            made->devices[i]->initDevice(nullptr);
            made->devices[i]->persistent_data_directory(kDataDir);
        }
        made->devices[1]->features();  // learns the firmware signature
        // Misses then fail at once instead of waiting for a reply.
        for (auto& c : made->channels) c->setConnected(false);
        return made;
    }();
    return *t;
}

// Queries whose answers may come from the cache, decoded by the features as on a real connection.
void exercise(const std::shared_ptr<devio::Device>& device) {
    using devio::B;
    using devio::Cached;
    auto root = std::dynamic_pointer_cast<devio::IFeature0000Root>(
        devio::Feature::create_feature(0x0000, B(0), device));
    auto featureSet = std::dynamic_pointer_cast<devio::IFeature0001FeatureSet>(
        devio::Feature::create_feature(0x0001, B(1), device));
    auto info = std::dynamic_pointer_cast<devio::IFeature0003FirmwareInfo>(
        devio::Feature::create_feature(0x0003, B(2), device));
    unsigned a = 0, b = 0;
    bool f1 = false, f2 = false, f3 = false;
    root->TargetSw(nullptr, nullptr);
    root->GetFeature(0x0003, &a, &f1, &f2, &f3, &b, Cached::Yes);
    featureSet->GetCount(&a);
    featureSet->GetFeatureID(2, &a, &f1, &f2, &f3, &b);
    std::string text;
    info->GetFwFormattedVersion(&text);
    info->GetModelId(&a);
    device->read_fwinfo(Cached::Yes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    for (auto& device : t.devices) {
        {
            std::ofstream out(platform::hostPath(device->cache_file_path()),
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        device->forget();  // empties the in-memory cache; the signature stays
        device->persistent_data_directory(kDataDir);
        exercise(device);
    }
    return 0;
}
