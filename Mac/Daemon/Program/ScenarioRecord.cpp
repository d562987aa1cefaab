#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "Devices/ZRDaemonNotification.h"
#include "Program/ScenarioParts.h"
#include "platform/core/FileUtil.h"
#include "platform/desktop/Events.h"

namespace scenario {

namespace desktop = platform::desktop;

const char* Record::path() {
    const char* path = std::getenv("VELMORA_EVENT_LOG");
    return path && *path ? path : nullptr;
}

void Record::start() {
    origin_ = platform::clock().now();
    kept_ = path() != nullptr;
}

long long Record::sinceStart(platform::Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin_).count();
}

void Record::note(const std::string& text) {
    noteAt(platform::clock().now(), text);
}

void Record::noteAt(platform::Clock::time_point when, const std::string& text) {
    if (!kept_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(sinceStart(when), text);
}

// One line per write: "Corvex reporting write: control 0x00D9 flags 0x03". The remote keeps no
// time of a write, so its line has the time of the look, which every timeline step makes before it
// acts.
void Record::noteReportingWrites(const World& world, const std::vector<RemoteSpec>& remotes) {
    const auto& models = world.remotes();
    writesNoted_.resize(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto writes = models[i]->keys().writes();
        for (std::size_t n = writesNoted_[i]; n < writes.size(); ++n) {
            char text[64];
            std::snprintf(text, sizeof text, " reporting write: control 0x%04X flags 0x%02X",
                          writes[n].controlId, unsigned(writes[n].reporting.flags));
            note(remotes[i].name + text);
        }
        writesNoted_[i] = writes.size();
    }
}

std::size_t Record::keysSoFar() {
    std::size_t keys = 0;
    desktop::visitEventLog(
        [&](const desktop::LoggedOutput& e) { keys += e.family == desktop::LogFamily::KeyboardEvent; });
    return keys;
}

void Record::notePost(const platform::DistributedNotification& n) {
    auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed || parsed->notificationType == ZRDaemonNotifNewDeviceArrived) return;
    const std::string text = describe(*parsed, false);
    if (!text.empty()) note("posted " + text + " after " + std::to_string(keysSoFar()) + " keys");
}

void Record::write() const {
    const char* file = path();
    if (!file) return;
    std::vector<std::pair<long long, std::string>> lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = lines_;
    }
    desktop::visitEventLog([&](const desktop::LoggedOutput& e) {
        if (e.family != desktop::LogFamily::KeyboardEvent) return;
        if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp) return;
        lines.emplace_back(sinceStart(e.time),
                           "key " + keyName(e.event) +
                               (e.event.type == desktop::EventType::KeyDown ? " down" : " up") +
                               (e.tap == desktop::EventTap::HID ? " HID" : " other"));
    });
    // In time order; lines of one time keep the order they were noted in (the keys after the notes).
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::ostringstream out;
    for (const auto& [ms, text] : lines) out << ms << " " << text << "\n";
    // Whoever runs the program names the file. It is written beside and renamed into place, so a link
    // there is replaced, never written through; a pipe, a device or a folder there is refused at once
    // (nothing opens it).
    const std::string text = out.str();
    struct stat st {};
    const bool other = ::lstat(file, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    if (other || !platform::writeFileAtomically(file, std::vector<std::uint8_t>(text.begin(), text.end())))
        std::fprintf(stderr, "velmora-presentation: cannot write \"%s\": %s\n", file,
                     other ? "not a regular file" : std::strerror(errno));
}

}  // namespace scenario
