#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/DrawingContext.h"

namespace platform::ui {

// Clicks from the tray that may wait for the main loop at once: a real tray sends one per click of
// the user, so a few cover a double click; more from a caller on the bus are refused
// ("org.freedesktop.DBus.Error.LimitsExceeded") until those have run.
inline constexpr int kStatusItemMaxPendingClicks = 3;

// The status item as a tray item on the user's session bus: the object "/StatusNotifierItem" with
// the interface "org.kde.StatusNotifierItem" under a name of its own, told to the tray's watcher
// ("org.kde.StatusNotifierWatcher") when one runs, and again whenever a watcher starts later or
// replaces the one before (the item follows the watcher's name on the bus). The item never waits for
// the watcher: its answer, whenever it comes, tells that a tray took the item. A click in the tray
// (Activate, SecondaryActivate or ContextMenu with the point in screen pixels) calls the handler on
// the main run loop, a few at most waiting there at once, as does a watcher taking the item or going
// away. A change of icon, title or
// status is signalled (NewIcon, NewTitle, NewStatus) so that the tray reads it again. Only a bus
// whose daemon runs as this user is used (its peers are this user).
class StatusNotifierItem {
public:
    using ActivateHandler = std::function<void(int x, int y)>;
    using WatcherHandler = std::function<void(bool watched)>;
    // Null with the reason when there is no usable session bus (the environment's when `address`
    // is empty).
    static std::unique_ptr<StatusNotifierItem> create(const std::string& id, ActivateHandler activate,
                                                      const std::optional<std::string>& address,
                                                      std::string* why);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    const std::string& busName() const;
    // Whether a watcher took the item (a tray shows it): false until the watcher's answer came.
    bool hasWatcher() const;
    // Called on the main run loop when a watcher takes the item or the watcher goes away.
    void setWatcherHandler(WatcherHandler handler);
    void setTitle(const std::string& title);
    // "Active", or "Passive" for an item the tray may leave out.
    void setStatus(const std::string& status);
    void setIcon(const Image& icon);

    struct Core;

private:
    StatusNotifierItem() = default;
    std::shared_ptr<Core> core_;
};

}  // namespace platform::ui
