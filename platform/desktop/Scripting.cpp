#include "platform/desktop/Scripting.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/Workspace.h"

namespace platform::desktop::scripting {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable released;
    std::map<int, Model> apps;
    std::size_t hung = 0;
    std::uint64_t releases = 0;
};

State& state() {
    static State s;
    return s;
}

// A slide show that starts brings its application to the front, as the desktop does with a window
// that covers the screen. Called without the lock: the desktop and the workspace have their own.
void showStarted(int processIdentifier) {
    for (const auto& app : Workspace::shared().runningApplications())
        if (app.processIdentifier == processIdentifier && !app.bundleIdentifier.empty()) {
            setFrontmostApplication(app.bundleIdentifier);
            return;
        }
}

}  // namespace

void setApplication(int processIdentifier, Model model) {
    auto& s = state();
    bool started = false;
    {
        std::lock_guard lock(s.mutex);
        auto& app = s.apps[processIdentifier];
        started = model.playing && !app.playing;
        app = std::move(model);
    }
    if (started) showStarted(processIdentifier);
}

void updateApplication(int processIdentifier, const std::function<void(Model&)>& change) {
    auto& s = state();
    bool started = false;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.apps.find(processIdentifier);
        if (it == s.apps.end()) return;
        const bool before = it->second.playing;
        change(it->second);
        started = it->second.playing && !before;
    }
    if (started) showStarted(processIdentifier);
}

std::optional<Model> application(int processIdentifier) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(processIdentifier);
    if (it == s.apps.end()) return std::nullopt;
    return it->second;
}

void removeApplication(int processIdentifier) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.apps.erase(processIdentifier);
}

std::size_t hungCallCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.hung;
}

void releaseHungCalls() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        ++s.releases;
    }
    s.released.notify_all();
}

void resetForTesting() {
    releaseHungCalls();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.apps.clear();
}

std::shared_ptr<ScriptedApplication> ScriptedApplication::withProcessIdentifier(int processIdentifier) {
    return std::make_shared<ScriptedApplication>(processIdentifier);
}

bool ScriptedApplication::respondsTo(std::string_view element) const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(pid_);
    if (it == s.apps.end() || !it->second.scriptable) return false;
    return element == "windows" || element == "documents" || element == "presentations";
}

// One call into the application: f runs on its model under the lock, after the model's fault.
template <class F>
auto ScriptedApplication::call(F&& f) const {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.apps.find(pid_);
    if (it == s.apps.end()) throw ScriptingError("the application is not running");
    if (it->second.fault == Fault::Hang) {
        const auto generation = s.releases;
        ++s.hung;
        s.released.wait(lock, [&] { return s.releases != generation; });
        --s.hung;
        throw ScriptingError("the application did not answer");
    }
    if (it->second.fault == Fault::Fail) throw ScriptingError("the application failed the call");
    if (!it->second.scriptable) throw ScriptingError("the application is not scriptable");
    return f(it->second);
}

std::size_t ScriptedApplication::countWindows() const {
    return call([](const Model& m) { return m.windows.size(); });
}

Window ScriptedApplication::window(std::size_t index) const {
    return call([index](const Model& m) {
        if (index >= m.windows.size()) throw ScriptingError("no window at that index");
        return m.windows[index];
    });
}

std::vector<Document> ScriptedApplication::documents() const {
    return call([](const Model& m) { return m.documents; });
}

std::vector<Presentation> ScriptedApplication::presentations() const {
    return call([](const Model& m) { return m.presentations; });
}

std::optional<Presentation> ScriptedApplication::activePresentation() const {
    return call([](const Model& m) -> std::optional<Presentation> {
        if (!m.activePresentation || *m.activePresentation >= m.presentations.size()) return std::nullopt;
        return m.presentations[*m.activePresentation];
    });
}

void ScriptedApplication::startFrom(std::size_t documentIndex, int slide) {
    call([&](Model& m) {
        if (documentIndex >= m.documents.size()) throw ScriptingError("no such document");
        m.playing = true;
        m.playingDocument = documentIndex;
        m.playingFromSlide = slide;
        m.documents[documentIndex].currentSlide = slide;
        return 0;
    });
    showStarted(pid_);
}

}  // namespace platform::desktop::scripting
