// Objects served under a name: inside the process and, over a session bus of this user, to calls
// from other connections, with every argument checked before the object sees it.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "IpcTestSupport.h"
#include "RawBusMessages.h"
#include "platform/ipc/BusThread.h"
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

// Another program of the user calls faster than the main loop answers: the calls beyond what may wait
// are answered "busy" at once by the bus thread (nothing piles up), and the ones that wait are answered
// in their order once the main loop runs.
TEST_F(VendedObjectBusTest, CallsBeyondWhatMayWaitAreAnsweredBusyAtOnceAndTheRestInOrder) {
    platform::NamedConnection connection;
    connection.setRootObject(echoObject(&oneWay_));
    ASSERT_TRUE(connection.registerName(vendedName()));
    RawBusConnection connectionOfAnother;
    DBusConnection* raw = connectionOfAnother.get();
    ASSERT_NE(raw, nullptr);
    const std::string busName = platform::busNameForVendedName(vendedName());
    const int waiting = static_cast<int>(platform::kVendedMaxWaitingCalls), beyond = 300;
    std::map<dbus_uint32_t, int> indexOf;
    for (int i = 0; i < waiting + beyond; ++i) {
        DBusMessage* m = dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                                      platform::kVendedObjectInterface, "add");
        dbus_uint32_t u = static_cast<dbus_uint32_t>(i);
        double half = 0.5;
        dbus_message_append_args(m, DBUS_TYPE_UINT32, &u, DBUS_TYPE_DOUBLE, &half, DBUS_TYPE_INVALID);
        dbus_uint32_t serial = 0;
        dbus_connection_send(raw, m, &serial);
        indexOf[serial] = i;
        dbus_message_unref(m);
    }
    dbus_connection_flush(raw);
    std::vector<int> busy;
    std::vector<std::pair<int, double>> answered;
    auto readAnswers = [&](int waitMs) {
        dbus_connection_read_write(raw, waitMs);
        while (DBusMessage* r = dbus_connection_pop_message(raw)) {
            const int i = indexOf[dbus_message_get_reply_serial(r)];
            DBusMessageIter it, variant;
            if (dbus_message_is_error(r, platform::kVendedErrorBusy)) {
                busy.push_back(i);
            } else if (dbus_message_iter_init(r, &it) &&
                       dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&it, &variant);
                double sum = 0;
                dbus_message_iter_get_basic(&variant, &sum);
                answered.emplace_back(i, sum);
            }
            dbus_message_unref(r);
        }
    };
    // The main loop does not run yet: only the bus thread answers.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (busy.size() < static_cast<std::size_t>(beyond) && std::chrono::steady_clock::now() < guard)
        readAnswers(10);
    ASSERT_EQ(busy.size(), static_cast<std::size_t>(beyond));
    EXPECT_EQ(busy.front(), waiting);
    EXPECT_TRUE(answered.empty());
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(
        [&] {
            readAnswers(0);
            return answered.size() == static_cast<std::size_t>(waiting);
        },
        std::chrono::seconds(30)));
    for (int i = 0; i < static_cast<int>(answered.size()); ++i)
        EXPECT_EQ(answered[i], std::make_pair(i, i + 0.5));
    EXPECT_EQ(log_.count("vended object busy"), 1u);
}

// A flooder's calls wait for the main loop, and another caller calls once while the first of them
// runs: that call runs next, at its caller's turn, not after the flooder's backlog; every call runs,
// each caller's in its order.
TEST_F(VendedObjectBusTest, ACallBesideAFloodersBacklogRunsAtItsCallersTurn) {
    const std::string busName = platform::busNameForVendedName(vendedName());
    RawBusConnection flooder, normal;
    ASSERT_NE(flooder.get(), nullptr);
    ASSERT_NE(normal.get(), nullptr);
    const auto send = [&](DBusConnection* conn, dbus_uint32_t u) {
        DBusMessage* m = dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                                      platform::kVendedObjectInterface, "add");
        double half = 0.5;
        dbus_message_append_args(m, DBUS_TYPE_UINT32, &u, DBUS_TYPE_DOUBLE, &half, DBUS_TYPE_INVALID);
        dbus_uint32_t serial = 0;
        dbus_connection_send(conn, m, &serial);
        dbus_message_unref(m);
        return serial;
    };
    // Answered by the bus thread once it has taken every call the connection sent before.
    const auto takenSoFar = [&](DBusConnection* conn) {
        DBusMessage* m =
            dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                         platform::kVendedObjectInterface, platform::kVendedConformsMember);
        const char* protocol = "AnyProtocol";
        dbus_message_append_args(m, DBUS_TYPE_STRING, &protocol, DBUS_TYPE_INVALID);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn, m, 30000, nullptr);
        dbus_message_unref(m);
        if (r) dbus_message_unref(r);
        return r != nullptr;
    };
    const dbus_uint32_t kNormal = 1000000, backlog = 50;
    std::vector<dbus_uint32_t> ran;
    dbus_uint32_t normalSerial = 0;
    bool normalTaken = false;
    platform::VendedObject object;
    object.operations = {
        {"add",
         {VendedArgumentKind::UInt32, VendedArgumentKind::Double},
         false,
         [&](const std::vector<Value>& a) {
             ran.push_back(static_cast<dbus_uint32_t>(a[0].integer()));
             if (ran.size() == 1) {
                 normalSerial = send(normal.get(), kNormal);
                 normalTaken = takenSoFar(normal.get());
             }
             return VendedReply{Value(static_cast<double>(a[0].integer()) + a[1].real()), std::nullopt};
         }}};
    platform::NamedConnection connection;
    connection.setRootObject(std::move(object));
    ASSERT_TRUE(connection.registerName(vendedName()));
    for (dbus_uint32_t i = 0; i < backlog; ++i) send(flooder.get(), i);
    ASSERT_TRUE(takenSoFar(flooder.get()));
    std::optional<double> normalAnswer;
    EXPECT_TRUE(runUntil([&] {
        dbus_connection_read_write(normal.get(), 0);
        while (DBusMessage* r = dbus_connection_pop_message(normal.get())) {
            DBusMessageIter it, variant;
            double sum = 0;
            if (dbus_message_get_reply_serial(r) == normalSerial && dbus_message_iter_init(r, &it) &&
                dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&it, &variant);
                dbus_message_iter_get_basic(&variant, &sum);
                normalAnswer = sum;
            }
            dbus_message_unref(r);
        }
        return ran.size() == backlog + 1 && normalAnswer;
    }));
    ASSERT_TRUE(normalTaken);
    std::vector<dbus_uint32_t> expected{0, kNormal};
    for (dbus_uint32_t i = 1; i < backlog; ++i) expected.push_back(i);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(normalAnswer, kNormal + 0.5);
}

// Another program floods a call whose answer is kilobytes and reads its answers only after the whole
// flood, while the bus daemon holds little of a connection's messages for a reader that does not read:
// the daemon takes the answers slowly. What waits for the bus (and what a normal call's answer waits
// behind) stays bounded, the calls beyond are answered "busy", every call gets an answer in the end,
// a normal caller asking while the flooder is refused gets its answer, not "busy", and a call after
// the flood is answered as usual. The main loop runs only once the normal call has been taken or
// refused: until then every call of the flood let in still waits, so the flooder is at its bound
// when the normal caller asks.
TEST_F(VendedObjectTest, AnswersWaitingForASlowBusAreBoundedAndCallsBeyondAreAnsweredBusy) {
    PrivateSessionBus bus({{"max_incoming_bytes", 64 * 1024}, {"max_replies_per_connection", 50000}});
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
    const std::size_t answerBytes = 4000;
    const Value answer(std::string(answerBytes, 'x'));
    platform::VendedObject object;
    object.operations = {{"list", {}, false, [&](const std::vector<Value>&) {
                              return VendedReply{answer, std::nullopt};
                          }}};
    platform::NamedConnection connection;
    connection.setRootObject(std::move(object));
    ASSERT_TRUE(connection.registerName(vendedName()));
    const std::string busName = platform::busNameForVendedName(vendedName());
    // 20 MB of answers.
    const long flood = 5000;
    std::atomic<long> answered{0}, busy{0}, other{0};
    std::string otherError;
    std::atomic<bool> done{false}, refused{false};
    std::thread flooder([&] {
        RawBusConnection raw;
        for (long i = 0; raw.get() && i < flood; ++i) {
            DBusMessage* m = dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                                          platform::kVendedObjectInterface, "list");
            dbus_connection_send(raw.get(), m, nullptr);  // writes, never reads
            dbus_message_unref(m);
        }
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (raw.get() && answered + busy + other < flood && std::chrono::steady_clock::now() < guard) {
            dbus_connection_read_write(raw.get(), 10);
            while (DBusMessage* r = dbus_connection_pop_message(raw.get())) {
                if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_SIGNAL)
                    ;  // the bus's own
                else if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                    ++answered;
                else if (dbus_message_is_error(r, platform::kVendedErrorBusy))
                    refused = ++busy > 0;
                else if (++other == 1)
                    otherError = dbus_message_get_error_name(r) ? dbus_message_get_error_name(r) : "?";
                dbus_message_unref(r);
            }
        }
        done = true;
    });
    // Joined however the test ends (the flooder stops at its own bound).
    std::unique_ptr<std::thread, void (*)(std::thread*)> joined(&flooder, [](std::thread* t) {
        if (t->joinable()) t->join();
    });
    // The main loop has not run: the flooder is refused once the calls it has let in wait at its bound.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!refused && !done && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(refused) << "the flood was never refused";
    // The normal call. The bus daemon has passed it on once it answers the caller's next message; a
    // call of a third caller sent then reaches the object after it, and is answered without the main
    // loop: once that answer is here, the normal call has been taken or refused.
    RawBusConnection normalCaller, third;
    ASSERT_NE(normalCaller.get(), nullptr);
    ASSERT_NE(third.get(), nullptr);
    DBusMessage* call = dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                                     platform::kVendedObjectInterface, "list");
    dbus_uint32_t normalSerial = 0;
    ASSERT_TRUE(dbus_connection_send(normalCaller.get(), call, &normalSerial));
    dbus_message_unref(call);
    const auto answeredBy = [](DBusConnection* conn, DBusMessage* m) {
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn, m, 30000, &error);
        dbus_message_unref(m);
        const bool gotAnswer =
            r || (dbus_error_is_set(&error) && std::string(error.name) != DBUS_ERROR_NO_REPLY);
        if (r) dbus_message_unref(r);
        dbus_error_free(&error);
        return gotAnswer;
    };
    ASSERT_TRUE(answeredBy(normalCaller.get(), dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                                            DBUS_INTERFACE_DBUS, "GetId")));
    DBusMessage* conforms =
        dbus_message_new_method_call(busName.c_str(), platform::kVendedObjectPath,
                                     platform::kVendedObjectInterface, platform::kVendedConformsMember);
    const char* protocol = "AnyProtocol";
    dbus_message_append_args(conforms, DBUS_TYPE_STRING, &protocol, DBUS_TYPE_INVALID);
    ASSERT_TRUE(answeredBy(third.get(), conforms));
    // Nothing of the flood was answered yet: every call of it let in still waited when the normal
    // call came.
    EXPECT_EQ(answered.load(), 0);
    // The normal call's answer, read whenever the main loop wakes: the list, or the error's name.
    std::optional<std::string> during;
    std::string duringError;
    const auto readNormalAnswer = [&] {
        dbus_connection_read_write(normalCaller.get(), 0);
        while (DBusMessage* r = dbus_connection_pop_message(normalCaller.get())) {
            if (dbus_message_get_reply_serial(r) == normalSerial) {
                DBusMessageIter it, variant;
                const char* text = nullptr;
                if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR) {
                    duringError = dbus_message_get_error_name(r);
                    during = "";
                } else if (dbus_message_iter_init(r, &it) &&
                           dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
                    dbus_message_iter_recurse(&it, &variant);
                    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING)
                        dbus_message_iter_get_basic(&variant, &text);
                    during = text ? text : "";
                } else {
                    during = "";
                }
            }
            dbus_message_unref(r);
        }
    };
    // What the bus library holds unsent, looked at whenever the main loop wakes.
    std::size_t unsentSeen = 0;
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(
        [&] {
            unsentSeen = std::max(unsentSeen, connection.unsentBytes());
            readNormalAnswer();
            return done && during;
        },
        std::chrono::seconds(90)));
    joined.reset();
    ASSERT_TRUE(during) << "the normal call was never answered";
    EXPECT_EQ(duringError, "") << "the normal call, made while the flooder was refused";
    EXPECT_TRUE(!duringError.empty() || *during == answer.string()) << during->size() << " bytes";
    EXPECT_LE(unsentSeen, platform::kBusFedBytes + answerBytes + 200);
    EXPECT_EQ(answered + busy, flood);
    EXPECT_EQ(other.load(), 0) << otherError;
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(busy.load(), 0);
    // What waits for the bus: up to the connection's bound, and the answers of the calls let in before it.
    EXPECT_LE(connection.unsentPeak(),
              platform::kBusMaxUnsentBytes + platform::kVendedMaxWaitingCalls * (answerBytes + 200));
    auto proxy = platform::VendedProxy::rootProxyForName(vendedName(), std::nullopt, false);
    ASSERT_NE(proxy, nullptr);
    std::atomic<bool> asked{false};
    VendedReply after;
    std::thread normal([&] {
        after = proxy->call("list", {});
        asked = true;
    });
    EXPECT_TRUE(runUntil([&] { return asked.load(); }));
    normal.join();
    EXPECT_EQ(after.value, answer) << after.error.value_or("");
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
