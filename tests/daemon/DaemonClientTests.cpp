// The client of the daemon API's server: protocol and version checks, the 2 s retries on the virtual
// clock, disconnection, and the device notifications it passes on while connected.
#include <gtest/gtest.h>

#include "Devices/ZRDaemonAccessProtocol.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "Settings/ZRSettingsManager.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/VendedObject.h"
#include "support/VirtualClockTest.h"

namespace {

// Client and stand-in daemon meet inside this process only, whatever bus the tests run on.
constexpr const char* kNoClientBus = "unix:path=/nonexistent/velmora-client-test-bus";

struct RecordingClientDelegate : ZRUIDaemonInterfaceDelegate {
    std::vector<std::string> calls;
    void proxyDidConnect(const std::shared_ptr<ZRDaemonProxy>&) override { calls.push_back("connect"); }
    void proxyWasDisconnected() override { calls.push_back("disconnected"); }
    void proxyCouldNotConnectWithError(const ZRDaemonInterfaceError& e) override {
        calls.push_back("error " + e.domain + std::to_string(e.code));
    }
    void dataFromDaemon(const platform::UserInfo& info) override {
        auto it = info.find(kZRDaemonNotifKeyType);
        calls.push_back("data " + std::to_string(it == info.end() ? -1 : it->second.integerValue()));
    }
};

}  // namespace

class DaemonClientTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        ZRSettingsManager::setBundleVersionForTesting("1.5.7");
        center_ = std::make_unique<platform::DistributedNotificationCenter>(kNoClientBus);
        ZRUIDaemonInterface::resetForTesting(center_.get(), kNoClientBus);
        client().addDelegate(delegate_);
    }
    void TearDown() override {
        ZRUIDaemonInterface::resetForTesting();
        server_.reset();
        center_.reset();
        ZRSettingsManager::setBundleVersionForTesting(std::nullopt);
        VirtualClockTest::TearDown();
    }
    ZRUIDaemonInterface& client() { return ZRUIDaemonInterface::sharedInstance(); }
    // A stand-in daemon under the server name, with its version and protocol.
    void serve(const std::string& version, const std::string& protocol = kZRDaemonAccessProtocol) {
        server_ = std::make_unique<platform::NamedConnection>(kNoClientBus);
        platform::VendedObject o;
        o.protocols = {protocol};
        o.operations = {{"getDaemonVersion", {}, false, [version](const std::vector<platform::Value>&) {
                             return platform::VendedReply{platform::Value(version), std::nullopt};
                         }}};
        server_->setRootObject(o);
        server_->registerName(kZRDaemonServerName);
    }
    void runFor(double seconds) {
        platform::RunLoop::main()->runFor(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    std::vector<std::string> takeCalls() {
        runFor(0);
        return std::exchange(delegate_->calls, {});
    }

    std::unique_ptr<platform::DistributedNotificationCenter> center_;
    std::unique_ptr<platform::NamedConnection> server_;
    std::shared_ptr<RecordingClientDelegate> delegate_ = std::make_shared<RecordingClientDelegate>();
};

TEST_F(DaemonClientTest, AcceptsTheDaemonWhenMajorAndMinorAgreeAndRefusesOtherVersionsAndProtocols) {
    struct Case {
        const char* daemon;
        const char* protocol;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"1.5.120", kZRDaemonAccessProtocol, {"connect"}},
        {"1.5", kZRDaemonAccessProtocol, {"connect"}},
        {"1.6.7", kZRDaemonAccessProtocol, {"error 2"}},
        {"2.5.7", kZRDaemonAccessProtocol, {"error 2"}},
        {"1.5.7", "DaemonAccessProtocolVersion2", {"error 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon + std::string(" ") + c.protocol);
        ZRUIDaemonInterface::resetForTesting(center_.get(), kNoClientBus);
        client().addDelegate(delegate_);
        serve(c.daemon, c.protocol);
        auto proxy = client().daemonProxy();
        EXPECT_EQ(proxy != nullptr, c.calls[0] == "connect");
        EXPECT_EQ(takeCalls(), c.calls);
        if (!proxy) continue;
        // A second call returns the same proxy without telling anyone.
        EXPECT_EQ(client().daemonProxy(), proxy);
        EXPECT_TRUE(takeCalls().empty());
    }
}

TEST_F(DaemonClientTest, RetriesEveryTwoSecondsAndGivesUpAtTheTwentyThirdRetry) {
    EXPECT_EQ(client().daemonProxy(), nullptr);
    runFor(44);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_DOUBLE_EQ(client().connectionWaitTime(), 44);
    runFor(2);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"error 3"}));
    runFor(10);
    EXPECT_TRUE(takeCalls().empty()) << "no retry after the time-out";
    // The wait time is kept: a later call times out at its first retry.
    EXPECT_EQ(client().daemonProxy(), nullptr);
    runFor(2);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"error 3"}));
}

TEST_F(DaemonClientTest, ARetryFindsADaemonThatStartedLaterAndALostDaemonIsReported) {
    EXPECT_EQ(client().daemonProxy(), nullptr);
    runFor(6);
    serve("1.5.0");
    runFor(2);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"connect"}));
    EXPECT_DOUBLE_EQ(client().connectionWaitTime(), 0);
    EXPECT_TRUE(client().connectionIsValid());
    server_.reset();
    EXPECT_FALSE(client().connectionIsValid());
    EXPECT_EQ(client().daemonProxy(), nullptr);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"disconnected"}));
}

TEST_F(DaemonClientTest, PassesDeviceNotificationsOnOnlyWhileConnected) {
    auto post = [&](std::int32_t code) {
        center_->post(kZRDaemonDeviceNotification, std::nullopt,
                      ZRDaemonNotificationUserInfo(code, 0, "", std::nullopt), true);
    };
    post(ZRDaemonNotifNewDeviceArrived);
    EXPECT_TRUE(takeCalls().empty());
    serve("1.5.0");
    ASSERT_NE(client().daemonProxy(), nullptr);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"connect"}));
    post(ZRDaemonNotifBLEDeviceDiscovered);
    runFor(0);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"data 17"}));
    client().removeDelegate(delegate_);
    post(ZRDaemonNotifBLEDeviceDiscovered);
    EXPECT_TRUE(takeCalls().empty());
}
