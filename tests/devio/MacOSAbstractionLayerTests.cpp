#include <gtest/gtest.h>

#include "MacOSTestSupport.h"

using namespace macos_test;
using devio::MacOSAbstractionLayer;

namespace {

// Forwards to the default implementation and notes the index of every operation called.
class RecordingLayer final : public devio::IMacOSAbstractionLayer {
  public:
    std::vector<int> calls;
    devio::IMacOSAbstractionLayer& d = MacOSAbstractionLayerImpl::g_macOSImpl;

    hid::IOHIDManagerRef IOHIDManagerCreate(hid::CFAllocatorRef a, hid::IOOptionBits o) override {
        return note(0), d.IOHIDManagerCreate(a, o);
    }
    hid::IOReturn IOHIDManagerClose(hid::IOHIDManagerRef m, hid::IOOptionBits o) override {
        return note(1), d.IOHIDManagerClose(m, o);
    }
    hid::CFSetRef IOHIDManagerCopyDevices(hid::IOHIDManagerRef m) override {
        return note(2), d.IOHIDManagerCopyDevices(m);
    }
    void IOHIDManagerSetDeviceMatching(hid::IOHIDManagerRef m, hid::CFDictionaryRef x) override {
        note(3), d.IOHIDManagerSetDeviceMatching(m, x);
    }
    void IOHIDManagerRegisterDeviceMatchingCallback(hid::IOHIDManagerRef m, hid::IOHIDDeviceCallback c,
                                                    void* x) override {
        note(4), d.IOHIDManagerRegisterDeviceMatchingCallback(m, c, x);
    }
    void IOHIDManagerRegisterDeviceRemovalCallback(hid::IOHIDManagerRef m, hid::IOHIDDeviceCallback c,
                                                   void* x) override {
        note(5), d.IOHIDManagerRegisterDeviceRemovalCallback(m, c, x);
    }
    void IOHIDManagerScheduleWithRunLoop(hid::IOHIDManagerRef m, hid::CFRunLoopRef l,
                                         hid::CFStringRef s) override {
        note(6), d.IOHIDManagerScheduleWithRunLoop(m, l, s);
    }
    hid::io_service_t IOHIDDeviceGetService(hid::IOHIDDeviceRef x) override {
        return note(7), d.IOHIDDeviceGetService(x);
    }
    hid::kern_return_t IORegistryEntryGetPath(hid::io_registry_entry_t e, const char* p,
                                              hid::io_string_t b) override {
        return note(8), d.IORegistryEntryGetPath(e, p, b);
    }
    void IOHIDDeviceScheduleWithRunLoop(hid::IOHIDDeviceRef x, hid::CFRunLoopRef l,
                                        hid::CFStringRef s) override {
        note(9), d.IOHIDDeviceScheduleWithRunLoop(x, l, s);
    }
    void IOHIDDeviceUnscheduleFromRunLoop(hid::IOHIDDeviceRef x, hid::CFRunLoopRef l,
                                          hid::CFStringRef s) override {
        note(10), d.IOHIDDeviceUnscheduleFromRunLoop(x, l, s);
    }
    hid::IOReturn IOHIDDeviceClose(hid::IOHIDDeviceRef x, hid::IOOptionBits o) override {
        return note(11), d.IOHIDDeviceClose(x, o);
    }
    hid::IOReturn IOHIDDeviceSetReport(hid::IOHIDDeviceRef x, hid::IOHIDReportType t, hid::CFIndex id,
                                       const std::uint8_t* r, hid::CFIndex n) override {
        return note(12), d.IOHIDDeviceSetReport(x, t, id, r, n);
    }
    hid::CFTypeRef IOHIDDeviceGetProperty(hid::IOHIDDeviceRef x, hid::CFStringRef k) override {
        return note(13), d.IOHIDDeviceGetProperty(x, k);
    }
    hid::IOReturn IOHIDDeviceOpen(hid::IOHIDDeviceRef x, hid::IOOptionBits o) override {
        return note(14), d.IOHIDDeviceOpen(x, o);
    }
    void IOHIDDeviceRegisterInputReportCallback(hid::IOHIDDeviceRef x, std::uint8_t* r, hid::CFIndex n,
                                                hid::IOHIDReportCallback c, void* ctx) override {
        note(15), d.IOHIDDeviceRegisterInputReportCallback(x, r, n, c, ctx);
    }
    void CFSetApplyFunction(hid::CFSetRef s, hid::CFSetApplierFunction a, void* ctx) override {
        note(16), d.CFSetApplyFunction(s, a, ctx);
    }
    hid::CFTypeRef CFRetain(hid::CFTypeRef x) override { return note(17), d.CFRetain(x); }
    hid::CFIndex CFGetRetainCount(hid::CFTypeRef x) override { return note(18), d.CFGetRetainCount(x); }
    void CFRelease(hid::CFTypeRef x) override { note(19), d.CFRelease(x); }
    void CFRunLoopStop(hid::CFRunLoopRef l) override { note(20), d.CFRunLoopStop(l); }
    hid::CFTypeID CFGetTypeID(hid::CFTypeRef x) override { return note(21), d.CFGetTypeID(x); }

  private:
    void note(int op) { calls.push_back(op); }
};

class MacOSAbstractionLayerTest : public MacOSTest {
  protected:
    void TearDown() override {
        MacOSAbstractionLayer::SetAbstractionLayerImpl(nullptr);
        MacOSTest::TearDown();
    }
};

}  // namespace

TEST_F(MacOSAbstractionLayerTest, LazyStartCallsTheOperationsInOrder) {
    RecordingLayer recorder;
    MacOSAbstractionLayer::SetAbstractionLayerImpl(&recorder);
    auto bus = devio::MacOSBus::create(devio::cdevio.getimpl());
    Recorder sub;
    ASSERT_TRUE(
        sub.devio::Subscriber<devio::IHardwareBus::PlugUnplug>::subscribe(bus, devio::Delivery::Immediate));
    // create; the releases of the dictionary's numbers and inner dictionaries while it is built;
    // set matching; release of the dictionary; register arrival; register removal; schedule.
    std::vector<int> expected = {0};
    for (int i = 0; i < 7; ++i) expected.push_back(19);
    expected.insert(expected.end(), {3, 19, 4, 5, 6});
    EXPECT_EQ(recorder.calls, expected);
    recorder.calls.clear();
    bus->devices();  // started already: only the first enumeration
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.front(), 2);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), 0), 0);
}

TEST_F(MacOSAbstractionLayerTest, DefaultIsInstalledLazilyAndRestoredByNull) {
    EXPECT_EQ(MacOSAbstractionLayer::activeImpl(), &MacOSAbstractionLayerImpl::g_macOSImpl);
    RecordingLayer recorder;
    MacOSAbstractionLayer::SetAbstractionLayerImpl(&recorder);
    EXPECT_EQ(MacOSAbstractionLayer::activeImpl(), &recorder);
    MacOSAbstractionLayer::SetAbstractionLayerImpl(nullptr);
    EXPECT_EQ(MacOSAbstractionLayer::activeImpl(), &MacOSAbstractionLayerImpl::g_macOSImpl);
    EXPECT_TRUE(recorder.calls.empty());
}
