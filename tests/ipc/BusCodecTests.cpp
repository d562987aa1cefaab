#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <functional>

#include "RawBusMessages.h"
#include "platform/core/Value.h"
#include "platform/ipc/BusCodec.h"

using platform::DistributedNotification;
using platform::NotificationValue;
using platform::UserInfo;
using Type = NotificationValue::Type;

namespace {

DistributedNotification roundTrip(const DistributedNotification& n) {
    auto bytes = platform::encodeBusNotificationBytes(n);
    EXPECT_FALSE(bytes.empty());
    std::string why;
    auto back = platform::decodeBusNotificationBytes(bytes.data(), bytes.size(), &why);
    EXPECT_TRUE(back) << why;
    return back.value_or(DistributedNotification{});
}

UserInfo nestedTo(int depth) {
    UserInfo d{{"leaf", true}};
    for (int i = 1; i < depth; ++i) d = UserInfo{{"level", d}};
    return d;
}

}  // namespace

TEST(BusCodec, TypedValuesKeepTheirKindAndValueThroughTheWireFormat) {
    const DistributedNotification cases[] = {
        {"com.velmora.presenter.daemon.started", std::nullopt, {}, true},
        {"Presentation Uninstall Shutdown", "VornPresentation Uninstaller.app", {}, false},
        {"empty object is not no object", "", {}, false},
        {"com.velmora.presenter.daemon.device_notification",
         std::nullopt,
         {{"notificationType", std::int32_t{-7}},
          {"productId", std::uint32_t{0x4C2E1}},
          {"deviceAddress", "hid://1/2"},
          {"busType", std::uint32_t{2}}},
         true},
        {"com.velmora.presenter.updater_notification",
         std::nullopt,
         {{"message_id", std::uint32_t{4294967295u}},
          {"ipc_result", std::int32_t{INT32_MIN}},
          {"big", std::uint64_t{18446744073709551615ull}},
          {"small", std::int64_t{INT64_MIN}},
          {"product_name", "Vorn Präsentation ✓"},
          {"success?", true},
          {"off", false}},
         true},
        {"com.velmora.presenter.daemon.onboarding_done",
         std::nullopt,
         {{"kOnBoardingClosedKey", UserInfo{{"step", std::int32_t{3}}, {"inner", nestedTo(3)}}}},
         true},
    };
    for (const auto& n : cases) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(roundTrip(n), n);
    }
    auto back = roundTrip(cases[4]);
    EXPECT_EQ(back.userInfo.at("message_id").type(), Type::UInt32);
    EXPECT_EQ(back.userInfo.at("ipc_result").type(), Type::Int32);
    EXPECT_EQ(back.userInfo.at("big").type(), Type::UInt64);
    EXPECT_EQ(back.userInfo.at("small").type(), Type::Int64);
    EXPECT_EQ(back.userInfo.at("success?").type(), Type::Bool);
}

TEST(BusCodec, MalformedOrForeignMessagesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::function<DBusMessage*()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"other member",
         [] { return dbus_message_new_signal(platform::kBusPath, platform::kBusInterface, "Other"); },
         "not a distributed notification"},
        {"method call",
         [] {
             return dbus_message_new_method_call("a.b", platform::kBusPath, platform::kBusInterface,
                                                 platform::kBusMember);
         },
         "not a distributed notification"},
        {"missing arguments",
         [] {
             return handBuilt([](DBusMessageIter* it) {
                 const char* name = "n";
                 dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &name);
             });
         },
         "arguments \"s\""},
        {"real number",
         [] {
             return rawNotification("n", {{"ratio", "d", [](DBusMessageIter* v) {
                                               double d = 0.5;
                                               dbus_message_iter_append_basic(v, DBUS_TYPE_DOUBLE, &d);
                                           }}});
         },
         "unsupported type 'd'"},
        {"array of texts",
         [] {
             return rawNotification("n", {{"list", "as", [](DBusMessageIter* v) {
                                               DBusMessageIter a;
                                               dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "s", &a);
                                               dbus_message_iter_close_container(v, &a);
                                           }}});
         },
         "unsupported array"},
        {"duplicate key",
         [] {
             return rawNotification("n", {rawText("twice", "a"), rawText("twice", "b")});
         },
         "appears twice"},
        {"oversized text",
         [] {
             return rawNotification("n",
                                    {rawText("blob", std::string(platform::kMaxNotificationBytes + 1, 'x'))});
         },
         "larger than"},
        {"oversized name",
         [] {
             std::string name(platform::kMaxNotificationTextBytes + 1, 'n');
             return rawNotification(name.c_str(), {rawText("k", "v")});
         },
         "longer than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBusMessage* m = c.make();
        std::string why;
        EXPECT_FALSE(platform::decodeBusNotification(m, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        dbus_message_unref(m);
    }
}

TEST(BusCodec, NotificationsThatCannotTravelAreRefusedBeforeTheyReachTheBus) {
    const DistributedNotification ok{"name", std::nullopt, {}, false};
    struct Case {
        const char* what;
        DistributedNotification n;
        const char* reason;
    } cases[] = {
        {"no name", {"", std::nullopt, {}, false}, "without a name"},
        {"bad UTF-8 name", {"\xff\xfe", std::nullopt, {}, false}, "UTF-8"},
        {"NUL in object", {"n", std::string("a\0b", 3), {}, false}, "UTF-8"},
        {"NUL in key", {"n", std::nullopt, {{std::string("k\0", 2), true}}, false}, "key"},
        {"bad UTF-8 value", {"n", std::nullopt, {{"k", "\xc3"}}, false}, "\"k\""},
        {"too deep", {"n", std::nullopt, nestedTo(platform::kMaxUserInfoDepth + 1), false}, "deeper"},
        {"too large",
         {"n", std::nullopt, {{"k", std::string(platform::kMaxNotificationBytes, 'x')}}, false},
         "larger"},
    };
    std::string why;
    EXPECT_TRUE(platform::validateNotification(ok, &why)) << why;
    EXPECT_TRUE(platform::validateNotification(
        {"n", std::nullopt, nestedTo(platform::kMaxUserInfoDepth), false}, &why))
        << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        why.clear();
        EXPECT_EQ(platform::encodeBusNotification(c.n, &why), nullptr);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(platform::encodeBusNotificationBytes(c.n).empty());
    }
}

TEST(BusCodec, GarbageAndTruncatedBytesGiveAnErrorNotACrash) {
    auto bytes = platform::encodeBusNotificationBytes({"name", "object", {{"k", std::uint32_t{1}}}, true});
    ASSERT_FALSE(bytes.empty());
    std::string why;
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{16}, bytes.size() - 1}) {
        EXPECT_FALSE(platform::decodeBusNotificationBytes(bytes.data(), cut, &why)) << cut;
        EXPECT_FALSE(why.empty());
    }
    std::vector<std::uint8_t> garbage(200, 0xA5);
    EXPECT_FALSE(platform::decodeBusNotificationBytes(garbage.data(), garbage.size(), &why));
}

TEST(NotificationValue, ReadsAnswerZeroOrEmptyForTheWrongKindAndConvertToPropertyListValues) {
    const NotificationValue u32(std::uint32_t{7}), text("12 apples"), yes(true);
    EXPECT_EQ(u32.integerValue(), 7);
    EXPECT_TRUE(u32.boolValue());
    EXPECT_EQ(u32.text(), "");
    EXPECT_EQ(text.integerValue(), 0);
    EXPECT_EQ(yes.integerValue(), 1);
    EXPECT_EQ(NotificationValue(std::int32_t{-1}).unsignedValue(), UINT64_MAX);
    EXPECT_TRUE(u32.dictionary().empty());
    EXPECT_EQ(u32.find("x"), nullptr);

    const platform::Value plist(platform::Value::Dictionary{
        {"n", platform::Value(5)},
        {"s", platform::Value("t")},
        {"b", platform::Value(true)},
        {"d", platform::Value(platform::Value::Dictionary{{"x", platform::Value(-2)}})}});
    auto converted = NotificationValue::fromValue(plist);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->find("n")->type(), Type::Int64);
    EXPECT_EQ(converted->find("d")->find("x")->integerValue(), -2);
    EXPECT_EQ(converted->toValue(), plist);
    for (const auto& unsupported :
         {platform::Value(0.5), platform::Value(), platform::Value(platform::Value::Array{}),
          platform::Value(platform::Value::Dictionary{{"r", platform::Value(1.5)}})})
        EXPECT_FALSE(NotificationValue::fromValue(unsupported));
}
