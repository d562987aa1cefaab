#include "Presentation/ScriptingBridgeContext.h"

#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"
#include "platform/core/VirtualTime.h"
#include "platform/desktop/WindowList.h"

using platform::Value;
namespace desktop = platform::desktop;

const std::string ScriptingBridgeContext::kPreziRootAddress = "https://prezi.com/";

ScriptingBridgeContext::ScriptingBridgeContext(desktop::RunningApplication app)
    : frontMostApp_(std::move(app)) {
    automationConsentForBundleIdentifier(frontMostApp_.bundleIdentifier, true);
    processId_ = frontMostApp_.processIdentifier;
    valid_ = true;
    terminationObserver_ = desktop::Workspace::shared().notificationCenter().addObserver(
        this, desktop::Workspace::kDidTerminateApplicationNotification, nullptr,
        [this](const platform::Notification& n) { appTerminated(n); });
}

ScriptingBridgeContext::~ScriptingBridgeContext() {
    if (terminationObserver_)
        desktop::Workspace::shared().notificationCenter().removeObserver(terminationObserver_);
}

void ScriptingBridgeContext::appTerminated(const platform::Notification& notification) {
    const auto* pid = notification.userInfo.find("NSApplicationProcessIdentifier");
    if (!pid || pid->integerValue() != processId_) return;
    desktop::Workspace::shared().notificationCenter().removeObserver(terminationObserver_);
    terminationObserver_ = {};
    valid_ = false;
}

Value::Array ScriptingBridgeContext::getWindowsForPID(int pid) const {
    return windowsArrayForPID(pid, desktop::kCGWindowListOptionAll);
}

Value::Array ScriptingBridgeContext::windowsArrayForPID(int pid, std::uint32_t option) {
    Value::Array out;
    auto list = desktop::copyWindowListInfo(option, desktop::kCGNullWindowID);
    if (!list) return out;
    for (const auto& w : *list) {
        const auto* owner = w.find(desktop::kCGWindowOwnerPID);
        if (owner && owner->integerValue() == pid) out.push_back(w);
    }
    return out;
}

bool ScriptingBridgeContext::titleHasSlidesSubstring(const std::string& title) {
    static const std::vector<std::string> texts = {" - Google Slides",         " - Google\u00A0Slides",
                                                   " - Google Präsentationen", " - Presentaciones de Google",
                                                   " - Presentazioni Google",  " - Google Presentasjoner",
                                                   " - Google Presentationer", " - Google Presentaties",
                                                   " - Google 幻灯片",         " - Google 簡報",
                                                   " - Google スライド",       " - Google 프레젠테이션",
                                                   " - Apresentações Google",  " - Apresentações do Google",
                                                   " - Παρουσιάσεις Google",   " - Google Презентации",
                                                   " - Prezentacje Google"};
    return titleContainsAny(title, texts);
}

AppOrTabCode ScriptingBridgeContext::canTabPresentWithUrl(const std::string& url, int browserType) {
    if (browserType < kBrowserChrome || browserType > kBrowserFirefox) return kAppOrTabNone;
    const auto& root = kPreziRootAddress;
    if (url.rfind(root, 0) != 0) return kAppOrTabNone;
    if (url.compare(root.size(), 5, "view/") == 0)
        return browserType == kBrowserChrome ? 19 : browserType == kBrowserSafari ? 18 : 20;
    if (url.find("/edit/") != std::string::npos)
        return browserType == kBrowserChrome ? 16 : browserType == kBrowserSafari ? 15 : 17;
    return kAppOrTabNone;
}

// The desktop asks no consent of its own; the answer is that of current systems.
long ScriptingBridgeContext::automationConsentForBundleIdentifier(const std::string&, bool) {
    return 0;
}

void ScriptingBridgeContext::makeSerialQueue(const std::string& label) {
    serialQueue_ = platform::DispatchQueue::createSerial(label);
}

namespace {

// The one answer of a scan. The pending answer blocks own it; the time-out timer only looks it up,
// so no cycle keeps it (or what its answer holds) alive once nobody can answer any more.
struct ScanAnswer {
    bool given = false;
    std::function<void(bool)> finish;
    std::shared_ptr<platform::Timer> timer;

    void give(bool completed) {
        if (given) return;
        given = true;
        if (timer) timer->invalidate();
        timer.reset();
        auto f = std::move(finish);
        f(completed);
    }
};

}  // namespace

void ScriptingBridgeContext::startScan(std::function<void()> work, std::function<void(bool)> finish) {
    auto state = std::make_shared<ScanAnswer>();
    const bool cannotStart = !serialQueue_ || scanInFlight_->exchange(true);
    // The one asking can tell an answer the application gave from one given in its place.
    state->finish = [weak = weak_from_this(), cannotStart, finish = std::move(finish)](bool completed) {
        auto self = weak.lock();
        if (self)
            self->answerMissing_ = completed     ? MissingAnswer::None
                                   : cannotStart ? MissingAnswer::EarlierScanRuns
                                                 : MissingAnswer::NotAnswered;
        finish(completed);
        if (self) self->answerMissing_ = MissingAnswer::None;
    };
    const auto& app = frontMostApp_.bundleIdentifier;
    if (cannotStart) {
        platform::logf(platform::LogLevel::Warning, "%s still does not answer; its scan is skipped",
                       app.c_str());
        platform::DispatchQueue::main().async([state] { state->give(false); });
        return;
    }
    state->timer = platform::Timer::scheduled(
        kScanTimeout, false,
        [weak = std::weak_ptr<ScanAnswer>(state), busy = scanInFlight_, app](platform::Timer&) {
            auto s = weak.lock();
            if (!s || s->given) return;
            // The scan is over and its answer waits on the main queue: only the main loop came late
            // (a busy machine), and that answer is the application's.
            if (!busy->load()) return;
            platform::logf(platform::LogLevel::Warning, "%s did not answer in time", app.c_str());
            s->give(false);
        });
    // The block holds the queue, so a context dropped while its application hangs lets the queue end on
    // its own thread instead of waiting for the hang. On virtual time the time-out waits for the scan.
    auto hold = std::make_shared<platform::VirtualTimeHold>();
    serialQueue_->async([queue = serialQueue_, busy = scanInFlight_, work = std::move(work), state, app,
                         hold = std::move(hold)]() mutable {
        bool completed = true;
        try {
            work();
        } catch (const std::exception& e) {
            completed = false;
            platform::logf(platform::LogLevel::Warning, "scripting %s failed: %s", app.c_str(), e.what());
        }
        busy->store(false);
        platform::DispatchQueue::main().async([state, completed] { state->give(completed); });
        hold.reset();
    });
}
