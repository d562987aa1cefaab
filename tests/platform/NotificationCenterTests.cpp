#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;
using platform::Value;

TEST(NotificationCenterTest, ObserversMatchByNameAndOptionalSender) {
    int senderA = 0, senderB = 0;
    struct Case {
        const char* observedName;
        const void* observedObject;
        const char* postedName;
        const void* postedObject;
        bool delivered;
    };
    const Case cases[] = {
        {"DFUWillStart", nullptr, "DFUWillStart", &senderA, true},
        {"DFUWillStart", nullptr, "DFUWillStart", nullptr, true},
        {"DFUWillStart", &senderA, "DFUWillStart", &senderA, true},
        {"DFUWillStart", &senderA, "DFUWillStart", &senderB, false},
        {"DFUWillStart", &senderA, "DFUWillStart", nullptr, false},
        {"DFUWillStart", nullptr, "DFUDidEnd", nullptr, false},
        {"", nullptr, "DFUDidEnd", &senderB, true},
        {"", &senderB, "DFUDidEnd", &senderA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.observedName) + " -> " + c.postedName);
        NotificationCenter center;
        int calls = 0;
        center.addObserver(nullptr, c.observedName, c.observedObject, [&](const Notification&) { ++calls; });
        center.post(c.postedName, c.postedObject);
        EXPECT_EQ(calls, c.delivered ? 1 : 0);
    }
}

TEST(NotificationCenterTest, DeliveryIsSynchronousOnThePostingThreadWithObjectAndUserInfo) {
    NotificationCenter center;
    int device = 0;
    std::vector<std::pair<std::thread::id, Notification>> seen;
    center.addObserver(nullptr, "kHighlightTemporarySelection", nullptr,
                       [&](const Notification& n) { seen.emplace_back(std::this_thread::get_id(), n); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        Notification n;
        n.name = "kHighlightTemporarySelection";
        n.object = &device;
        n.objectValue = Value(3);
        n.userInfo = Value(Value::Dictionary{{"k", Value("v")}});
        center.post(n);
        EXPECT_EQ(seen.size(), 1u);  // delivered before post returned
    });
    t.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, poster);
    EXPECT_EQ(seen[0].second.object, &device);
    EXPECT_EQ(seen[0].second.objectValue, Value(3));
    EXPECT_EQ(seen[0].second.userInfo.find("k")->string(), "v");
}

TEST(NotificationCenterTest, ObserverRemovedInsideADeliveryIsNotCalledAgain) {
    NotificationCenter center;
    std::vector<std::string> calls;
    ObserverToken later, self;
    center.addObserver(nullptr, "n", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(later);  // not yet called in this post
    });
    self = center.addObserver(nullptr, "n", nullptr, [&](const Notification&) {
        calls.push_back("self");
        center.removeObserver(self);
    });
    later = center.addObserver(nullptr, "n", nullptr, [&](const Notification&) { calls.push_back("later"); });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenterTest, RemovingAnObserverByIdentityEndsItsRegistrations) {
    NotificationCenter center;
    int owner = 0, other = 0;
    int calls = 0;
    center.addObserver(&owner, "a", nullptr, [&](const Notification&) { ++calls; });
    center.addObserver(&owner, "b", nullptr, [&](const Notification&) { ++calls; });
    center.addObserver(&other, "a", nullptr, [&](const Notification&) { calls += 100; });
    center.removeObserver(&owner, "b");
    center.post("b");
    EXPECT_EQ(calls, 0);
    center.removeObserver(&owner);
    center.post("a");
    EXPECT_EQ(calls, 100);
}

TEST(NotificationCenterTest, ObserverWithARunLoopIsCalledOnThatLoop) {
    platform::RunLoop::main()->resetForTesting();
    NotificationCenter center;
    std::vector<bool> onMain;
    center.addObserver(
        nullptr, "kColoredBGViewClearHighLighting", nullptr,
        [&](const Notification&) { onMain.push_back(platform::RunLoop::isMainThread()); },
        platform::RunLoop::main());
    std::thread([&] { center.post("kColoredBGViewClearHighLighting"); }).join();
    EXPECT_TRUE(onMain.empty());
    platform::RunLoop::main()->runOnce();
    center.post("kColoredBGViewClearHighLighting");  // already on the loop: at once
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}
