#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/DistributedNotification.h"

namespace platform {

// Notifications between the processes of the user's session, carried over the session bus.
//
// Every delivery happens on the main run loop, later than the post: a handler that posts never
// sees its own notification before it has returned, and the posting process receives its own
// posts like any other observer. When no session bus of this user can be reached the centre
// works inside the process and logs one warning. Each centre has one bus thread of its own: a post
// only queues the notification, and that thread encodes and sends the queue in order and reads the
// bus; no handler ever runs on it. The thread ends (after sending what is queued) with the centre.
//
// While the centre is suspended (the application is not active), observers registered with
// DeliverImmediately, and posts made with deliverImmediately, are delivered as usual; for the
// other observers only the last notification of each name and object is kept and delivered
// when the centre resumes.
class DistributedNotificationCenter {
  public:
    enum class SuspensionBehavior { Coalesce, DeliverImmediately };
    // Notifications from other processes that may wait for delivery at once. Any program of the user
    // may post as fast as it likes: beyond this they are dropped (the log counts them), so that what
    // waits stays small and the main loop gets to other work soon after a flood.
    static constexpr std::size_t kMaxWaitingFromBus = 1000;
    using Handler = std::function<void(const DistributedNotification&)>;

    // The process's centre, connected to the session bus named by $DBUS_SESSION_BUS_ADDRESS (or
    // $XDG_RUNTIME_DIR/bus) on first use.
    static DistributedNotificationCenter& defaultCenter();

    // A centre of its own on the given bus address; an empty address means the one of the
    // environment. Tests make several to stand for several processes.
    explicit DistributedNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Registers `handler` for notifications of `name` (empty: every name) and `object` (empty:
    // any object). `owner` groups registrations for removal; it is never dereferenced.
    void addObserver(const void* owner, Handler handler, std::optional<std::string> name,
                     std::optional<std::string> object = std::nullopt,
                     SuspensionBehavior behavior = SuspensionBehavior::Coalesce);
    // Removes the owner's registrations (all, or those for a name and, when given, an object).
    // Safe inside a delivery: a removed observer is not called again, even for the notification
    // being delivered.
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name,
                        std::optional<std::string> object = std::nullopt);

    // Posts from any thread. False (and logged) when the notification cannot travel: invalid
    // text or over the size limits. Without observers anywhere the notification is dropped.
    bool post(const std::string& name, std::optional<std::string> object = std::nullopt,
              UserInfo userInfo = {}, bool deliverImmediately = false);
    bool post(DistributedNotification notification);

    // While one lives on a thread, the bus thread is not woken by the posts made there: it is
    // woken once, when the outermost batch of the thread ends, and sends them in their order.
    // Waking it costs the poster tens of microseconds, which a post made in the middle of
    // time-critical work (a button press announces itself before its key goes out) should not
    // pay. Delivery inside the process is not affected.
    class SendBatch {
      public:
        SendBatch();
        ~SendBatch();
        SendBatch(const SendBatch&) = delete;
        SendBatch& operator=(const SendBatch&) = delete;
    };

    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Whether notifications reach other processes.
    bool isConnectedToBus() const;

    // Sees every accepted post on the posting thread, in order (tests record what was posted).
    void setPostRecorder(Handler recorder);

    // The user that a session bus daemon must run as (tests pretend to be someone else).
    static void setExpectedBusOwnerForTesting(std::optional<unsigned> uid);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform
