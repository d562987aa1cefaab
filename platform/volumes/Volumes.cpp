#include "platform/volumes/Volumes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/core/Dispatch.h"
#include "platform/core/Paths.h"
#include "platform/core/Timer.h"

namespace fs = std::filesystem;

namespace platform::volumes {

namespace {

enum { kAppeared = 0, kDisappeared = 1, kChanged = 2 };

struct SimulatedState {
    std::mutex mutex;
    bool enabled = false;
    bool failSessions = false;
    std::vector<DiskDescription> disks;
    std::map<std::string, std::optional<std::int64_t>> capacities;
    std::vector<std::weak_ptr<DiskSession>> sessions;
    // Pulled-out drives keep their files: media path -> (mount folder, where the files wait).
    std::map<std::string, std::pair<std::string, std::string>> unplugged;
};

SimulatedState& sim() {
    static SimulatedState* s = new SimulatedState;
    return *s;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescapeOctal(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// udev writes unsafe characters of labels as \xHH.
std::string unescapeHex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The labels of the block devices, by device name ("sdb1").
std::map<std::string, std::string> labelsByDevice(const std::string& byLabelDir) {
    std::map<std::string, std::string> labels;
    std::error_code ec;
    for (fs::directory_iterator it(byLabelDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(it->path(), lec);
        if (lec) continue;
        labels[target.filename().string()] = unescapeHex(it->path().filename().string());
    }
    return labels;
}

class LinuxDiskSession final : public DiskSession {
  protected:
    void started() override {
        poll();
        std::weak_ptr<DiskSession> weak = weak_from_this();
        timer_ = Timer::scheduled(linuxdisks::kPollInterval, true, [weak](Timer&) {
            if (auto self = std::static_pointer_cast<LinuxDiskSession>(weak.lock())) self->poll();
        });
    }
    void stopped() override {
        if (timer_) timer_->invalidate();
        timer_.reset();
    }

  public:
    ~LinuxDiskSession() override { stopped(); }

  private:
    void poll() {
        std::string text = readFile("/proc/self/mountinfo");
        if (text == lastTable_) return;  // the mount table did not change
        lastTable_ = text;
        update(linuxdisks::scan(text, "/sys", "/dev/disk/by-label"));
    }
    std::string lastTable_ = "\x01";
    std::shared_ptr<Timer> timer_;
};

class SimulatedDiskSession final : public DiskSession {
  protected:
    void started() override {
        std::vector<DiskDescription> disks;
        {
            std::lock_guard lock(sim().mutex);
            disks = sim().disks;
        }
        update(disks);
    }
};

// Tells the simulated sessions the current list of disks.
void publishSimulated() {
    std::vector<std::shared_ptr<DiskSession>> sessions;
    std::vector<DiskDescription> disks;
    {
        std::lock_guard lock(sim().mutex);
        disks = sim().disks;
        for (auto& w : sim().sessions)
            if (auto s = w.lock()) sessions.push_back(s);
    }
    for (auto& s : sessions)
        if (s->isScheduled()) s->update(disks);
}

}  // namespace

bool DiskMatch::matches(const DiskDescription& d) const {
    return (deviceProtocol.empty() || deviceProtocol == d.deviceProtocol) && volumeMountable == d.volumeMountable;
}

std::shared_ptr<DiskSession> DiskSession::create() {
    std::lock_guard lock(sim().mutex);
    if (sim().enabled) {
        if (sim().failSessions) return nullptr;
        std::shared_ptr<DiskSession> s(new SimulatedDiskSession);
        sim().sessions.push_back(s);
        return s;
    }
    if (!fs::exists("/proc/self/mountinfo")) return nullptr;
    return std::shared_ptr<DiskSession>(new LinuxDiskSession);
}

DiskSession::~DiskSession() = default;

void DiskSession::registerAppeared(DiskMatch match, Callback cb) {
    registrations_.push_back({kAppeared, std::move(match), std::move(cb)});
}
void DiskSession::registerDisappeared(DiskMatch match, Callback cb) {
    registrations_.push_back({kDisappeared, std::move(match), std::move(cb)});
}
void DiskSession::registerChanged(DiskMatch match, Callback cb) {
    registrations_.push_back({kChanged, std::move(match), std::move(cb)});
}

void DiskSession::scheduleOnMainQueue() {
    if (scheduled_) return;
    scheduled_ = true;
    known_.clear();
    started();
}

void DiskSession::unschedule() {
    if (!scheduled_) return;
    scheduled_ = false;
    stopped();
}

void DiskSession::update(const std::vector<DiskDescription>& now) {
    std::vector<std::pair<int, DiskDescription>> events;
    for (const auto& old : known_) {
        bool still = std::any_of(now.begin(), now.end(), [&](const auto& d) { return d.mediaPath == old.mediaPath; });
        if (!still) events.emplace_back(kDisappeared, old);
    }
    for (const auto& d : now) {
        auto it = std::find_if(known_.begin(), known_.end(), [&](const auto& k) { return k.mediaPath == d.mediaPath; });
        if (it == known_.end()) {
            events.emplace_back(kAppeared, d);
        } else if (it->volumeName != d.volumeName || it->volumeKind != d.volumeKind ||
                   it->volumePath != d.volumePath) {
            events.emplace_back(kChanged, d);
        }
    }
    known_ = now;
    std::weak_ptr<DiskSession> weak = weak_from_this();
    for (auto& [event, d] : events) {
        DispatchQueue::main().async([weak, event = event, d = d] {
            if (auto self = weak.lock()) self->deliver(event, d);
        });
    }
}

void DiskSession::deliver(int event, const DiskDescription& d) {
    if (!scheduled_) return;
    // A callback may register more; walk a copy.
    auto regs = registrations_;
    for (auto& r : regs)
        if (r.event == event && r.match.matches(d) && r.cb) r.cb(d);
}

std::optional<std::int64_t> availableCapacity(const std::string& hostPath) {
    if (hostPath.empty()) return std::nullopt;
    {
        std::lock_guard lock(sim().mutex);
        if (sim().enabled) {
            std::error_code ec;
            if (!fs::is_directory(hostPath, ec)) return std::nullopt;
            auto it = sim().capacities.find(hostPath);
            if (it == sim().capacities.end()) return std::nullopt;
            return it->second;
        }
    }
    struct statvfs st {};
    // A file system that tells no size at all (a FAT driver without the call) tells no room either.
    if (::statvfs(hostPath.c_str(), &st) != 0 || st.f_blocks == 0) return std::nullopt;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

namespace linuxdisks {

std::string kindForFileSystem(const std::string& fsType) {
    if (fsType == "vfat" || fsType == "msdos" || fsType == "fat") return "msdos";
    if (fsType == "exfat") return "exfat";
    if (fsType == "fuseblk") return "";  // the real type is not known from the mount table
    return fsType;
}

std::vector<DiskDescription> scan(const std::string& mountinfoText, const std::string& sysfsRoot,
                                  const std::string& byLabelDir) {
    std::vector<DiskDescription> out;
    auto labels = labelsByDevice(byLabelDir);
    std::istringstream lines(mountinfoText);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        auto sep = std::find(f.begin(), f.end(), "-");
        if (f.size() < 7 || sep == f.end() || f.end() - sep < 3) continue;
        const std::string& devNumbers = f[2];
        const std::string& root = f[3];
        std::string mountPoint = unescapeOctal(f[4]);
        std::string fsType = *(sep + 1);
        std::string source = unescapeOctal(*(sep + 2));
        if (source.rfind("/dev/", 0) != 0 || root != "/") continue;  // only whole file systems of block devices

        std::error_code ec;
        fs::path link = fs::path(sysfsRoot) / "dev/block" / devNumbers;
        fs::path device = fs::canonical(link, ec);
        if (ec) continue;
        std::string devicePath = device.string();
        // A partition's removable flag lives on its disk.
        fs::path disk = fs::exists(device / "partition") ? device.parent_path() : device;
        bool removable = trimmed(readFile((disk / "removable").string())) == "1";
        bool usb = devicePath.find("/usb") != std::string::npos;
        if (!removable && !usb) continue;
        // Mounted more than once: the first mount point stands for it.
        std::string mediaPath = devicePath.substr(std::min(devicePath.size(), fs::path(sysfsRoot).string().size()));
        if (std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.mediaPath == mediaPath; })) continue;

        DiskDescription d;
        d.mediaPath = mediaPath;
        auto label = labels.find(device.filename().string());
        if (label != labels.end()) d.volumeName = label->second;
        d.volumeKind = kindForFileSystem(fsType);
        d.volumePath = mountPoint;
        d.deviceProtocol = usb ? "USB" : "Removable";
        d.volumeMountable = true;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace linuxdisks

namespace simulated {

void enable() {
    std::lock_guard lock(sim().mutex);
    sim().enabled = true;
}

bool enabled() {
    std::lock_guard lock(sim().mutex);
    return sim().enabled;
}

void resetForTesting() {
    std::lock_guard lock(sim().mutex);
    sim().enabled = false;
    sim().failSessions = false;
    sim().disks.clear();
    sim().capacities.clear();
    sim().sessions.clear();
    sim().unplugged.clear();
}

void arrive(const DiskDescription& d) {
    {
        std::lock_guard lock(sim().mutex);
        // A drive plugged in again brings back its files.
        if (auto held = sim().unplugged.find(d.mediaPath); held != sim().unplugged.end()) {
            std::error_code ec;
            if (held->second.first == d.volumePath && !fs::exists(d.volumePath, ec))
                fs::rename(held->second.second, d.volumePath, ec);
            sim().unplugged.erase(held);
        }
        auto it = std::find_if(sim().disks.begin(), sim().disks.end(),
                               [&](const auto& k) { return k.mediaPath == d.mediaPath; });
        if (it != sim().disks.end())
            *it = d;
        else
            sim().disks.push_back(d);
    }
    publishSimulated();
}

void remove(const std::string& mediaPath) {
    std::string folder;
    {
        std::lock_guard lock(sim().mutex);
        auto it = std::find_if(sim().disks.begin(), sim().disks.end(),
                               [&](const auto& k) { return k.mediaPath == mediaPath; });
        if (it == sim().disks.end()) return;
        folder = it->volumePath;
        sim().disks.erase(it);
    }
    // The folder becomes unreachable at once, as a pulled-out drive's; its files wait under the
    // root until the drive is plugged in again. Only folders under the test's root are touched.
    std::string root = rootDirectory();
    if (!folder.empty() && !root.empty() && folder.size() > root.size() + 1 &&
        folder.compare(0, root.size() + 1, root + "/") == 0 && folder.find("/..") == std::string::npos) {
        std::string name = mediaPath;
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path held = fs::path(root) / ".unplugged" / name;
        std::error_code ec;
        fs::remove_all(held, ec);
        fs::create_directories(held.parent_path(), ec);
        fs::rename(folder, held, ec);
        if (ec) {
            fs::remove_all(folder, ec);
        } else {
            std::lock_guard lock(sim().mutex);
            sim().unplugged[mediaPath] = {folder, held.string()};
        }
    }
    publishSimulated();
}

void setCapacity(const std::string& hostPath, std::optional<std::int64_t> bytes) {
    std::lock_guard lock(sim().mutex);
    sim().capacities[hostPath] = bytes;
}

void failSessions(bool fail) {
    std::lock_guard lock(sim().mutex);
    sim().failSessions = fail;
}

}  // namespace simulated

}  // namespace platform::volumes
