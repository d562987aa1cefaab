#include "platform/ui/StatusNotifierItem.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/BusThread.h"
#include "platform/ipc/SessionBus.h"

namespace platform::ui {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";

constexpr const char* kIntrospection =
    "<node><interface name=\"org.kde.StatusNotifierItem\">"
    "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" "
    "direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" "
    "type=\"i\" direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" "
    "direction=\"in\"/></method>"
    "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/><arg name=\"orientation\" "
    "type=\"s\" direction=\"in\"/></method>"
    "<property name=\"Category\" type=\"s\" access=\"read\"/><property name=\"Id\" type=\"s\" access=\"read\"/>"
    "<property name=\"Title\" type=\"s\" access=\"read\"/><property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"WindowId\" type=\"i\" access=\"read\"/><property name=\"IconName\" type=\"s\" "
    "access=\"read\"/><property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
    "<signal name=\"NewIcon\"/><signal name=\"NewTitle\"/><signal name=\"NewStatus\"><arg name=\"status\" "
    "type=\"s\"/></signal></interface></node>";

const char* const kPropertyNames[] = {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap",
                                      "ItemIsMenu"};

void appendString(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

}  // namespace

struct StatusNotifierItem::Core : std::enable_shared_from_this<StatusNotifierItem::Core> {
    std::mutex mutex;
    std::string id;
    std::string title;
    // Pixels as the tray reads them: ARGB, most significant byte first.
    int iconWidth = 0;
    int iconHeight = 0;
    std::vector<unsigned char> iconArgb;
    std::string status = "Active";
    std::string busName;
    std::atomic<bool> watched{false};
    // The serial of the last registration with a watcher: only its answer tells whether a tray took
    // the item.
    std::atomic<dbus_uint32_t> registrationSerial{0};
    // Clicks posted to the main loop that have not run yet.
    std::atomic<int> pendingClicks{0};
    ActivateHandler activate;
    WatcherHandler watcherChanged;
    std::shared_ptr<RunLoop> mainLoop = RunLoop::main();

    BusThread bus;

    void queue(DBusMessage* m) { bus.queue(m); }

    void appendProperty(DBusMessageIter* it, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        DBusMessageIter v;
        if (name == "WindowId") {
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
            const dbus_int32_t zero = 0;
            dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &zero);
        } else if (name == "ItemIsMenu") {
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
            const dbus_bool_t no = FALSE;
            dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &no);
        } else if (name == "IconPixmap") {
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
            DBusMessageIter array, entry, bytes;
            dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(iiay)", &array);
            if (!iconArgb.empty()) {
                dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
                const dbus_int32_t w = iconWidth, h = iconHeight;
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &w);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &h);
                dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
                const unsigned char* data = iconArgb.data();
                dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, int(iconArgb.size()));
                dbus_message_iter_close_container(&entry, &bytes);
                dbus_message_iter_close_container(&array, &entry);
            }
            dbus_message_iter_close_container(&v, &array);
        } else {
            std::string text = name == "Category" ? "ApplicationStatus"
                               : name == "Id"     ? id
                               : name == "Title"  ? title
                               : name == "Status" ? status
                                                  : "";
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
            appendString(&v, text);
        }
        dbus_message_iter_close_container(it, &v);
    }

    static bool knownProperty(const std::string& name) {
        for (const char* p : kPropertyNames)
            if (name == p) return true;
        return false;
    }

    void replyError(DBusMessage* call, const char* name, const std::string& text) {
        bus.replyError(call, name, text);
    }

    // A signal of the item's interface, with one text argument when given.
    void emit(const char* name, const std::string* argument = nullptr) {
        DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, name);
        if (!signal) return;
        if (argument) {
            DBusMessageIter it;
            dbus_message_iter_init_append(signal, &it);
            appendString(&it, *argument);
        }
        queue(signal);
    }

    // The watcher took the item or is gone: told on the main loop.
    void setWatched(bool yes) {
        if (watched.exchange(yes) == yes) return;
        std::weak_ptr<Core> weak = weak_from_this();
        mainLoop->perform([weak, yes] {
            if (auto core = weak.lock(); core && core->watcherChanged) core->watcherChanged(yes);
        });
    }

    // On the bus thread: a tray's watcher came, went or was replaced. The item registers with a new
    // one.
    void watcherOwnerChanged(DBusMessage* m) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING,
                                   &after, DBUS_TYPE_INVALID) ||
            std::strcmp(name, kWatcherName) != 0)
            return;
        if (!*after) {
            // An answer still on its way from the watcher that went says nothing any more.
            registrationSerial = 0;
            setWatched(false);
            return;
        }
        registerWithWatcher();
    }

    // Tells the tray's watcher about the item, without waiting: its answer comes to `handle`
    // whenever the watcher gives it. On the bus thread, or before it starts.
    void registerWithWatcher() {
        DBusMessage* call =
            dbus_message_new_method_call(kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem");
        if (!call) return;
        const char* own = busName.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &own, DBUS_TYPE_INVALID);
        // Without a watcher the bus answers at once; it starts no program for the name.
        dbus_message_set_auto_start(call, FALSE);
        dbus_uint32_t serial = 0;
        if (dbus_connection_send(bus.connection(), call, &serial)) registrationSerial = serial;
        dbus_message_unref(call);
    }

    // On the bus thread: the watcher's answer to the last registration.
    void registrationAnswered(DBusMessage* m) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
            setWatched(true);
            return;
        }
        const char* error = dbus_message_get_error_name(m);
        // No watcher runs: the item keeps its own window until one starts.
        if (error && (std::strcmp(error, DBUS_ERROR_SERVICE_UNKNOWN) == 0 ||
                      std::strcmp(error, DBUS_ERROR_NAME_HAS_NO_OWNER) == 0))
            return;
        logf(LogLevel::Warning, "the tray's watcher refused the status item: %s", error ? error : "no reason");
    }

    // On the bus thread: a click of the tray, run on the main loop unless enough wait already.
    bool click(int x, int y) {
        if (pendingClicks.fetch_add(1) >= kStatusItemMaxPendingClicks) {
            --pendingClicks;
            return false;
        }
        std::weak_ptr<Core> weak = weak_from_this();
        mainLoop->perform([weak, x, y] {
            auto core = weak.lock();
            if (!core) return;
            --core->pendingClicks;
            if (core->activate) core->activate(x, y);
        });
        return true;
    }

    // On the bus thread.
    void handle(DBusMessage* m) {
        const int type = dbus_message_get_type(m);
        if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
            if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) watcherOwnerChanged(m);
            return;
        }
        if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
            if (dbus_message_get_reply_serial(m) == registrationSerial) registrationAnswered(m);
            return;
        }
        if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        const char* path = dbus_message_get_path(m);
        const std::string iface = dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "";
        const std::string member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";
        if (!path || std::strcmp(path, kItemPath) != 0) {
            replyError(m, DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
            return;
        }
        DBusMessage* r = nullptr;
        if ((iface.empty() || iface == kItemInterface) &&
            (member == "Activate" || member == "SecondaryActivate" || member == "ContextMenu")) {
            dbus_int32_t x = 0, y = 0;
            if (!dbus_message_has_signature(m, "ii") ||
                !dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID)) {
                replyError(m, DBUS_ERROR_INVALID_ARGS, member + " takes two integers");
                return;
            }
            if (!click(x, y)) {
                replyError(m, DBUS_ERROR_LIMITS_EXCEEDED, "earlier clicks still wait");
                return;
            }
            r = dbus_message_new_method_return(m);
        } else if ((iface.empty() || iface == kItemInterface) && member == "Scroll") {
            r = dbus_message_new_method_return(m);
        } else if (iface == kPropertiesInterface && member == "Get") {
            const char* in = nullptr;
            const char* name = nullptr;
            if (!dbus_message_has_signature(m, "ss") ||
                !dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &in, DBUS_TYPE_STRING, &name,
                                       DBUS_TYPE_INVALID) ||
                std::strcmp(in, kItemInterface) != 0 || !knownProperty(name)) {
                replyError(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
                return;
            }
            r = dbus_message_new_method_return(m);
            DBusMessageIter it;
            dbus_message_iter_init_append(r, &it);
            appendProperty(&it, name);
        } else if (iface == kPropertiesInterface && member == "GetAll") {
            const char* in = nullptr;
            if (!dbus_message_has_signature(m, "s") ||
                !dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &in, DBUS_TYPE_INVALID) ||
                std::strcmp(in, kItemInterface) != 0) {
                replyError(m, DBUS_ERROR_UNKNOWN_INTERFACE, "no properties of that interface");
                return;
            }
            r = dbus_message_new_method_return(m);
            DBusMessageIter it, dict, entry;
            dbus_message_iter_init_append(r, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
            for (const char* p : kPropertyNames) {
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                appendString(&entry, p);
                appendProperty(&entry, p);
                dbus_message_iter_close_container(&dict, &entry);
            }
            dbus_message_iter_close_container(&it, &dict);
        } else if (iface == kIntrospectable && member == "Introspect") {
            r = dbus_message_new_method_return(m);
            dbus_message_append_args(r, DBUS_TYPE_STRING, &kIntrospection, DBUS_TYPE_INVALID);
        } else {
            replyError(m, DBUS_ERROR_UNKNOWN_METHOD, "no method \"" + member + "\"");
            return;
        }
        if (!r) return;
        if (dbus_message_get_no_reply(m))
            dbus_message_unref(r);
        else
            queue(r);
    }

    void close() { bus.stop(); }
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(const std::string& id, ActivateHandler activate,
                                                               const std::optional<std::string>& address,
                                                               std::string* why) {
    auto core = std::make_shared<Core>();
    core->id = id;
    core->title = id;
    core->activate = std::move(activate);
    int fd = -1;
    DBusConnection* conn = openUserBusConnection(address, &fd, why);
    if (!conn) return nullptr;
    static std::atomic<int> serial{0};
    core->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    DBusError error;
    dbus_error_init(&error);
    const bool adopted = core->bus.adopt(conn, fd);
    const int result =
        adopted ? dbus_bus_request_name(conn, core->busName.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) : -1;
    if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        *why = "the name " + core->busName + " could not be taken";
        dbus_error_free(&error);
        core->close();
        return nullptr;
    }
    // Follow the watcher's owner first, so that one starting right after the registration is not missed.
    // One literal and two appends: gcc 12 with ThreadSanitizer reports a chain of added temporaries
    // as copies past their bytes (false bounds reports inside the standard library).
    std::string rule = "type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                       "',member='NameOwnerChanged',arg0='";
    rule.append(kWatcherName).append("'");
    dbus_bus_add_match(conn, rule.c_str(), &error);
    if (dbus_error_is_set(&error)) {
        logf(LogLevel::Warning, "the status item cannot follow the tray's watcher: %s", error.message);
        dbus_error_free(&error);
    }
    core->registerWithWatcher();
    core->bus.start([c = core.get()](DBusMessage* m) { c->handle(m); },
                    "session bus connection lost: the tray item is gone");
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem);
    item->core_ = std::move(core);
    return item;
}

StatusNotifierItem::~StatusNotifierItem() { core_->close(); }

const std::string& StatusNotifierItem::busName() const { return core_->busName; }

bool StatusNotifierItem::hasWatcher() const { return core_->watched; }

void StatusNotifierItem::setWatcherHandler(WatcherHandler handler) { core_->watcherChanged = std::move(handler); }

void StatusNotifierItem::setTitle(const std::string& title) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->title == title) return;
        core_->title = title;
    }
    core_->emit("NewTitle");
}

void StatusNotifierItem::setStatus(const std::string& status) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->status == status) return;
        core_->status = status;
    }
    core_->emit("NewStatus", &status);
}

void StatusNotifierItem::setIcon(const Image& icon) {
    std::vector<unsigned char> argb(icon.rgba.size());
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        argb[i] = icon.rgba[i + 3];
        argb[i + 1] = icon.rgba[i];
        argb[i + 2] = icon.rgba[i + 1];
        argb[i + 3] = icon.rgba[i + 2];
    }
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->iconWidth == icon.width && core_->iconHeight == icon.height && core_->iconArgb == argb) return;
        core_->iconWidth = icon.width;
        core_->iconHeight = icon.height;
        core_->iconArgb = std::move(argb);
    }
    core_->emit("NewIcon");
}

}  // namespace platform::ui
