#include <thread>

#include "IpcTestSupport.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::DistributedNotification;
using platform::DistributedNotificationCenter;
using platform::RunLoop;
using platform::UserInfo;
using Behavior = DistributedNotificationCenter::SuspensionBehavior;

// The centre without a bus: everything stays inside the process.
class LocalCenterTest : public IpcTest {
  protected:
    DistributedNotificationCenter center_{std::string(kNoBus)};
    Received received_;
    int owner_ = 0;
};

TEST_F(LocalCenterTest, WithoutABusTheCentreWorksInsideTheProcessAfterOneWarning) {
    EXPECT_FALSE(center_.isConnectedToBus());
    EXPECT_EQ(log_.count("no session bus reachable"), 1u);
    center_.addObserver(&owner_, received_.handler(), "n");
    EXPECT_TRUE(center_.post("n", std::nullopt, {{"k", std::uint32_t{5}}}));
    EXPECT_TRUE(center_.post("n"));
    RunLoop::main()->runOnce();
    ASSERT_EQ(received_.list.size(), 2u);
    EXPECT_EQ(received_.list[0].userInfo.at("k"), platform::NotificationValue(std::uint32_t{5}));
    EXPECT_EQ(log_.count("no session bus reachable"), 1u);
}

TEST_F(LocalCenterTest, AddressesThatAreNoLocalSocketAreNotTried) {
    for (const char* address : {"tcp:host=localhost,port=1", "autolaunch:", "unixexec:path=/bin/true",
                                "unix:path=/x;tcp:host=a,port=1"}) {
        LogCapture log;
        DistributedNotificationCenter other{std::string(address)};
        EXPECT_FALSE(other.isConnectedToBus());
        EXPECT_EQ(log.count("is not a local socket"), 1u) << address;
    }
}

TEST_F(LocalCenterTest, OwnPostsArriveOnTheMainLoopOnlyAfterThePostingHandlerReturned) {
    std::vector<std::string> order;
    center_.addObserver(
        &owner_,
        [&](const DistributedNotification& n) {
            order.push_back("begin " + n.name);
            if (n.name == "first") center_.post("second");
            order.push_back("end " + n.name);
        },
        std::nullopt);
    center_.post("first");
    EXPECT_TRUE(order.empty());  // never inside post()
    RunLoop::main()->runUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order, (std::vector<std::string>{"begin first", "end first", "begin second", "end second"}));
}

TEST_F(LocalCenterTest, ObserversAreMatchedByNameAndObject) {
    struct Case {
        std::optional<std::string> name, object;
        std::vector<std::string> expected;  // "<name>/<object>" of the posts below
    } cases[] = {
        {std::nullopt, std::nullopt, {"a/-", "a/x", "b/x", "a/y"}},
        {"a", std::nullopt, {"a/-", "a/x", "a/y"}},
        {"a", "x", {"a/x"}},
        {std::nullopt, "x", {"a/x", "b/x"}},
        {"c", std::nullopt, {}},
    };
    std::vector<std::vector<std::string>> got(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        center_.addObserver(
            &got[i],
            [&got, i](const DistributedNotification& n) {
                got[i].push_back(n.name + "/" + n.object.value_or("-"));
            },
            cases[i].name, cases[i].object);
    center_.post("a");
    center_.post("a", "x");
    center_.post("b", "x");
    center_.post("a", "y");
    RunLoop::main()->runOnce();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].expected) << i;
}

TEST_F(LocalCenterTest, AnObserverRemovedDuringADeliveryIsNotCalledAgain) {
    int first = 0, second = 0, calls = 0;
    std::vector<const void*> calledOwners;
    center_.addObserver(
        &first,
        [&](const DistributedNotification&) {
            calledOwners.push_back(&first);
            center_.removeObserver(&second);
            center_.removeObserver(&first, "n");  // itself, by name
        },
        "n");
    center_.addObserver(
        &second, [&](const DistributedNotification&) { calledOwners.push_back(&second); }, "n");
    center_.addObserver(
        &owner_, [&](const DistributedNotification&) { ++calls; }, "n");
    center_.post("n");
    center_.post("n");
    RunLoop::main()->runOnce();
    EXPECT_EQ(calledOwners, (std::vector<const void*>{&first}));
    EXPECT_EQ(calls, 2);
}

TEST_F(LocalCenterTest, RemovalByNameKeepsTheOwnersOtherRegistrations) {
    center_.addObserver(&owner_, received_.handler(), "a");
    center_.addObserver(&owner_, received_.handler(), "b", "only");
    center_.addObserver(&owner_, received_.handler(), "b", "other");
    center_.removeObserver(&owner_, "a");
    center_.removeObserver(&owner_, "b", "only");
    for (const char* n : {"a", "b"}) {
        center_.post(n, "only");
        center_.post(n, "other");
    }
    RunLoop::main()->runOnce();
    ASSERT_EQ(received_.list.size(), 1u);
    EXPECT_EQ(received_.list[0].object, "other");
    center_.removeObserver(&owner_);
    center_.post("b", "other");
    RunLoop::main()->runOnce();
    EXPECT_EQ(received_.list.size(), 1u);
}

TEST_F(LocalCenterTest, WhileSuspendedOnlyImmediateDeliveryGetsThroughAndTheRestIsCoalesced) {
    Received immediate, coalesced;
    center_.addObserver(&owner_, immediate.handler(), std::nullopt, std::nullopt,
                        Behavior::DeliverImmediately);
    center_.addObserver(&owner_, coalesced.handler(), std::nullopt, std::nullopt, Behavior::Coalesce);
    center_.setSuspended(true);
    EXPECT_TRUE(center_.isSuspended());
    center_.post("progress", std::nullopt, {{"percent", std::int32_t{10}}});
    center_.post("other", "x");
    center_.post("progress", std::nullopt, {{"percent", std::int32_t{20}}});
    center_.post("urgent", std::nullopt, {}, true);
    RunLoop::main()->runOnce();
    EXPECT_EQ(immediate.list.size(), 4u);
    ASSERT_EQ(coalesced.list.size(), 1u);
    EXPECT_EQ(coalesced.list[0].name, "urgent");

    center_.setSuspended(false);
    EXPECT_EQ(coalesced.list.size(), 1u);  // released on the main loop, not inside the call
    RunLoop::main()->runOnce();
    ASSERT_EQ(coalesced.list.size(), 3u);
    EXPECT_EQ(coalesced.list[1].name, "other");
    EXPECT_EQ(coalesced.list[2].name, "progress");
    EXPECT_EQ(coalesced.list[2].userInfo.at("percent").integerValue(), 20);
    EXPECT_EQ(immediate.list.size(), 4u);  // nothing twice
}

TEST_F(LocalCenterTest, PostsFromAWorkerThreadAreDeliveredOnTheMainThreadInOrder) {
    std::vector<std::int64_t> values;
    bool allOnMain = true;
    center_.addObserver(
        &owner_,
        [&](const DistributedNotification& n) {
            values.push_back(n.userInfo.at("i").integerValue());
            allOnMain = allOnMain && RunLoop::isMainThread();
        },
        "step");
    std::thread worker([&] {
        for (std::int32_t i = 0; i < 50; ++i) center_.post("step", std::nullopt, {{"i", i}}, true);
    });
    worker.join();
    RunLoop::main()->runOnce();
    ASSERT_EQ(values.size(), 50u);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<std::int64_t>(i));
    EXPECT_TRUE(allOnMain);
}

TEST_F(LocalCenterTest, RefusedPostsAreLoggedAndReachNobodyWhileTheRecorderSeesAcceptedOnes) {
    std::vector<std::string> recorded;
    center_.setPostRecorder([&](const DistributedNotification& n) { recorded.push_back(n.name); });
    center_.addObserver(&owner_, received_.handler(), std::nullopt);
    EXPECT_FALSE(
        center_.post("big", std::nullopt, {{"k", std::string(platform::kMaxNotificationBytes, 'x')}}));
    EXPECT_FALSE(center_.post(""));
    EXPECT_TRUE(center_.post("fine"));
    RunLoop::main()->runOnce();
    EXPECT_EQ(recorded, (std::vector<std::string>{"fine"}));
    ASSERT_EQ(received_.list.size(), 1u);
    EXPECT_EQ(log_.count("not posted"), 2u);
}

TEST_F(LocalCenterTest, DeliveriesQueuedForADestroyedCentreAreDropped) {
    bool called = false;
    {
        DistributedNotificationCenter shortLived{std::string(kNoBus)};
        shortLived.addObserver(
            &owner_, [&](const DistributedNotification&) { called = true; }, std::nullopt);
        shortLived.post("n");
    }
    RunLoop::main()->runOnce();
    EXPECT_FALSE(called);
}
