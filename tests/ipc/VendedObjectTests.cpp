// Objects served under a name: inside the process and, over a session bus of this user, to calls
// from other connections, with every argument checked before the object sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "IpcTestSupport.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/VendedObject.h"
#include "support/PrivateSessionBus.h"

using platform::Value;
using platform::VendedArgument;
using platform::VendedArgumentKind;
using platform::VendedReply;

namespace {

// An object with an echo of one dictionary, a sum of two numbers and a one-way counter.
platform::VendedObject echoObject(int* oneWayCalls) {
    platform::VendedObject o;
    o.protocols = {"EchoProtocol"};
    o.operations = {
        {"echo",
         {VendedArgumentKind::Dictionary},
         false,
         [](const std::vector<Value>& a) {
             return VendedReply{a[0], std::nullopt};
         }},
        {"add",
         {VendedArgumentKind::UInt32, VendedArgumentKind::Double},
         false,
         [](const std::vector<Value>& a) {
             if (!std::isfinite(a[1].real())) return VendedReply::failure("not a number");
             return VendedReply{Value(static_cast<double>(a[0].integer()) + a[1].real()), std::nullopt};
         }},
        {"ping",
         {},
         true,
         [oneWayCalls](const std::vector<Value>&) {
             ++*oneWayCalls;
             return VendedReply{};
         }},
    };
    return o;
}

const Value::Dictionary kEveryKind{
    {"bool", Value(true)},
    {"int", Value(-(1LL << 40))},
    {"real", Value(2.5)},
    {"text", Value("Präsentation ✓")},
    {"data", Value(Value::Data{0, 1, 0xFF})},
    {"array", Value(Value::Array{Value(1), Value("two"), Value(Value::Array{})})},
    {"dict", Value(Value::Dictionary{{"nested", Value(Value::Dictionary{{"deep", Value(false)}})}})},
};

}  // namespace

class VendedObjectTest : public IpcTest {
  protected:
    std::string vendedName() const { return "com.velmora.test-{" + name("vended") + "}"; }
    int oneWay_ = 0;
};

TEST_F(VendedObjectTest, BusNamesKeepOnlyTheCharactersBusNamesAllow) {
    EXPECT_EQ(platform::busNameForVendedName("com.velmora.presenter.daemon-{B77A5070-E6EF}"),
              "com.velmora.presenter.daemon-_B77A5070-E6EF_");
    EXPECT_EQ(platform::busNameForVendedName("a.1b..c"), "a._1b._.c");
    EXPECT_EQ(platform::busNameForVendedName("plain"), "vended.plain");
}

TEST_F(VendedObjectTest, InThisProcessCallsAreCheckedAndTheObjectIsReachedDirectly) {
    platform::NamedConnection connection(kNoBus);
    connection.setRootObject(echoObject(&oneWay_));
    EXPECT_FALSE(connection.registerName(vendedName())) << "no bus: served in this process only";
    EXPECT_FALSE(connection.isOnBus());
    platform::NamedConnection second(kNoBus);
    EXPECT_FALSE(second.registerName(vendedName()));

    auto proxy = platform::VendedProxy::rootProxyForName(vendedName(), kNoBus);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->isLocal());
    EXPECT_TRUE(proxy->conformsToProtocol("EchoProtocol"));
    EXPECT_FALSE(proxy->conformsToProtocol("OtherProtocol"));
    EXPECT_EQ(proxy->call("echo", {{VendedArgumentKind::Dictionary, Value(kEveryKind)}}).value,
              Value(kEveryKind));
    EXPECT_EQ(
        proxy->call("add", {{VendedArgumentKind::UInt32, Value(2)}, {VendedArgumentKind::Double, Value(0.5)}})
            .value,
        Value(2.5));
    EXPECT_TRUE(proxy->callOneWay("ping", {}));
    EXPECT_EQ(oneWay_, 1);

    struct Bad {
        const char* what;
        const char* operation;
        std::vector<VendedArgument> arguments;
    };
    const Bad bad[] = {
        {"unknown operation", "format", {}},
        {"too few", "add", {{VendedArgumentKind::UInt32, Value(2)}}},
        {"kind mismatch",
         "add",
         {{VendedArgumentKind::Double, Value(2.0)}, {VendedArgumentKind::Double, Value(0.5)}}},
        {"value not of its kind",
         "add",
         {{VendedArgumentKind::UInt32, Value(-1)}, {VendedArgumentKind::Double, Value(0.5)}}},
        {"refused by the object",
         "add",
         {{VendedArgumentKind::UInt32, Value(1)}, {VendedArgumentKind::Double, Value(NAN)}}},
    };
    for (const auto& b : bad) EXPECT_FALSE(proxy->call(b.operation, b.arguments).ok()) << b.what;
    EXPECT_TRUE(proxy->connectionIsValid());
}

TEST_F(VendedObjectTest, AProxyOfAConnectionThatEndedIsInvalidAndItsCallsFail) {
    auto connection = std::make_unique<platform::NamedConnection>(kNoBus);
    connection->setRootObject(echoObject(&oneWay_));
    connection->registerName(vendedName());
    auto proxy = platform::VendedProxy::rootProxyForName(vendedName(), kNoBus);
    ASSERT_NE(proxy, nullptr);
    connection.reset();
    EXPECT_FALSE(proxy->connectionIsValid());
    EXPECT_FALSE(proxy->call("echo", {{VendedArgumentKind::Dictionary, Value(Value::Dictionary{})}}).ok());
    EXPECT_EQ(platform::VendedProxy::rootProxyForName(vendedName(), kNoBus), nullptr);
    // The name is free again.
    platform::NamedConnection next(kNoBus);
    next.registerName(vendedName());
    EXPECT_NE(platform::VendedProxy::rootProxyForName(vendedName(), kNoBus), nullptr);
}

class VendedObjectBusTest : public VendedObjectTest {
  protected:
    void SetUp() override {
        VendedObjectTest::SetUp();
        if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
    }
    void TearDown() override {
        platform::DistributedNotificationCenter::setExpectedBusOwnerForTesting(std::nullopt);
        VendedObjectTest::TearDown();
    }
    // Runs the calls on a thread of their own while the main loop serves them.
    void whileServing(const std::function<void()>& calls) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            calls();
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done.load(); }));
        t.join();
    }
    PrivateSessionBus bus_;
};

TEST_F(VendedObjectBusTest, ABusClientGetsCopiesOfEveryKindOfValueAndErrorsForBadCalls) {
    platform::NamedConnection connection;
    connection.setRootObject(echoObject(&oneWay_));
    ASSERT_TRUE(connection.registerName(vendedName()));
    ASSERT_TRUE(connection.isOnBus());
    auto proxy = platform::VendedProxy::rootProxyForName(vendedName(), std::nullopt, false);
    ASSERT_NE(proxy, nullptr);
    EXPECT_FALSE(proxy->isLocal());
    whileServing([&] {
        EXPECT_TRUE(proxy->conformsToProtocol("EchoProtocol"));
        EXPECT_FALSE(proxy->conformsToProtocol("OtherProtocol"));
        EXPECT_EQ(proxy->call("echo", {{VendedArgumentKind::Dictionary, Value(kEveryKind)}}).value,
                  Value(kEveryKind));
        EXPECT_EQ(proxy
                      ->call("add", {{VendedArgumentKind::UInt32, Value(4294967295u)},
                                     {VendedArgumentKind::Double, Value(1.0)}})
                      .value,
                  Value(4294967296.0));
        EXPECT_FALSE(proxy->call("add", {{VendedArgumentKind::Double, Value(1.0)}}).ok());
        EXPECT_FALSE(proxy->call("missing", {}).ok());
        EXPECT_FALSE(proxy
                         ->call("add", {{VendedArgumentKind::UInt32, Value(1)},
                                        {VendedArgumentKind::Double, Value(NAN)}})
                         .ok());
        // A value that cannot travel is refused on the calling side.
        EXPECT_FALSE(
            proxy->call("echo", {{VendedArgumentKind::Dictionary, Value(Value::Dictionary{{"n", Value()}})}})
                .ok());
        EXPECT_TRUE(proxy->callOneWay("ping", {}));
        EXPECT_TRUE(proxy->connectionIsValid());
    });
    EXPECT_TRUE(runUntil([&] { return oneWay_ == 1; }));
}

TEST_F(VendedObjectBusTest, ABusOfAnotherUserIsNeitherServedNorAsked) {
    platform::DistributedNotificationCenter::setExpectedBusOwnerForTesting(::getuid() + 1);
    platform::NamedConnection connection;
    connection.setRootObject(echoObject(&oneWay_));
    EXPECT_FALSE(connection.registerName(vendedName()));
    EXPECT_FALSE(connection.isOnBus());
    EXPECT_EQ(platform::VendedProxy::rootProxyForName(vendedName(), std::nullopt, false), nullptr);
    // This process still reaches its own object.
    EXPECT_NE(platform::VendedProxy::rootProxyForName(vendedName()), nullptr);
}
