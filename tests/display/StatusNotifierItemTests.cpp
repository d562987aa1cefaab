// The status item as a tray item on the bus, as any program of the user could call it: clicks wait
// for the main loop a few at a time however many come, and calls of the wrong shape are refused.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/RawBusMessages.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/StatusNotifierItem.h"
#include "support/PrivateSessionBus.h"

namespace ui = platform::ui;

namespace {

class StatusNotifierItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::RunLoop::main()->resetForTesting();
        if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
        std::string why;
        item_ = ui::StatusNotifierItem::create(
            "velmora-test", [this](int, int) { ++clicks_; }, std::nullopt, &why);
        ASSERT_TRUE(item_) << why;
        ASSERT_NE(caller_.get(), nullptr);
    }
    void TearDown() override {
        item_.reset();
        platform::RunLoop::main()->resetForTesting();
    }
    // A call of the item with the arguments `fill` appends, sent without waiting.
    dbus_uint32_t send(const char* interface, const char* member,
                       const std::function<void(DBusMessageIter*)>& fill = nullptr) {
        DBusMessage* m =
            dbus_message_new_method_call(item_->busName().c_str(), "/StatusNotifierItem", interface, member);
        DBusMessageIter it;
        dbus_message_iter_init_append(m, &it);
        if (fill) fill(&it);
        dbus_uint32_t serial = 0;
        dbus_connection_send(caller_.get(), m, &serial);
        dbus_message_unref(m);
        return serial;
    }
    // Reads answers until `count` came: per answer its error name, empty for a method return.
    std::vector<std::string> answers(std::size_t count) {
        std::vector<std::string> out;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.size() < count && std::chrono::steady_clock::now() < guard) {
            dbus_connection_read_write(caller_.get(), 10);
            while (DBusMessage* r = dbus_connection_pop_message(caller_.get())) {
                if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                    out.emplace_back();
                else if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR)
                    out.emplace_back(dbus_message_get_error_name(r));
                dbus_message_unref(r);
            }
        }
        return out;
    }

    PrivateSessionBus bus_;
    RawBusConnection caller_;
    std::unique_ptr<ui::StatusNotifierItem> item_;
    int clicks_ = 0;
};

void appendInts(DBusMessageIter* it, int count) {
    for (dbus_int32_t i = 0; i < count; ++i) dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &i);
}

}  // namespace

// 20,000 clicks in a burst while the main loop is busy: a few wait for it and run, the rest are
// refused at once; once those ran, a click is taken again.
TEST_F(StatusNotifierItemTest, TwentyThousandClicksLeaveOnlyAFewWaitingForTheMainLoop) {
    const char* const members[] = {"Activate", "SecondaryActivate", "ContextMenu"};
    const int flood = 20000;
    for (int i = 0; i < flood; ++i)
        send("org.kde.StatusNotifierItem", members[i % 3], [](DBusMessageIter* it) { appendInts(it, 2); });
    const auto replies = answers(flood);
    ASSERT_EQ(replies.size(), std::size_t(flood));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), ""), ui::kStatusItemMaxPendingClicks);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), DBUS_ERROR_LIMITS_EXCEEDED),
              flood - ui::kStatusItemMaxPendingClicks);
    EXPECT_EQ(platform::RunLoop::main()->pendingBlocks(), std::size_t(ui::kStatusItemMaxPendingClicks));
    EXPECT_TRUE(
        platform::RunLoop::main()->runUntil([&] { return clicks_ == ui::kStatusItemMaxPendingClicks; }));
    send("org.kde.StatusNotifierItem", "Activate", [](DBusMessageIter* it) { appendInts(it, 2); });
    EXPECT_EQ(answers(1), std::vector<std::string>{""});
    EXPECT_TRUE(
        platform::RunLoop::main()->runUntil([&] { return clicks_ == ui::kStatusItemMaxPendingClicks + 1; }));
}

// Clicks take exactly two integers; the properties are only the item's own.
TEST_F(StatusNotifierItemTest, CallsOfAnotherShapeAreRefusedAndRunNothing) {
    auto text = [](const char* s) {
        return [s](DBusMessageIter* it) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s); };
    };
    struct Case {
        const char* interface;
        const char* member;
        std::function<void(DBusMessageIter*)> fill;
        std::string answer;
    };
    const Case cases[] = {
        {"org.kde.StatusNotifierItem", "Activate", [](DBusMessageIter* it) { appendInts(it, 3); },
         DBUS_ERROR_INVALID_ARGS},
        {"org.kde.StatusNotifierItem", "SecondaryActivate", [](DBusMessageIter* it) { appendInts(it, 1); },
         DBUS_ERROR_INVALID_ARGS},
        {"org.kde.StatusNotifierItem", "ContextMenu", text("10"), DBUS_ERROR_INVALID_ARGS},
        {"org.freedesktop.DBus.Properties", "GetAll", text("org.freedesktop.DBus.Properties"),
         DBUS_ERROR_UNKNOWN_INTERFACE},
        {"org.freedesktop.DBus.Properties", "GetAll", text(""), DBUS_ERROR_UNKNOWN_INTERFACE},
        {"org.freedesktop.DBus.Properties", "GetAll", nullptr, DBUS_ERROR_UNKNOWN_INTERFACE},
        {"org.freedesktop.DBus.Properties", "GetAll", text("org.kde.StatusNotifierItem"), ""},
        {"org.freedesktop.DBus.Properties", "Get",
         [](DBusMessageIter* it) {
             const char* parts[] = {"org.kde.StatusNotifierItem", "Title", "Status"};
             for (const char* p : parts) dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
         },
         DBUS_ERROR_UNKNOWN_PROPERTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.answer);
        send(c.interface, c.member, c.fill);
        EXPECT_EQ(answers(1), std::vector<std::string>{c.answer});
    }
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(clicks_, 0);
}
