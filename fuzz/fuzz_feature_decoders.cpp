// Descriptor pages, replies and notifications of the keyboard, touch, gaming and audio features: the
// gesture descriptor parser and notification decoder of 0x6501, and every other class's decoding of
// notifications, other programs' replies and its own replies, must cope with any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Feature.h"
#include "Features/Feature6501Gestures.h"
#include "Features/Feature8070ColorLEDEffects.h"
#include "Features/Feature8080PerKeyLighting.h"
#include "Features/Feature8120GamingAttachments.h"
#include "Features/Feature8310Equalizer.h"
#include "IDevice.h"

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;

// Reads the fuzz input front to back; past the end every read gives nothing.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0u; }
    Bytes take(std::size_t n) {
        Bytes out;
        while (n-- > 0 && at_ < size_) out.push_back(devio::B(data_[at_++]));
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A device whose answers come from the fuzz input: each command takes a length byte (0 to 16 parameter
// bytes, or no answer at all) and that many bytes.
class FuzzDevice : public devio::IDevice {
  public:
    Input* input = nullptr;

    bool sendSynchronousCommand(const Bytes& command, Bytes& reply, devio::Cached,
                                const std::vector<unsigned int>&) override {
        const unsigned length = input->byte() % 18;
        if (length == 17 || input->empty()) {
            devio::set_error(devio::ERR_TIMEOUT);
            return false;
        }
        reply.assign(command.begin(), command.begin() + 4);
        const Bytes payload = input->take(length);
        reply.insert(reply.end(), payload.begin(), payload.end());
        while (reply.size() < 7) reply.push_back(devio::B(0));
        return true;
    }
    bool sendCommand(const Bytes&, bool) override { return true; }
    int swid() override { return 1; }
    bool set_configured(std::shared_ptr<devio::Feature>) override { return true; }
    bool set_pending(std::shared_ptr<devio::Feature>) override { return true; }
    std::shared_ptr<devio::IFeature> feature_by_id(int) override { return nullptr; }

    void initDevice(std::shared_ptr<devio::IDeviceManager>) override {}
    void uninitDevice() override {}
    bool connected() override { return true; }
    bool isRemoved() override { return false; }
    devio::BusType getBusType() override { return devio::BusType::Usb; }
    devio::BusType bus_type() override { return devio::BusType::Usb; }
    int bus_port() override { return 0; }
    std::shared_ptr<devio::IReceiver> receiver() override { return nullptr; }
    std::string path() override { return "fuzz:features"; }
    int pid() override { return 0x4B0E; }
    std::string name() override { return "Fuzz"; }
    int activity() override { return 0; }
    bool configured() override { return true; }
    bool pending() override { return false; }
    bool shutdown() override { return true; }
    void forget() override {}
    std::weak_ptr<devio::IDeviceManager> manager() override { return {}; }
    std::vector<std::shared_ptr<devio::IFeature>> features() override { return {}; }
    void abandon() override {}
    bool retry_load_feature_root() override { return false; }
    void* handle() override { return nullptr; }
    void confirm_configuration() override {}
};

// Every feature class of the range, by id.
const int kFeatureIds[] = {0x40A0, 0x40A2, 0x40A3, 0x4220, 0x4521, 0x4522, 0x4530, 0x4531,
                           0x4540, 0x4600, 0x6010, 0x6012, 0x6100, 0x6500, 0x6501, 0x8010,
                           0x8020, 0x8030, 0x8040, 0x8060, 0x8070, 0x8080, 0x8090, 0x8100,
                           0x8110, 0x8111, 0x8120, 0x8123, 0x8300, 0x8310, 0x8320};

// A notification or another program's reply: a function, a software id and up to 60 bytes.
void feedReports(devio::Feature& feature, Input& in) {
    while (!in.empty()) {
        const unsigned head = in.byte();
        const Bytes payload = in.take(in.byte() % 61);
        if (head & 0x80)
            feature.processUnexpectedResponse(head & 0x0F, ((head >> 4) & 0x07) | 1, payload);
        else
            feature.processFeatureReport(static_cast<int>(head & 0x0F), payload);
    }
}

void gestures(const std::shared_ptr<FuzzDevice>& device, Input& in) {
    auto f = std::make_shared<devio::Feature6501Gestures>(devio::B(2), device);
    // Descriptor pages and gesture attributes come from the input; a few operations walk them.
    const unsigned rounds = in.byte() % 8;
    for (unsigned i = 0; i < rounds && !in.empty(); ++i) {
        const unsigned op = in.byte(), arg = in.byte();
        devio::IFeature6501Gestures::GestureInfo info;
        Bytes value;
        unsigned word = 0;
        switch (op % 8) {
            case 0:
                f->GetGestureInfo(arg, &info);
                break;
            case 1:
                f->GetRawDescriptor(arg * 4, &word);
                break;
            case 2:
                f->DivertNow(arg % 16, (op & 0x80) != 0);
                break;
            case 3:
                f->IsDiverted(arg % 16, nullptr, 0);
                break;
            case 4:
                f->GetSpec(arg % 16, &value, 0);
                break;
            case 5:
                f->SetParamNow(arg % 16, in.take(in.byte() % 8));
                break;
            case 6: {
                const unsigned g = f->GroupOpen();
                f->Divert(arg % 16, true, g);
                f->Enable(arg % 16, true, g);
                f->SetParam(arg % 8, in.take(2), g);
                f->GroupClose(g);
                break;
            }
            default:
                f->IsEnabled(arg % 16, nullptr, 0);
                break;
        }
    }
    feedReports(*f, in);
}

void otherFeature(const std::shared_ptr<FuzzDevice>& device, Input& in) {
    const int id = kFeatureIds[in.byte() % (sizeof kFeatureIds / sizeof kFeatureIds[0])];
    auto f = devio::Feature::create_feature(id, devio::B(3), device);
    // The classes whose queries loop over what the device answers.
    if (auto led = std::dynamic_pointer_cast<devio::Feature8070ColorLEDEffects>(f)) {
        int effect = 0;
        Bytes params;
        led->GetZoneEffect(static_cast<int>(in.byte() % 4), effect, params, true);
    } else if (auto keys = std::dynamic_pointer_cast<devio::Feature8080PerKeyLighting>(f)) {
        std::vector<devio::IFeature8080PerKeyLighting::KeyColorCombination> colors;
        keys->GetKeyColors(0x0102, colors);
    } else if (auto eq = std::dynamic_pointer_cast<devio::Feature8310Equalizer>(f)) {
        std::vector<int> values;
        eq->getFrequencies(static_cast<int>(in.byte() % 16), values);
        eq->getFrequencyGains(values);
    } else if (auto att = std::dynamic_pointer_cast<devio::Feature8120GamingAttachments>(f)) {
        att->currentAttachments();
    }
    feedReports(*f, in);
}

}  // namespace

// A class whose unit was left out of the link would quietly be fuzzed as the plain feature: refuse
// to start instead.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto registered = devio::Feature::FeatureFactory::instance().ids();
    bool complete = true;
    for (const int id : kFeatureIds) {
        if (std::find(registered.begin(), registered.end(), id) != registered.end()) continue;
        std::fprintf(stderr, "fuzz_feature_decoders: feature class %04X is not linked in\n", id);
        complete = false;
    }
    if (!complete) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto device = std::make_shared<FuzzDevice>();
    if (size == 0) return 0;
    Input in(data, size);
    device->input = &in;
    if (in.byte() & 1)
        gestures(device, in);
    else
        otherFeature(device, in);
    device->input = nullptr;
    return 0;
}
