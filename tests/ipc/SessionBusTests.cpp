// Tests on a real session bus: the one scripts/test runs them on (dbus-run-session), or a private
// one when started without a bus.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "IpcTestSupport.h"
#include "RawBusMessages.h"
#include "platform/core/Application.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/core/VirtualTime.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/ReopenRequests.h"
#include "support/BuildPaths.h"
#include "support/PrivateSessionBus.h"

using platform::DistributedNotification;
using platform::DistributedNotificationCenter;
using platform::NotificationValue;
using platform::RunLoop;
using platform::UserInfo;
using Behavior = DistributedNotificationCenter::SuspensionBehavior;

class SessionBusTest : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            bus_.emplace();
            if (bus_->address().empty()) GTEST_SKIP() << "no session bus and no dbus-daemon to start one";
        }
    }
    std::optional<PrivateSessionBus> bus_;
    int owner_ = 0;
};

TEST_F(SessionBusTest, TwoCentresExchangeTypedValuesAndThePosterGetsItsOwnPostOnce) {
    DistributedNotificationCenter a, b;
    ASSERT_TRUE(a.isConnectedToBus());
    ASSERT_TRUE(b.isConnectedToBus());
    Received atA, atB;
    a.addObserver(&owner_, atA.handler(), name("n"));
    b.addObserver(&owner_, atB.handler(), name("n"), std::nullopt, Behavior::DeliverImmediately);
    const UserInfo info{
        {"u", std::uint32_t{0x4C2E1}}, {"i", std::int32_t{-3}}, {"t", "text"}, {"d", UserInfo{{"b", true}}}};
    ASSERT_TRUE(a.post(name("n"), "obj", info, true));
    ASSERT_TRUE(runUntil([&] { return atA.list.size() == 1 && atB.list.size() == 1; }));
    const DistributedNotification expected{name("n"), "obj", info, true};
    EXPECT_EQ(atB.list[0], expected);
    EXPECT_EQ(atA.list[0], expected);
    // The bus sends a its own post back before b's later marker; once the marker is in, an echo
    // that was delivered again would have shown.
    Received marker;
    a.addObserver(&owner_, marker.handler(), name("marker"));
    b.post(name("marker"));
    ASSERT_TRUE(runUntil([&] { return !marker.list.empty(); }));
    EXPECT_EQ(atA.list.size(), 1u);
}

TEST_F(SessionBusTest, ANotificationPostedByAnotherProcessArrivesOnTheMainLoopWithEveryTypedValue) {
    DistributedNotificationCenter center;
    ASSERT_TRUE(center.isConnectedToBus());
    Received ready, pong;
    center.addObserver(&owner_, ready.handler(), name("peer.ready"));
    center.addObserver(&owner_, pong.handler(), name("peer.pong"));
    bool pongOnMain = false;
    center.addObserver(
        &owner_, [&](const DistributedNotification&) { pongOnMain = RunLoop::isMainThread(); },
        name("peer.pong"));

    platform::Process peer(build_paths::program("ipc_test_peer"), {name("peer")});
    ASSERT_TRUE(peer.launch()) << peer.error();
    ASSERT_TRUE(runUntil([&] { return !ready.list.empty(); })) << "peer never became ready";

    const UserInfo sent{
        {"message_id", std::uint32_t{4000000000u}},
        {"ipc_result", std::int32_t{-5}},
        {"size", std::uint64_t{1ull << 40}},
        {"offset", std::int64_t{-(1ll << 40)}},
        {"success?", true},
        {"product_name", "Velmora Presenter ✓"},
        {"nested", UserInfo{{"kOnBoardingClosedKey", std::int32_t{2}}, {"InstallerStartedOnboarding", true}}},
    };
    ASSERT_TRUE(center.post(name("peer.ping"), "VornPresentation Uninstaller.app", sent, true));
    ASSERT_TRUE(runUntil([&] { return !pong.list.empty(); })) << "no answer from the peer";

    const UserInfo& got = pong.list[0].userInfo;
    EXPECT_EQ(got.at("echo"), NotificationValue(sent));
    EXPECT_EQ(got.at("object").text(), "VornPresentation Uninstaller.app");
    EXPECT_EQ(got.at("pid").integerValue(), peer.processIdentifier());
    EXPECT_EQ(got.at("max_u32").type(), NotificationValue::Type::UInt32);
    EXPECT_EQ(got.at("max_u32").unsignedValue(), 4294967295u);
    EXPECT_EQ(got.at("min_i64"), NotificationValue(std::int64_t{INT64_MIN}));
    EXPECT_TRUE(pong.list[0].deliverImmediately);
    EXPECT_TRUE(pongOnMain);
    auto end = peer.waitFor(std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (platform::ProcessTermination{platform::ProcessTermination::Reason::Exit, 0}));
}

TEST_F(SessionBusTest, MalformedAndOversizedNotificationsFromTheBusAreDroppedAndLogged) {
    DistributedNotificationCenter center;
    ASSERT_TRUE(center.isConnectedToBus());
    Received got;
    center.addObserver(&owner_, got.handler(), name("big"));
    center.addObserver(&owner_, got.handler(), name("good"));

    // A raw bus client, as any program of the user could be.
    RawBusConnection connectionOfAnother;
    DBusConnection* raw = connectionOfAnother.get();
    ASSERT_NE(raw, nullptr);
    auto sendRaw = [&](DBusMessage* m) {
        dbus_connection_send(raw, m, nullptr);
        dbus_message_unref(m);
    };
    // Wrong arguments.
    sendRaw(handBuilt([](DBusMessageIter* it) {
        const char* text = "x";
        dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
    }));
    // Well formed but far over the size limit (the encoder would refuse it, so build it past it).
    std::vector<RawEntry> parts;
    for (int i = 0; i < 4; ++i)
        parts.push_back(
            rawText("part" + std::to_string(i), std::string(platform::kMaxNotificationBytes / 3, 'x')));
    sendRaw(rawNotification(name("big").c_str(), parts));
    // Then a good one, which must still arrive.
    sendRaw(platform::encodeBusNotification({name("good"), std::nullopt, {{"v", std::int32_t{1}}}, true},
                                            nullptr));
    dbus_connection_flush(raw);

    ASSERT_TRUE(runUntil([&] { return !got.list.empty(); }));
    EXPECT_EQ(got.list.size(), 1u);
    EXPECT_EQ(got.list[0].name, name("good"));
    EXPECT_EQ(log_.count("dropped: "), 2u);
    EXPECT_EQ(log_.count("dropped: malformed notification: arguments \"s\""), 1u);
    EXPECT_EQ(log_.count("refused: notification larger than"), 1u);
}

// Posts made on a thread inside a send batch reach the bus only when its outermost batch ends, in
// their order; the poster's own observers get them as usual meanwhile, and posts of other threads
// are not held.
TEST_F(SessionBusTest, PostsOfASendBatchGoOutTogetherWhenTheOutermostBatchEnds) {
    DistributedNotificationCenter a, b, c;
    ASSERT_TRUE(a.isConnectedToBus() && b.isConnectedToBus() && c.isConnectedToBus());
    Received atA, atC, markerAtC;
    a.addObserver(&owner_, atA.handler(), name("n"));
    c.addObserver(&owner_, atC.handler(), name("n"));
    c.addObserver(&owner_, markerAtC.handler(), name("marker"));
    {
        DistributedNotificationCenter::SendBatch batch;
        {
            DistributedNotificationCenter::SendBatch nested;
            ASSERT_TRUE(a.post(name("n"), "1"));
        }
        ASSERT_TRUE(a.post(name("n"), "2"));
        std::thread([&] { b.post(name("marker")); }).join();
        ASSERT_TRUE(runUntil([&] { return !markerAtC.list.empty() && atA.list.size() == 2; }));
        EXPECT_TRUE(atC.list.empty());
    }
    ASSERT_TRUE(runUntil([&] { return atC.list.size() == 2; }));
    EXPECT_EQ(atC.list[0].object, "1");
    EXPECT_EQ(atC.list[1].object, "2");
}

// A flood of bad notifications writes the first of each kind, not one line each; the good one after
// them still arrives.
TEST_F(SessionBusTest, AFloodOfBadNotificationsLogsTheFirstOfEachKindOnly) {
    DistributedNotificationCenter center;
    ASSERT_TRUE(center.isConnectedToBus());
    Received got;
    center.addObserver(&owner_, got.handler(), name("good"));
    RawBusConnection connectionOfAnother;
    DBusConnection* raw = connectionOfAnother.get();
    ASSERT_NE(raw, nullptr);
    auto sendRaw = [&](DBusMessage* m) {
        dbus_connection_send(raw, m, nullptr);
        dbus_message_unref(m);
    };
    constexpr int kFlood = 2000;
    for (int i = 0; i < kFlood; ++i) {
        sendRaw(handBuilt([](DBusMessageIter* it) {
            const char* text = "x";
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
        }));
        sendRaw(rawNotification(name("bad" + std::to_string(i)).c_str(),
                                {rawText("k", "v"), rawText("k", "twice")}));
    }
    sendRaw(platform::encodeBusNotification({name("good"), std::nullopt, {}, true}, nullptr));
    dbus_connection_flush(raw);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !got.list.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(log_.count("dropped: malformed notification"), 1u);
    EXPECT_EQ(log_.count("refused: user info key \"k\" appears twice"), 1u);
    EXPECT_EQ(log_.count("dropped: "), 2u);
}

// Another program of the user posts faster than the main loop delivers: beyond what may wait, its
// notifications are dropped (one log line), those that wait are delivered in their order, and a later
// one still arrives.
TEST_F(SessionBusTest, AFloodBeyondWhatMayWaitIsDroppedAndALaterNotificationStillArrives) {
    DistributedNotificationCenter center;
    ASSERT_TRUE(center.isConnectedToBus());
    Received flood, after;
    center.addObserver(&owner_, flood.handler(), name("flood"));
    center.addObserver(&owner_, after.handler(), name("after"));
    RawBusConnection connectionOfAnother;
    DBusConnection* raw = connectionOfAnother.get();
    ASSERT_NE(raw, nullptr);
    auto sendRaw = [&](const DistributedNotification& n) {
        DBusMessage* m = platform::encodeBusNotification(n, nullptr);
        dbus_connection_send(raw, m, nullptr);
        dbus_message_unref(m);
        dbus_connection_flush(raw);
    };
    const std::size_t waiting = DistributedNotificationCenter::kMaxWaitingFromBus;
    for (std::uint32_t i = 0; i < waiting + 200; ++i)
        sendRaw({name("flood"), std::nullopt, {{"i", i}}, true});
    // The main loop does not run yet: the bus thread drops what is beyond the limit.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log_.count("too many wait for delivery") == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(log_.count("too many wait for delivery"), 1u);
    // Once those that waited are delivered, what is left of the flood cannot fill the queue again.
    ASSERT_TRUE(
        RunLoop::main()->runUntil([&] { return flood.list.size() >= waiting; }, std::chrono::seconds(30)));
    sendRaw({name("after"), std::nullopt, {}, true});
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !after.list.empty(); }, std::chrono::seconds(30)));
    ASSERT_GE(flood.list.size(), waiting);
    EXPECT_LT(flood.list.size(), waiting + 200);
    for (std::uint32_t i = 0; i < waiting; ++i)
        EXPECT_EQ(flood.list[i].userInfo.at("i"), NotificationValue(i));
    EXPECT_EQ(log_.count("too many wait for delivery"), 1u);
}

TEST_F(SessionBusTest, ABusOfAnotherUserIsRefusedAndTheCentreStaysInsideTheProcess) {
    DistributedNotificationCenter::setExpectedBusOwnerForTesting(::getuid() + 1);
    DistributedNotificationCenter center;
    DistributedNotificationCenter::setExpectedBusOwnerForTesting(std::nullopt);
    EXPECT_FALSE(center.isConnectedToBus());
    EXPECT_EQ(log_.count("not to this user"), 1u);
    Received got;
    center.addObserver(&owner_, got.handler(), name("n"));
    center.post(name("n"));
    RunLoop::main()->runOnce();
    EXPECT_EQ(got.list.size(), 1u);
}

TEST_F(SessionBusTest, AReopenRequestFromAnotherStartReachesTheRunningCopysDelegateWithItsWindowState) {
    DistributedNotificationCenter running, second;
    ASSERT_TRUE(running.isConnectedToBus());
    ASSERT_TRUE(second.isConnectedToBus());
    struct Delegate : platform::ApplicationDelegate {
        std::vector<bool> reopens;
        bool applicationShouldHandleReopen(bool visible) override {
            reopens.push_back(visible);
            return false;
        }
    } delegate;
    auto& app = platform::Application::shared();
    app.setDelegate(&delegate);
    bool visible = false;
    {
        platform::ReopenRequests answering(running, name("app"), [&] { return visible; });
        // Another application's request is not this one's.
        ASSERT_TRUE(platform::ReopenRequests::request(second, name("other")));
        ASSERT_TRUE(platform::ReopenRequests::request(second, name("app")));
        EXPECT_TRUE(runUntil([&] { return !delegate.reopens.empty(); }));
        visible = true;
        ASSERT_TRUE(platform::ReopenRequests::request(second, name("app")));
        EXPECT_TRUE(runUntil([&] { return delegate.reopens.size() >= 2; }));
    }
    app.setDelegate(nullptr);
    EXPECT_EQ(delegate.reopens, (std::vector<bool>{false, true}));
}

// On virtual time the clock waits for the bus to hand a post on, as it waits for the main loop: another
// process (here a second centre) has it before a time-out on the clock, however long a busy machine
// keeps the bus daemon from running.
TEST_F(SessionBusTest, OnVirtualTimeTheClockWaitsUntilTheBusHasHandedAPostOn) {
    using namespace std::chrono_literals;
    PrivateSessionBus bus;  // its own, whose daemon the test may stop for a while
    ASSERT_FALSE(bus.address().empty());
    struct WholeProgramOnVirtualTime {
        WholeProgramOnVirtualTime() {
            platform::setClock(std::make_shared<platform::VirtualClock>());
            platform::setMainLoopAdvancesVirtualTimeWhenIdle(1ms);
        }
        ~WholeProgramOnVirtualTime() {
            platform::setMainLoopAdvancesVirtualTimeWhenIdle(0ms);
            platform::setClock(nullptr);
        }
    } virtualTime;
    DistributedNotificationCenter poster(bus.address()), listener(bus.address());
    ASSERT_TRUE(poster.isConnectedToBus() && listener.isConnectedToBus());
    std::vector<std::string> order;
    listener.addObserver(
        &owner_, [&](const DistributedNotification&) { order.push_back("delivered"); }, name("n"));
    auto loop = RunLoop::main();
    loop->addTimer(2s, [&] {
        order.push_back("time-out");
        loop->stop();
    });
    const pid_t daemon = bus.processIdentifier();
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    EXPECT_TRUE(poster.post(name("n")));
    std::thread resume([daemon] {
        std::this_thread::sleep_for(20ms);  // many times the loop's settle time
        ::kill(daemon, SIGCONT);
    });
    loop->run();
    resume.join();
    EXPECT_EQ(order, (std::vector<std::string>{"delivered", "time-out"}));
}
