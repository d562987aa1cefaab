#pragma once

// The USB drives the portable edition can be written to: the shared watcher that follows them
// through the disk service and tells its observers of arrivals and removals, and one candidate
// drive with its name, kind, mount folder and free space, refreshed twice a second, with the
// warning that keeps it from being chosen.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Observable.h"
#include "platform/volumes/Volumes.h"

namespace platform {
class Timer;
}

inline constexpr const char* kVolumeWarningIncompatible = "Incompatible";
inline constexpr const char* kVolumeWarningStorageFull = "Storage Full";
// At least this much must be free on an accepted file system.
inline constexpr std::int64_t kVolumeMinimumFreeBytes = 50LL * 1024 * 1024;

class Volume : public platform::Observable {
  public:
    // Made from the disk's description; the refresh timer starts on the next turn of the main loop.
    static std::shared_ptr<Volume> initWith(const platform::volumes::DiskDescription& description);
    ~Volume() override;

    // A newer description of the same disk (another disk's is ignored).
    void updateProperties(const platform::volumes::DiskDescription& description);
    // The half-second refresh: the free space again, then the warning.
    void onTick();
    void updateWarning();

    std::string BusPath() const;
    std::string Name() const;
    std::string Kind() const;
    std::string Path() const;  // empty while not mounted
    std::optional<std::int64_t> AvailableCapacity() const;
    std::optional<std::string> warningDescription() const;
    // Observable as "WarningHidden"; told on every recomputation, changed or not.
    bool WarningHidden() const;

  private:
    Volume();
    mutable std::mutex mutex_;
    std::string busPath_, name_, kind_, path_;
    std::optional<std::int64_t> capacity_ = 0;
    std::optional<std::string> warning_;
    bool warningHidden_ = true;
    std::shared_ptr<platform::Timer> timer_;
};

// Told on the main queue of drives arriving and going, by their bus path.
class RemovableDriveWatcherDelegate {
  public:
    virtual ~RemovableDriveWatcherDelegate() = default;
    virtual void approveDrive(const std::string& busPath) = 0;
    virtual void removeDrive(const std::string& busPath) = 0;
};

class RemovableDriveWatcher {
  public:
    static RemovableDriveWatcher& sharedInstance();
    ~RemovableDriveWatcher();
    RemovableDriveWatcher(const RemovableDriveWatcher&) = delete;
    RemovableDriveWatcher& operator=(const RemovableDriveWatcher&) = delete;

    void addObserver(RemovableDriveWatcherDelegate* observer);
    void removeObserver(RemovableDriveWatcherDelegate* observer);

    // NO when the disk service cannot be reached; then no drive is ever reported.
    bool startScan();
    void stopScan();

    // The selected drive when one is set (none when it is not known), else any known drive.
    std::shared_ptr<Volume> getFirstVolume() const;
    std::map<std::string, std::shared_ptr<Volume>> Volumes() const;
    // Whether a known drive is mounted at that folder; safe on any thread (no volume changes hands).
    bool hasVolumeAt(const std::string& path) const;
    // The mount folder of the USB drive that holds a path: among the drives the disk service
    // reports now (known before their arrival notices are delivered) and the watcher's own. None
    // when no such drive holds it.
    std::optional<std::string> volumePathHolding(const std::string& hostPath) const;
    std::string SelectedVolume() const;
    void setSelectedVolume(std::string path);

    // Empties the watcher between tests: no scan, no drives, no observers, no selection.
    void resetForTesting();

  private:
    RemovableDriveWatcher() = default;
    void approveDrive(const platform::volumes::DiskDescription& d);
    void removeDrive(const platform::volumes::DiskDescription& d);
    void updateDrive(const platform::volumes::DiskDescription& d);

    mutable std::mutex mutex_;
    std::shared_ptr<platform::volumes::DiskSession> session_;
    std::map<std::string, std::shared_ptr<Volume>> volumes_;
    std::vector<RemovableDriveWatcherDelegate*> observers_;
    std::string selectedVolume_;
};
