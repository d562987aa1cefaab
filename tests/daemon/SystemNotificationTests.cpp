#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "ApplicationBundleSupport.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Notices/UINotificationMgr.h"
#include "Updates/CSoftwareUpdaterMgr.h"
#include "Updates/PathUtils.h"
#include "Updates/VExternalSoftwareUpdater.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/UserNotificationCenter.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

using namespace Velmora::VDeviceMgr::UI::Notifications;

namespace {

// A desktop notification service on the test's own bus: it owns org.freedesktop.Notifications,
// records each Notify and CloseNotification call, and emits clicks when told.
class NotificationServicePeer {
  public:
    struct Call {
        std::string summary, body;
        std::vector<std::string> actions;
        std::uint32_t id;
    };

    explicit NotificationServicePeer(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        conn_ = dbus_connection_open_private(address.c_str(), &error);
        if (!conn_ || !dbus_bus_register(conn_, &error)) return;
        dbus_bus_request_name(conn_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        owned_ = !dbus_error_is_set(&error);
        dbus_error_free(&error);
        thread_ = std::thread([this] { serve(); });
    }
    ~NotificationServicePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool owned() const { return owned_; }
    std::vector<Call> notifies() {
        std::lock_guard lock(mutex_);
        return notifies_;
    }
    std::vector<std::uint32_t> closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    // The user clicks banner `id` ("default": its body; "action": its button).
    void click(std::uint32_t id, const std::string& key) {
        std::lock_guard lock(mutex_);
        pendingClicks_.emplace_back(id, key);
    }

  private:
    void serve() {
        while (!stop_) {
            dbus_connection_read_write(conn_, 10);
            while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                answer(m);
                dbus_message_unref(m);
            }
            std::vector<std::pair<std::uint32_t, std::string>> clicks;
            {
                std::lock_guard lock(mutex_);
                clicks.swap(pendingClicks_);
            }
            for (auto& [id, key] : clicks) {
                DBusMessage* s = dbus_message_new_signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                         "ActionInvoked");
                const char* k = key.c_str();
                dbus_message_append_args(s, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &k, DBUS_TYPE_INVALID);
                dbus_connection_send(conn_, s, nullptr);
                dbus_message_unref(s);
            }
            dbus_connection_flush(conn_);
        }
    }
    void answer(DBusMessage* m) {
        if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) {
            DBusMessageIter it;
            dbus_message_iter_init(m, &it);
            auto next = [&] { dbus_message_iter_next(&it); };
            auto text = [&] {
                const char* s = "";
                dbus_message_iter_get_basic(&it, &s);
                return std::string(s);
            };
            Call call;
            next();  // app name
            next();  // replaces id
            next();  // icon
            call.summary = text();
            next();
            call.body = text();
            next();
            DBusMessageIter actions;
            dbus_message_iter_recurse(&it, &actions);
            while (dbus_message_iter_get_arg_type(&actions) == DBUS_TYPE_STRING) {
                const char* s = "";
                dbus_message_iter_get_basic(&actions, &s);
                call.actions.emplace_back(s);
                dbus_message_iter_next(&actions);
            }
            std::uint32_t id;
            {
                std::lock_guard lock(mutex_);
                id = ++lastId_;
                call.id = id;
                notifies_.push_back(call);
            }
            DBusMessage* reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            dbus_connection_send(conn_, reply, nullptr);
            dbus_message_unref(reply);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "CloseNotification")) {
            dbus_uint32_t id = 0;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            std::lock_guard lock(mutex_);
            closes_.push_back(id);
        }
    }

    DBusConnection* conn_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> notifies_;
    std::vector<std::uint32_t> closes_;
    std::vector<std::pair<std::uint32_t, std::string>> pendingClicks_;
    std::uint32_t lastId_ = 0;
};

struct ActivationRecorder : Velmora::VDeviceMgr::VSubscriber<IUINotificationMgrEvent::Event> {
    std::vector<NotificationId> activated;
    void OnUINotificationActivated(NotificationId id) override { activated.push_back(id); }
    void OnUINotificationDismissed(NotificationId) override {}
};

class SystemNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::RunLoop::main()->resetForTesting();
        installApplicationBundle();
        ASSERT_FALSE(bus_.address().empty());
        center_ = std::make_unique<platform::UserNotificationCenter>(bus_.address());
        platform::UserNotificationCenter::setDefaultCenterForTesting(center_.get());
        PZBecomeUserNotificationCenterDelegate(this);
        UINotificationMgr::resetForTesting();
    }
    void TearDown() override {
        UINotificationMgr::resetForTesting();
        platform::UserNotificationCenter::setDefaultCenterForTesting(nullptr);
        center_.reset();
        platform::RunLoop::main()->resetForTesting();
        removeApplicationBundle();
    }
    static bool until(const std::function<bool()>& condition) { return platform::RunLoop::main()->runUntil(condition); }
    bool presented(std::size_t n) {
        return until([&] {
            std::size_t shown = 0;
            for (const auto& b : center_->deliveredNotifications()) shown += b->presented;
            return shown == n;
        });
    }

    TempRoot root_;
    PrivateSessionBus bus_;
    std::unique_ptr<platform::UserNotificationCenter> center_;
};

}  // namespace

TEST_F(SystemNotificationTest, BannersReachTheServiceAndAClickReachesTheSubscriber) {
    NotificationServicePeer peer(bus_.address());
    ASSERT_TRUE(peer.owned());
    auto manager = UINotificationMgr::GetInstance();
    ActivationRecorder recorder;
    ASSERT_TRUE(recorder.subscribe(std::static_pointer_cast<IUINotificationMgrEvent>(manager)));

    EXPECT_TRUE(manager->SendNotification(0, "Updates ready", "Install them now?", "Install", "unused"));
    ASSERT_TRUE(until([&] { return peer.notifies().size() == 1; }));
    auto call = peer.notifies()[0];
    EXPECT_EQ(call.summary, "Updates ready");
    EXPECT_EQ(call.body, "Install them now?");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "", "action", "Install"}));
    ASSERT_TRUE(presented(1));

    // Sent again: the shown banner is withdrawn and a new one comes from the same object.
    EXPECT_TRUE(manager->SendNotification(0, "Updates ready", "Still waiting", "Install", ""));
    ASSERT_TRUE(until([&] { return peer.notifies().size() == 2 && peer.closes().size() == 1; }));
    EXPECT_EQ(peer.closes()[0], call.id);
    ASSERT_TRUE(presented(1));

    peer.click(peer.notifies()[1].id, "action");
    ASSERT_TRUE(until([&] { return recorder.activated.size() == 1; }));
    EXPECT_EQ(recorder.activated[0], 0);
    EXPECT_FALSE(manager->hasActiveNotification(0));
    EXPECT_EQ(manager->retiredCount(), 1u);  // kept until the next send
    EXPECT_TRUE(center_->deliveredNotifications().empty());
    manager->RemoveNotification(0);  // again: harmless
    manager->SendNotification(1, "Other", "", "OK", "");
    EXPECT_EQ(manager->retiredCount(), 0u);
}

TEST_F(SystemNotificationTest, OnlyTheServiceCanClickAndOnlyRealClicksCount) {
    NotificationServicePeer peer(bus_.address());
    auto manager = UINotificationMgr::GetInstance();
    ActivationRecorder recorder;
    recorder.subscribe(std::static_pointer_cast<IUINotificationMgrEvent>(manager));
    manager->SendNotification(0, "Updates ready", "", "Install", "");
    ASSERT_TRUE(presented(1));

    // Another program on the bus pretends to be the service.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* other = dbus_connection_open_private(bus_.address().c_str(), &error);
    ASSERT_TRUE(other && dbus_bus_register(other, &error));
    DBusMessage* s = dbus_message_new_signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    dbus_uint32_t id = peer.notifies()[0].id;
    const char* key = "action";
    dbus_message_append_args(s, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    dbus_connection_send(other, s, nullptr);
    dbus_connection_flush(other);
    dbus_message_unref(s);
    dbus_connection_close(other);
    dbus_connection_unref(other);

    // An activation without a type (posted in the process) changes nothing either.
    auto banner = center_->deliveredNotifications().at(0);
    platform::UserNotification none = *banner;
    none.activationType = platform::UserNotification::None;
    platform::NotificationCenter::defaultCenter().post(
        kUserNotificationDidActivateNotification, this,
        platform::Value(platform::Value::Dictionary{{"NSUserNotification", PZUserNotificationBannerValue(none)}}));
    // A second banner's answer comes after the forged signal on the same connection.
    manager->SendNotification(1, "Other", "", "OK", "");
    ASSERT_TRUE(presented(2));
    EXPECT_TRUE(recorder.activated.empty());
    peer.click(id, "default");
    ASSERT_TRUE(until([&] { return recorder.activated.size() == 1; }));
    EXPECT_EQ(recorder.activated.size(), 1u);
}

TEST_F(SystemNotificationTest, WithoutAServiceABannerIsOnlyAWarning) {
    auto manager = UINotificationMgr::GetInstance();
    EXPECT_TRUE(manager->SendNotification(0, "Updates ready", "", "Install", ""));
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(0));
    EXPECT_TRUE(manager->hasActiveNotification(0));
    manager->RemoveNotification(0);
}

namespace {

// The updater manager behind the pending-updates banner (notification 0), with the tool's launches
// recorded instead of run.
class PendingUpdatesBannerTest : public SystemNotificationTest {
  protected:
    using Manager = Velmora::VDeviceMgr::VUpdater::CSoftwareUpdaterMgr;
    void SetUp() override {
        SystemNotificationTest::SetUp();
        ::setenv("TMPDIR", platform::hostPath("/tmp").c_str(), 1);
        std::filesystem::create_directories(Velmora::VDeviceMgr::VUpdater::PathUtils::GetUpdatesFolder());
        Velmora::VDeviceMgr::VUpdater::VExternalSoftwareUpdater::setLauncherForTesting(
            [this](const std::string&, const std::string& args) {
                launches.push_back(demalu::splitArgumentText(args));
                return true;
            });
    }
    void TearDown() override {
        Velmora::VDeviceMgr::VUpdater::VExternalSoftwareUpdater::setLauncherForTesting(nullptr);
        ::unsetenv("TMPDIR");
        SystemNotificationTest::TearDown();
    }
    static void waitingApplicationPackage(Manager& mgr) {
        Manager::PendingRecord app;
        app.name = "vornpresenter";
        app.version = "1.62";
        app.extension = "dmg";
        ASSERT_TRUE(mgr.pending().InsertRecord(app, false));
    }
    static int recordStatus(Manager& mgr) {
        std::string file;
        Manager::PendingRecord read;
        return mgr.CheckForPendingPackageOfType("vornpresenter", file, "", read) ? read.status : -1;
    }
    std::vector<std::vector<std::string>> launches;
};

}  // namespace

TEST_F(PendingUpdatesBannerTest, AClickOnTheBannerInstallsTheWaitingPackages) {
    NotificationServicePeer peer(bus_.address());
    ASSERT_TRUE(peer.owned());
    Manager mgr("u");
    waitingApplicationPackage(mgr);
    mgr.SetNotificationTexts("Updates ready", "Velmora Presentation 1.62 is ready", "Install");
    mgr.NotifyPendingUpdates();
    ASSERT_TRUE(until([&] { return peer.notifies().size() == 1; }));
    const auto call = peer.notifies()[0];
    EXPECT_EQ(call.summary, "Updates ready");
    EXPECT_EQ(call.body, "Velmora Presentation 1.62 is ready");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "", "action", "Install"}));
    ASSERT_TRUE(presented(1));
    EXPECT_TRUE(launches.empty());

    peer.click(call.id, "action");
    ASSERT_TRUE(until([&] { return !launches.empty(); }));
    ASSERT_EQ(launches.size(), 1u);
    const auto& args = launches[0];
    auto prodName = std::find(args.begin(), args.end(), "/prodName");
    ASSERT_NE(prodName, args.end());
    ASSERT_NE(prodName + 1, args.end());
    EXPECT_EQ(*(prodName + 1), "vornpresenter");
    EXPECT_EQ(recordStatus(mgr), 1) << "being installed";
    EXPECT_TRUE(mgr.pendingInstall() || mgr.installRunning());
    EXPECT_FALSE(UINotificationMgr::GetInstance()->hasActiveNotification(0));
}

TEST_F(PendingUpdatesBannerTest, OtherBannersAndAnInstallStartedElsewhereLeaveItAlone) {
    NotificationServicePeer peer(bus_.address());
    auto manager = UINotificationMgr::GetInstance();
    Manager mgr("u");
    waitingApplicationPackage(mgr);

    // A click on another banner of the application installs nothing.
    manager->SendNotification(1, "Battery low", "", "OK", "");
    ASSERT_TRUE(presented(1));
    peer.click(peer.notifies()[0].id, "action");
    ASSERT_TRUE(until([&] { return !manager->hasActiveNotification(1); }));
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(recordStatus(mgr), 0);

    // The waiting packages are installed through another way: their banner is withdrawn.
    mgr.SetNotificationTexts("Updates ready", "", "Install");
    mgr.NotifyPendingUpdates();
    ASSERT_TRUE(until([&] { return peer.notifies().size() == 2; }));
    ASSERT_TRUE(presented(1));
    mgr.InstallPendingPackages();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_FALSE(manager->hasActiveNotification(0));
    const std::uint32_t banner = peer.notifies()[1].id;
    EXPECT_TRUE(until([&] {
        auto closed = peer.closes();
        return std::find(closed.begin(), closed.end(), banner) != closed.end();
    }));
}

TEST_F(PendingUpdatesBannerTest, AManagerThatIsGoneHearsNoClick) {
    NotificationServicePeer peer(bus_.address());
    auto manager = UINotificationMgr::GetInstance();
    {
        Manager mgr("u");
        mgr.SetNotificationTexts("Updates ready", "", "Install");
        mgr.NotifyPendingUpdates();
        ASSERT_TRUE(presented(1));
    }
    peer.click(peer.notifies()[0].id, "action");
    ASSERT_TRUE(until([&] { return !manager->hasActiveNotification(0); }));
    EXPECT_TRUE(launches.empty());
}
