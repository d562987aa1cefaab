#pragma once

// Removable volumes: a disk service that reports disks appearing, disappearing and changing, with
// each disk's description, and the free space of a mounted volume. On Linux the disks are the
// mounted file systems whose block device is removable or sits on USB; tests and scenarios switch
// to a simulated service that they drive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"

namespace platform::volumes {

// What the disk service knows of one disk.
struct DiskDescription {
    std::string mediaPath;       // the disk's place in the device tree; its identity
    std::string volumeName;      // empty when the file system has no label
    std::string volumeKind;      // "msdos", "exfat", "ext4", ...
    std::string volumePath;      // the host folder it is mounted on; empty while not mounted
    std::string deviceProtocol;  // "USB" for disks on USB, "Removable" for other removable media
    bool volumeMountable = true;

    bool operator==(const DiskDescription&) const = default;
};

// Which disks a registration hears of; an empty protocol matches any.
struct DiskMatch {
    std::string deviceProtocol;
    bool volumeMountable = true;
    bool matches(const DiskDescription& d) const;
};

// A connection to the disk service. Callbacks are delivered on the main queue once the session
// is scheduled there, and not after it is unscheduled or released.
class DiskSession : public std::enable_shared_from_this<DiskSession> {
  public:
    using Callback = std::function<void(const DiskDescription&)>;

    // None when the service cannot be reached.
    static std::shared_ptr<DiskSession> create();
    virtual ~DiskSession();

    void registerAppeared(DiskMatch match, Callback cb);
    void registerDisappeared(DiskMatch match, Callback cb);
    void registerChanged(DiskMatch match, Callback cb);

    // Starts delivering on the main queue: every disk already present is reported as appeared.
    void scheduleOnMainQueue();
    void unschedule();
    bool isScheduled() const { return scheduled_; }

    // The disks now known (for listing).
    std::vector<DiskDescription> disks() const { return known_; }

    // Feeds a fresh list of disks; the differences to the known ones become events. Used by the
    // backends.
    void update(const std::vector<DiskDescription>& now);

  protected:
    DiskSession() = default;
    virtual void started() {}
    virtual void stopped() {}

  private:
    struct Registration {
        int event;  // 0 appeared, 1 disappeared, 2 changed
        DiskMatch match;
        Callback cb;
    };
    void deliver(int event, const DiskDescription& d);
    std::vector<Registration> registrations_;
    std::vector<DiskDescription> known_;
    bool scheduled_ = false;
};

// Free bytes of the file system mounted at a host folder; none when it cannot be read.
std::optional<std::int64_t> availableCapacity(const std::string& hostPath);

namespace linuxdisks {
// The removable or USB volumes among the mounts of a mountinfo text, judged from a sysfs tree and
// named from a by-label folder (roots are "/sys" and "/dev/disk/by-label" on a running system).
std::vector<DiskDescription> scan(const std::string& mountinfoText, const std::string& sysfsRoot,
                                  const std::string& byLabelDir);
// The file-system kind the service reports for a Linux file-system type.
std::string kindForFileSystem(const std::string& fsType);
// How often the mount table is read again for changes.
inline constexpr Clock::duration kPollInterval = std::chrono::seconds(1);
}  // namespace linuxdisks

namespace simulated {
// Switches the process to the simulated disk service (sessions made afterwards use it).
void enable();
// Back to the real service, with no disks and no capacities.
void resetForTesting();
bool enabled();
// A disk arrives (or its description changes, when its media path is known).
void arrive(const DiskDescription& d);
// A disk goes; its mount folder, which must lie under the root directory, becomes unreachable at
// once (its files are kept aside and come back when the same disk arrives again at that folder).
void remove(const std::string& mediaPath);
// Free space reported for a mounted folder (none: the read fails).
void setCapacity(const std::string& hostPath, std::optional<std::int64_t> bytes);
// Makes the next sessions fail to be created.
void failSessions(bool fail);
}  // namespace simulated

}  // namespace platform::volumes
