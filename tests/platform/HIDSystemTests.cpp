// The HID system's registry entry and its idle time on the platform clock.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/hid/HIDSystem.h"
#include "support/VirtualClockTest.h"

namespace hid = platform::hid;
using namespace std::chrono_literals;

class HIDSystemTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        hid::hidsystem::resetForTesting();
    }
    void TearDown() override {
        hid::hidsystem::resetForTesting();
        VirtualClockTest::TearDown();
    }
    static std::uint64_t idleFromEntry() {
        hid::mach_port_t port = 0;
        EXPECT_EQ(hid::IOMasterPort(hid::MACH_PORT_NULL, &port), hid::KERN_SUCCESS);
        hid::io_iterator_t it = 0;
        EXPECT_EQ(hid::IOServiceGetMatchingServices(port, hid::kIOHIDSystemClass, &it), hid::KERN_SUCCESS);
        const hid::io_object_t service = hid::IOIteratorNext(it);
        EXPECT_NE(service, 0u);
        EXPECT_EQ(hid::IOIteratorNext(it), 0u);  // one HID system
        platform::Value properties;
        EXPECT_EQ(hid::IORegistryEntryCreateCFProperties(service, &properties), hid::KERN_SUCCESS);
        hid::IOObjectRelease(service);
        hid::IOObjectRelease(it);
        const platform::Value* idle = properties.find(hid::kIOHIDIdleTimeKey);
        if (!idle || !idle->isData() || idle->data().size() != 8) return ~0ull;
        std::uint64_t ns;
        std::memcpy(&ns, idle->data().data(), 8);
        return ns;
    }
};

TEST_F(HIDSystemTest, IdleTimeGrowsWithTheClockAndRestartsAtUserInput) {
    hid::hidsystem::noteUserActivity();
    EXPECT_EQ(idleFromEntry(), 0u);
    clock_->advance(1500ms);
    EXPECT_EQ(idleFromEntry(), 1'500'000'000u);
    hid::hidsystem::noteUserActivity();
    clock_->advance(2ms);
    EXPECT_EQ(idleFromEntry(), 2'000'000u);
    hid::hidsystem::setIdleTime(10min);
    EXPECT_EQ(idleFromEntry(), 600'000'000'000u);
}

TEST_F(HIDSystemTest, EachStepFailsWhenToldAndOtherClassesHaveNoService) {
    hid::mach_port_t port = 0;
    hid::io_iterator_t it = 0;
    hid::hidsystem::setFailure(hid::hidsystem::Failure::MasterPort);
    EXPECT_NE(hid::IOMasterPort(hid::MACH_PORT_NULL, &port), hid::KERN_SUCCESS);
    hid::hidsystem::setFailure(hid::hidsystem::Failure::None);
    ASSERT_EQ(hid::IOMasterPort(hid::MACH_PORT_NULL, &port), hid::KERN_SUCCESS);
    EXPECT_NE(hid::IOServiceGetMatchingServices(port, "IOUSBDevice", &it), hid::KERN_SUCCESS);
    hid::hidsystem::setFailure(hid::hidsystem::Failure::NoMatchingServices);
    EXPECT_NE(hid::IOServiceGetMatchingServices(port, hid::kIOHIDSystemClass, &it), hid::KERN_SUCCESS);
    hid::hidsystem::setFailure(hid::hidsystem::Failure::EmptyIterator);
    ASSERT_EQ(hid::IOServiceGetMatchingServices(port, hid::kIOHIDSystemClass, &it), hid::KERN_SUCCESS);
    EXPECT_EQ(hid::IOIteratorNext(it), 0u);
    hid::IOObjectRelease(it);
    hid::hidsystem::setFailure(hid::hidsystem::Failure::None);
    ASSERT_EQ(hid::IOServiceGetMatchingServices(port, hid::kIOHIDSystemClass, &it), hid::KERN_SUCCESS);
    const auto service = hid::IOIteratorNext(it);
    hid::hidsystem::setFailure(hid::hidsystem::Failure::Properties);
    platform::Value properties;
    EXPECT_NE(hid::IORegistryEntryCreateCFProperties(service, &properties), hid::KERN_SUCCESS);
    EXPECT_NE(hid::IORegistryEntryCreateCFProperties(12345, &properties), hid::KERN_SUCCESS);
}
