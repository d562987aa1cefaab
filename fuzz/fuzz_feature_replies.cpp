// Arbitrary answers to the commands the library sends: the features that read names, firmware
// information, battery state, special keys and presenter settings, and the receiver's register
// replies, must cope with any payload a remote or receiver returns (short, long, error, failure).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CDevio.h"
#include "Device.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature0007DeviceFriendlyName.h"
#include "Features/IFeature0020ConfigChange.h"
#include "Features/IFeature0021CryptoIdentifier.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1001BatteryVoltage.h"
#include "Features/IFeature1A00PresenterControl.h"
#include "Features/IFeature1B03SpecialKeys.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Features/IFeature2005ButtonSwapCancel.h"
#include "Features/IFeature2205PointerMotionScaling.h"
#include "KRN10Command.h"
#include "OmniraBus.h"
#include "simulator/SimChannel.h"

namespace {

using namespace devio;

constexpr std::size_t kMaxInput = 512;

// Hands out the fuzzer's bytes as the answers to one command after another: per answer one control
// byte (bit 7: the command fails, with the low bits choosing the code; otherwise the low 6 bits are
// the payload length) followed by that many payload bytes. The reply echoes the command's header,
// as every real answer does.
struct Answers {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;

    bool next(const std::vector<Byte>& command, std::vector<Byte>& reply) {
        if (at >= size) {
            set_error(ERR_TIMEOUT);
            return false;
        }
        const std::uint8_t control = data[at++];
        if (control & 0x80) {
            static const ErrorCode codes[] = {ERR_TIMEOUT, ERR_NOT_CONNECTED, ERR_GENERAL, ERR_STALE_SWID};
            set_error(codes[control & 3]);
            return false;
        }
        std::size_t length = control & 0x3F;
        if (length > size - at) length = size - at;
        reply.assign(command.begin(), command.begin() + std::min<std::size_t>(4, command.size()));
        reply.resize(4);
        for (std::size_t i = 0; i < length; ++i) reply.push_back(B(data[at + i]));
        at += length;
        return true;
    }
};

Answers g_answers;

struct ReplyDevice : Device {
    using Device::Device;
    bool sendSynchronousCommand(const std::vector<Byte>& command, std::vector<Byte>& reply, Cached,
                                const std::vector<unsigned int>&) override {
        return g_answers.next(command, reply);
    }
    bool sendCommand(const std::vector<Byte>&, bool) override { return true; }
};

struct ReplyReceiver : OmniraBus {
    using OmniraBus::OmniraBus;
    bool sendSynchronousCommand(const std::vector<Byte>& command, std::vector<Byte>& reply, Cached,
                                const std::vector<unsigned int>&) override {
        return g_answers.next(command, reply);
    }
    bool sendCommand(const std::vector<Byte>&, bool) override { return true; }
};

struct Target {
    std::shared_ptr<sim::SimChannel> channel, receiverChannel;
    std::shared_ptr<ReplyDevice> device;
    std::shared_ptr<ReplyReceiver> receiver;
};

Target& target() {
    static Target* t = [] {
        auto* made = new Target;
        std::shared_ptr<IDeviceManager> manager = cdevio;
        sim::SimChannel::Options options;
        options.pid = 0x4B0E;
        options.path = "fuzz:replies";
        made->channel = sim::SimChannel::create(nullptr, options);
        made->device = std::make_shared<ReplyDevice>(manager, made->channel);
        made->device->initDevice(manager);
        options.pid = 0xC510;
        options.path = "fuzz:receiver";
        made->receiverChannel = sim::SimChannel::create(nullptr, options);
        made->receiver = std::make_shared<ReplyReceiver>(manager, made->receiverChannel, 4, 6);
        made->receiver->initDevice(manager);
        return made;
    }();
    return *t;
}

template <class T>
std::shared_ptr<T> feature(const std::shared_ptr<Device>& device, int id) {
    return std::dynamic_pointer_cast<T>(Feature::create_feature(id, B(5), device));
}

void features(const std::shared_ptr<Device>& device) {
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
    short s1 = 0, s2 = 0, s3 = 0;
    unsigned short u1 = 0, u2 = 0, u3 = 0;
    Byte b1{}, b2{}, b3{}, b4{};
    bool x = false, y = false, z = false;
    int type = 0;
    std::string text;
    std::vector<Byte> chunk;

    auto root = feature<IFeature0000Root>(device, 0x0000);
    root->GetFeature(0x1B04, &a, &x, &y, &z, &b, Cached::No);
    IFeature0000Root::TargetSwBitValue target{};
    root->TargetSw(&b1, &target);
    auto set = feature<IFeature0001FeatureSet>(device, 0x0001);
    set->GetCount(&a);
    set->GetFeatureID(2, &a, &x, &y, &z, &b);

    auto info = feature<IFeature0003FirmwareInfo>(device, 0x0003);
    info->GetEntityCount(&a, &b, &c, &d, &e, &f, &g, Cached::No);
    info->GetFwInfo(0, &type, &text, &u1, &u2, &a, &chunk, Cached::No);
    info->GetFwFormattedVersion(&text);
    info->GetModelId(&a);
    info->GetExtendedModelId(&a, Cached::No);

    auto name = feature<IFeature0005DeviceNameType>(device, 0x0005);
    name->GetCount(&a);
    name->GetDeviceName(&text);
    name->GetDeviceType(&b1);
    auto friendly = feature<IFeature0007DeviceFriendlyName>(device, 0x0007);
    friendly->GetFriendlyNameLen(&u1, &u2, &u3);
    friendly->GetFriendlyName(&text);
    friendly->GetDefaultFriendlyName(&text);

    auto cookie = feature<IFeature0020ConfigChange>(device, 0x0020);
    cookie->GetConfigurationCookie(&u1);
    std::vector<unsigned char> identifier;
    feature<IFeature0021CryptoIdentifier>(device, 0x0021)->GetIdentifier(identifier);

    auto battery = feature<IFeature1000BatteryUnifiedLevelStatus>(device, 0x1000);
    battery->GetBatteryLevelStatus(&s1, &s2, &s3);
    battery->GetBatteryCapability(&s1, &s2, &a, &b);
    IFeature1001BatteryVoltage::BatteryInfo voltage;
    feature<IFeature1001BatteryVoltage>(device, 0x1001)->getBatteryInfo(voltage);

    auto presenter = feature<IFeature1A00PresenterControl>(device, 0x1A00);
    presenter->GetFeatureInfo(&s1);
    presenter->GetPresenterSettings(&b1, &s1, &b2, &s2, &b3, &b4, &b1, &b2);

    auto keys3 = feature<IFeature1B03SpecialKeys>(device, 0x1B03);
    keys3->GetCount(&a);
    keys3->GetCtrlIdInfo(0, &a, &b, &b1);
    keys3->GetCtrlIdReporting(0x00C3, &b1);
    auto keys4 = feature<IFeature1B04SpecialKeys>(device, 0x1B04);
    keys4->GetCount(&a);
    keys4->GetCtrlIdInfo(0, &a, &b, &b1, &c, &d, &b2, &b3);
    keys4->GetCtrlIdReporting(0x00C3, &b1, &a, &b2);
}

void registers(ReplyReceiver& receiver) {
    int count = 0, second = 0;
    std::string text;
    KRN10Command krn;
    krn.read_receiver_connection_state(&receiver, &count, &second);
    krn.read_receiver_paired_device_name(&receiver, 0, &text);
    receiver.short_register_bit_operation(B(0x00), B(0), B(0x01), B(0), B(0), B(0x08), B(0));
    receiver.set_config_pending(1);
    receiver.get_activity();
    receiver.open_lock();
    receiver.unpair(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    if (size < 1 || size > kMaxInput) return 0;
    // Byte 0 picks the device or the receiver; the rest are the answers.
    g_answers = Answers{data + 1, size - 1, 0};
    if (data[0] & 1)
        registers(*t.receiver);
    else
        features(t.device);
    return 0;
}
