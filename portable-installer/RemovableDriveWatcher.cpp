#include "portable-installer/RemovableDriveWatcher.h"

#include <algorithm>
#include <filesystem>

#include "platform/core/Dispatch.h"
#include "platform/core/Timer.h"

using platform::volumes::DiskDescription;

namespace {
constexpr auto kVolumeRefreshInterval = std::chrono::milliseconds(500);
}

Volume::Volume() {
    exposeValue("WarningHidden", [this] { return platform::Value(WarningHidden()); });
}

Volume::~Volume() {
    if (timer_) timer_->invalidate();
}

std::shared_ptr<Volume> Volume::initWith(const DiskDescription& description) {
    std::shared_ptr<Volume> v(new Volume);
    v->busPath_ = description.mediaPath;
    v->updateProperties(description);
    std::weak_ptr<Volume> weak = v;
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The timer holds the volume only weakly, so a released volume stops refreshing.
        self->timer_ = platform::Timer::scheduled(kVolumeRefreshInterval, true, [weak](platform::Timer& t) {
            if (auto v = weak.lock())
                v->onTick();
            else
                t.invalidate();
        });
    });
    return v;
}

void Volume::updateProperties(const DiskDescription& description) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (description.mediaPath != busPath_) return;
        name_ = description.volumeName.empty() ? "Untitled" : description.volumeName;
        kind_ = description.volumeKind;
        path_ = description.volumePath;
        capacity_ = 0;
        path = path_;
    }
    if (!path.empty()) {
        auto free = platform::volumes::availableCapacity(path);
        std::lock_guard lock(mutex_);
        capacity_ = free;
    }
    updateWarning();
}

void Volume::onTick() {
    std::weak_ptr<Volume> weak = std::static_pointer_cast<Volume>(shared_from_this());
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::string path = self->Path();
        if (!path.empty()) {
            auto free = platform::volumes::availableCapacity(path);
            std::lock_guard lock(self->mutex_);
            self->capacity_ = free;
        }
        self->updateWarning();
    });
}

void Volume::updateWarning() {
    changeValueForKey("WarningHidden", [&] {
        std::lock_guard lock(mutex_);
        if (kind_ == "msdos" || kind_ == "exfat")
            warning_.reset();
        else
            warning_ = kVolumeWarningIncompatible;
        // An unreadable capacity counts as nothing free.
        if (!warning_ && capacity_.value_or(0) < kVolumeMinimumFreeBytes) warning_ = kVolumeWarningStorageFull;
        warningHidden_ = !warning_;
    });
}

std::string Volume::BusPath() const {
    std::lock_guard lock(mutex_);
    return busPath_;
}
std::string Volume::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}
std::string Volume::Kind() const {
    std::lock_guard lock(mutex_);
    return kind_;
}
std::string Volume::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}
std::optional<std::int64_t> Volume::AvailableCapacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}
std::optional<std::string> Volume::warningDescription() const {
    std::lock_guard lock(mutex_);
    return warning_;
}
bool Volume::WarningHidden() const {
    std::lock_guard lock(mutex_);
    return warningHidden_;
}

RemovableDriveWatcher& RemovableDriveWatcher::sharedInstance() {
    static RemovableDriveWatcher* watcher = new RemovableDriveWatcher;
    return *watcher;
}

RemovableDriveWatcher::~RemovableDriveWatcher() { stopScan(); }

void RemovableDriveWatcher::addObserver(RemovableDriveWatcherDelegate* observer) {
    std::lock_guard lock(mutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void RemovableDriveWatcher::removeObserver(RemovableDriveWatcherDelegate* observer) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
}

bool RemovableDriveWatcher::startScan() {
    auto session = platform::volumes::DiskSession::create();
    if (!session) return false;
    platform::volumes::DiskMatch usb{"USB", true};
    session->registerAppeared(usb, [this](const DiskDescription& d) { approveDrive(d); });
    session->registerDisappeared(usb, [this](const DiskDescription& d) { removeDrive(d); });
    session->registerChanged(usb, [this](const DiskDescription& d) { updateDrive(d); });
    {
        std::lock_guard lock(mutex_);
        if (session_) session_->unschedule();
        session_ = session;
    }
    session->scheduleOnMainQueue();
    return true;
}

void RemovableDriveWatcher::stopScan() {
    std::shared_ptr<platform::volumes::DiskSession> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
    }
    if (session) session->unschedule();
}

void RemovableDriveWatcher::approveDrive(const DiskDescription& d) {
    auto volume = Volume::initWith(d);
    {
        std::lock_guard lock(mutex_);
        volumes_[d.mediaPath] = volume;
    }
    platform::DispatchQueue::main().async([this, busPath = d.mediaPath] {
        std::vector<RemovableDriveWatcherDelegate*> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (auto* o : observers) o->approveDrive(busPath);
    });
}

void RemovableDriveWatcher::removeDrive(const DiskDescription& d) {
    platform::DispatchQueue::main().async([this, busPath = d.mediaPath] {
        std::vector<RemovableDriveWatcherDelegate*> observers;
        {
            std::lock_guard lock(mutex_);
            volumes_.erase(busPath);
            observers = observers_;
        }
        for (auto* o : observers) o->removeDrive(busPath);
    });
}

void RemovableDriveWatcher::updateDrive(const DiskDescription& d) {
    std::shared_ptr<Volume> volume;
    {
        std::lock_guard lock(mutex_);
        auto it = volumes_.find(d.mediaPath);
        if (it != volumes_.end()) volume = it->second;
    }
    if (volume) volume->updateProperties(d);
}

std::shared_ptr<Volume> RemovableDriveWatcher::getFirstVolume() const {
    std::lock_guard lock(mutex_);
    if (!selectedVolume_.empty()) {
        for (auto& [key, v] : volumes_)
            if (v->Path() == selectedVolume_) return v;
        return nullptr;
    }
    return volumes_.empty() ? nullptr : volumes_.begin()->second;
}

std::map<std::string, std::shared_ptr<Volume>> RemovableDriveWatcher::Volumes() const {
    std::lock_guard lock(mutex_);
    return volumes_;
}

bool RemovableDriveWatcher::hasVolumeAt(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::any_of(volumes_.begin(), volumes_.end(), [&](const auto& entry) { return entry.second->Path() == path; });
}

std::optional<std::string> RemovableDriveWatcher::volumePathHolding(const std::string& hostPath) const {
    namespace fs = std::filesystem;
    if (hostPath.empty()) return std::nullopt;
    std::vector<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        if (session_) {
            platform::volumes::DiskMatch usb{"USB", true};
            for (const auto& d : session_->disks())
                if (usb.matches(d)) folders.push_back(d.volumePath);
        }
        for (const auto& [key, v] : volumes_) folders.push_back(v->Path());
    }
    const fs::path path = fs::path(hostPath).lexically_normal();
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        // Component by component: "/media/KEY2" does not lie on "/media/KEY".
        const fs::path mount = fs::path(folder).lexically_normal();
        auto [m, p] = std::mismatch(mount.begin(), mount.end(), path.begin(), path.end());
        if (m == mount.end() || (std::next(m) == mount.end() && m->empty())) return folder;
    }
    return std::nullopt;
}

std::string RemovableDriveWatcher::SelectedVolume() const {
    std::lock_guard lock(mutex_);
    return selectedVolume_;
}

void RemovableDriveWatcher::setSelectedVolume(std::string path) {
    std::lock_guard lock(mutex_);
    selectedVolume_ = std::move(path);
}

void RemovableDriveWatcher::resetForTesting() {
    stopScan();
    std::lock_guard lock(mutex_);
    volumes_.clear();
    observers_.clear();
    selectedVolume_.clear();
}
