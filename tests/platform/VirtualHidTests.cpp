#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/core/Clock.h"
#include "platform/hid/FileEvents.h"
#include "platform/hid/Power.h"
#include "platform/hid/VirtualHid.h"

using namespace platform::hid;
using platform::RunLoop;
using platform::Value;
using namespace std::chrono_literals;

namespace {

HidDeviceDescription remote(std::int64_t pid = 0xB012) {
    HidDeviceDescription d;
    d.vendorId = 0x2F1A;
    d.productId = pid;
    d.usagePairs = {{0xFF43, 0x3}};
    d.product = "Remote";
    return d;
}

Value matchingFor(std::int64_t vendor) {
    return Value(Value::Dictionary{
        {"VendorID", Value(static_cast<long long>(vendor))},
        {"DeviceUsagePairs",
         Value(Value::Array{
             Value(Value::Dictionary{{"DeviceUsagePage", Value(0xFF00)}, {"DeviceUsage", Value(2)}}),
             Value(Value::Dictionary{{"DeviceUsagePage", Value(0xFF43)}})})}});
}

struct HidRecorder {
    std::vector<IOHIDDeviceRef> arrived, removed;
    static void onArrival(void* ctx, IOReturn, void*, IOHIDDeviceRef d) {
        static_cast<HidRecorder*>(ctx)->arrived.push_back(d);
    }
    static void onRemoval(void* ctx, IOReturn, void*, IOHIDDeviceRef d) {
        static_cast<HidRecorder*>(ctx)->removed.push_back(d);
    }
};

struct Backend : DeviceBackend {
    std::vector<std::vector<std::uint8_t>> got;
    void onOutputReport(const std::vector<std::uint8_t>& r) override { got.push_back(r); }
};

class VirtualHidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetRegistryForTesting();
        RunLoop::main()->resetForTesting();
    }
    void TearDown() override {
        if (manager_) CFRelease(manager_);
        resetRegistryForTesting();
        RunLoop::main()->resetForTesting();
    }
    IOHIDManagerRef startManager(HidRecorder& r) {
        manager_ = IOHIDManagerCreate(kCFAllocatorDefault, 0);
        auto* dict = new PropertyObject(matchingFor(0x2F1A));
        IOHIDManagerSetDeviceMatching(manager_, dict);
        CFRelease(dict);
        IOHIDManagerRegisterDeviceMatchingCallback(manager_, HidRecorder::onArrival, &r);
        IOHIDManagerRegisterDeviceRemovalCallback(manager_, HidRecorder::onRemoval, &r);
        IOHIDManagerScheduleWithRunLoop(manager_, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
        return manager_;
    }
    void pump() {
        while (RunLoop::main()->runOnce()) {
        }
    }
    IOHIDManagerRef manager_ = nullptr;
};

}  // namespace

TEST(HidMatchingTest, VendorAndUsagePairsDecide) {
    struct Case {
        std::int64_t vendor;
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> pairs;
        bool matches;
    } cases[] = {
        {0x2F1A, {{0xFF43, 0x6}}, true},   // any usage of page 0xFF43
        {0x2F1A, {{0xFF00, 0x2}}, true},   // the exact vendor pair
        {0x2F1A, {{0xFF00, 0x1}}, false},  // another usage of page 0xFF00
        {0x2F1A, {{0x0001, 0x2}, {0xFF43, 1}}, true},
        {0x1234, {{0xFF43, 0x3}}, false},  // another vendor
        {0x2F1A, {}, false},
    };
    for (const auto& c : cases) {
        HidDeviceDescription d = remote();
        d.vendorId = c.vendor;
        d.usagePairs = c.pairs;
        EXPECT_EQ(deviceMatches(d.properties(), matchingFor(0x2F1A)), c.matches);
    }
    EXPECT_TRUE(deviceMatches(remote().properties(), Value()));
}

TEST_F(VirtualHidTest, ArrivalsAndRemovalsArriveOnTheManagersLoop) {
    auto present = plugDevice(remote());
    HidRecorder r;
    startManager(r);
    EXPECT_TRUE(r.arrived.empty());  // nothing before the loop runs
    pump();
    ASSERT_EQ(r.arrived.size(), 1u);  // the device already present
    EXPECT_EQ(r.arrived[0], present->ref());

    HidDeviceDescription other = remote();
    other.vendorId = 0x1234;
    auto foreign = plugDevice(other);
    std::shared_ptr<VirtualHidDevice> late;
    std::thread([&] { late = plugDevice(remote(0xB013)); }).join();
    pump();
    ASSERT_EQ(r.arrived.size(), 2u);
    EXPECT_EQ(r.arrived[1], late->ref());

    auto set = IOHIDManagerCopyDevices(manager_);
    EXPECT_EQ(CFSetGetCount(set), 2);
    CFRelease(set);

    late->unplug();
    foreign->unplug();
    pump();
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0], late->ref());
    EXPECT_FALSE(late->plugged());
}

TEST_F(VirtualHidTest, ACallbackClearedBeforeItsTurnIsNotCalled) {
    HidRecorder r;
    startManager(r);
    auto d = plugDevice(remote());
    IOHIDManagerRegisterDeviceMatchingCallback(manager_, nullptr, nullptr);
    CFRelease(manager_);
    manager_ = nullptr;
    pump();
    EXPECT_TRUE(r.arrived.empty());
    EXPECT_EQ(liveManagerCount(), 0u);
}

TEST_F(VirtualHidTest, InputReachesTheCallbackOnlyWhenOpenScheduledAndRegistered) {
    auto d = plugDevice(remote());
    IOHIDDeviceRef ref = d->ref();
    std::vector<std::vector<std::uint8_t>> got;
    std::uint8_t buffer[20];
    auto cb = [](void* ctx, IOReturn, void*, IOHIDReportType type, std::uint32_t id, std::uint8_t* report,
                 CFIndex len) {
        EXPECT_EQ(type, kIOHIDReportTypeInput);
        EXPECT_EQ(id, report[0]);
        static_cast<std::vector<std::vector<std::uint8_t>>*>(ctx)->emplace_back(report, report + len);
    };
    d->pushInputReport({0x10, 1});  // closed: dropped
    EXPECT_EQ(IOHIDDeviceOpen(ref, 0), kIOReturnSuccess);
    IOHIDDeviceRegisterInputReportCallback(ref, buffer, sizeof buffer, cb, &got);
    d->pushInputReport({0x10, 2});  // not scheduled: dropped
    IOHIDDeviceScheduleWithRunLoop(ref, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
    d->pushInputReport({0x11, 3, 4});
    d->pushInputReport(std::vector<std::uint8_t>(30, 0x12));  // cut to the buffer
    pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<std::uint8_t>{0x11, 3, 4}));
    EXPECT_EQ(got[1].size(), 20u);
    IOHIDDeviceUnscheduleFromRunLoop(ref, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
    d->pushInputReport({0x10, 5});
    pump();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(IOHIDDeviceClose(ref, 0), kIOReturnSuccess);
}

TEST_F(VirtualHidTest, SetReportReachesTheBackendOrAnswersTheScriptedCode) {
    auto backend = std::make_shared<Backend>();
    auto d = plugDevice(remote(), backend);
    const std::uint8_t report[7] = {0x10, 0xFF, 0x00, 0x1A, 0, 0, 0};
    EXPECT_EQ(IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, report, 7), kIOReturnNotOpen);
    IOHIDDeviceOpen(d->ref(), 0);
    d->scriptWriteResults({kIOReturnExclusiveAccess, kIOUSBPipeStalled});
    EXPECT_EQ(IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, report, 7),
              kIOReturnExclusiveAccess);
    EXPECT_EQ(IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, report, 7), kIOUSBPipeStalled);
    EXPECT_EQ(IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, report, 7), kIOReturnSuccess);
    ASSERT_EQ(backend->got.size(), 1u);
    EXPECT_EQ(backend->got[0], std::vector<std::uint8_t>(report, report + 7));
    // A long run keeps the latest reports, and their count.
    for (std::size_t i = 0; i < VirtualHidDevice::kOutputReportWindow + 2; ++i) {
        const std::uint8_t numbered[2] = {0x10, static_cast<std::uint8_t>(i)};
        IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, numbered, 2);
    }
    const auto kept = d->outputReports();
    ASSERT_EQ(kept.size(), VirtualHidDevice::kOutputReportWindow);
    EXPECT_EQ(kept.front(), (std::vector<std::uint8_t>{0x10, 0x02}));
    EXPECT_EQ(d->outputReportCount(), VirtualHidDevice::kOutputReportWindow + 3);
    d->unplug();
    EXPECT_EQ(IOHIDDeviceSetReport(d->ref(), kIOHIDReportTypeOutput, 0x10, report, 7), kIOReturnNoDevice);
}

TEST_F(VirtualHidTest, PropertiesAndRegistryPath) {
    HidDeviceDescription desc = remote();
    desc.serialNumber = "SN1";
    desc.registryPath = std::string(600, 'p');
    auto d = plugDevice(desc);
    CFTypeRef pid = IOHIDDeviceGetProperty(d->ref(), "ProductID");
    ASSERT_EQ(CFGetTypeID(pid), CFNumberGetTypeID());
    std::int32_t n = 0;
    EXPECT_TRUE(CFNumberGetValue(pid, kCFNumberSInt32Type, &n));
    EXPECT_EQ(n, 0xB012);
    EXPECT_EQ(CFGetTypeID(IOHIDDeviceGetProperty(d->ref(), "SerialNumber")), CFStringGetTypeID());
    EXPECT_EQ(IOHIDDeviceGetProperty(d->ref(), "Transport"), nullptr);
    io_string_t path;
    ASSERT_EQ(IORegistryEntryGetPath(IOHIDDeviceGetService(d->ref()), kIOServicePlane, path), KERN_SUCCESS);
    EXPECT_EQ(std::string(path), std::string(511, 'p'));  // at most 512 bytes with the terminator
    EXPECT_NE(IORegistryEntryGetPath(0, kIOServicePlane, path), KERN_SUCCESS);
}

TEST_F(VirtualHidTest, RetainCountsAndTheLastRelease) {
    const auto before = liveDeviceCount();
    {
        auto d = plugDevice(remote());
        IOHIDDeviceRef ref = d->ref();
        CFRetain(ref);
        const auto count = CFGetRetainCount(ref);
        d->unplug();
        resetRegistryForTesting();
        d.reset();
        EXPECT_EQ(CFGetRetainCount(ref), count - 1);
        EXPECT_EQ(liveDeviceCount(), before + 1);  // still held by us
        CFRelease(ref);
    }
    EXPECT_EQ(liveDeviceCount(), before);
}

TEST_F(VirtualHidTest, PowerMessagesReachTheLoopAndSleepIsAcknowledged) {
    struct Ctx {
        std::vector<natural_t> messages;
        io_connect_t root = 0;
        bool ackedBeforeAllow = true;
    } ctx;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    auto cb = [](void* refcon, io_service_t, natural_t type, void* arg) {
        auto* c = static_cast<Ctx*>(refcon);
        c->messages.push_back(type);
        const long id = reinterpret_cast<long>(arg);
        if (type != kIOMessageSystemHasPoweredOn) {
            c->ackedBeforeAllow = power::acknowledged(id);
            IOAllowPowerChange(c->root, id);
        }
    };
    ctx.root = IORegisterForSystemPower(&ctx, &port, cb, &notifier);
    ASSERT_NE(ctx.root, 0u);
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(port), kCFRunLoopCommonModes);
    const long sleep = power::injectSleep();
    EXPECT_FALSE(power::acknowledged(sleep));
    power::injectWake();
    pump();
    EXPECT_EQ(ctx.messages,
              (std::vector<natural_t>{kIOMessageSystemWillSleep, kIOMessageSystemHasPoweredOn}));
    EXPECT_FALSE(ctx.ackedBeforeAllow);
    EXPECT_TRUE(power::acknowledged(sleep));

    CFRunLoopRemoveSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopCommonModes);
    IODeregisterForSystemPower(&notifier);
    IOServiceClose(ctx.root);
    IONotificationPortDestroy(port);
    power::injectSleep();
    pump();
    EXPECT_EQ(ctx.messages.size(), 2u);

    power::failRegistration(true);
    EXPECT_EQ(IORegisterForSystemPower(&ctx, &port, cb, &notifier), 0u);
    power::resetForTesting();
}

TEST_F(VirtualHidTest, FileEventsWaitForTheLatencyAndArriveTogether) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::setClock(clock);
    struct Ctx {
        std::vector<std::vector<std::string>> batches;
    } ctx;
    FSEventStreamContext context;
    context.info = &ctx;
    auto cb = [](FSEventStreamRef, void* info, std::size_t n, void* paths, const FSEventStreamEventFlags[],
                 const FSEventStreamEventId[]) {
        auto** p = static_cast<char**>(paths);
        static_cast<Ctx*>(info)->batches.emplace_back(p, p + n);
    };
    auto stream = FSEventStreamCreate(kCFAllocatorDefault, cb, &context, {"/Library/Preferences"},
                                      kFSEventStreamEventIdSinceNow, 3.0, kFSEventStreamCreateFlagFileEvents);
    fsevents::injectChange("/Library/Preferences/a.plist");  // not started yet
    FSEventStreamScheduleWithRunLoop(stream, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
    ASSERT_TRUE(FSEventStreamStart(stream));
    fsevents::injectChange("/Library/Preferences/a.plist");
    fsevents::injectChange("/Library/PreferencesOther/b.plist");  // another folder
    fsevents::injectChange("/Library/Preferences/c.plist");
    RunLoop::main()->runFor(2999ms);
    EXPECT_TRUE(ctx.batches.empty());
    RunLoop::main()->runFor(1ms);
    ASSERT_EQ(ctx.batches.size(), 1u);
    EXPECT_EQ(ctx.batches[0],
              (std::vector<std::string>{"/Library/Preferences/a.plist", "/Library/Preferences/c.plist"}));
    fsevents::injectChange("/Library/Preferences/d.plist");
    FSEventStreamStop(stream);
    FSEventStreamInvalidate(stream);
    FSEventStreamRelease(stream);
    RunLoop::main()->runFor(5s);
    EXPECT_EQ(ctx.batches.size(), 1u);
    EXPECT_TRUE(fsevents::streams().empty());
    platform::setClock(nullptr);
}

TEST_F(VirtualHidTest, BluetoothNotificationsArriveOnTheMainLoop) {
    namespace bt = platform::bluetooth;
    bt::resetForTesting();
    auto dev = bt::addPairedDevice("00-11-22-33-44-55", "Remote", false, 0x2F1A, 0xB012);
    auto record = dev->getServiceRecordForUUID(bt::kPnPInformationUUID);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->attribute(bt::kPnPProductIdAttribute), 0xB012);
    std::vector<std::string> events;
    auto connect = bt::registerForConnectNotifications(
        [&](bt::UserNotification*, bt::Device* d) { events.push_back("connect " + d->addressString()); });
    auto disconnect = dev->registerForDisconnectNotification(
        [&](bt::UserNotification*, bt::Device*) { events.push_back("disconnect"); });
    std::thread([] { bt::setConnected("00-11-22-33-44-55", true); }).join();
    EXPECT_TRUE(events.empty());
    pump();
    EXPECT_EQ(events, (std::vector<std::string>{"connect 00-11-22-33-44-55"}));
    bt::setPaired("00-11-22-33-44-55", false);  // unpairing drops the link too
    pump();
    EXPECT_EQ(events.back(), "disconnect");
    EXPECT_TRUE(bt::pairedDevices().empty());
    connect->unregister();
    bt::setPaired("00-11-22-33-44-55", true);
    bt::setConnected("00-11-22-33-44-55", true);
    pump();
    EXPECT_EQ(events.size(), 2u);
    bt::resetForTesting();
}
