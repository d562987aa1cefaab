#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Presentation/PFWindowGeometry.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Workspace.h"

namespace platform {
class DispatchQueue;
}

// The handle on one running presentation application or browser: its process, whether it still
// runs, its windows in the window list, and the title and address rules the contexts share. The
// slow scripting work of a context runs on its own serial queue; every such scan answers on the
// main queue exactly once, also when the application fails, hangs or no longer answers.
class ScriptingBridgeContext : public std::enable_shared_from_this<ScriptingBridgeContext> {
  public:
    // What a detection answers: the code, the full-screen presentation window and the presenter
    // window (Keynote only).
    using DetectionCompletion =
        std::function<void(AppOrTabCode, std::optional<WindowDescription>, std::optional<WindowDescription>)>;

    // A scan that has not answered by then counts as failed; the application is asked again in a later
    // cycle, once its hung scan has ended.
    static constexpr std::chrono::milliseconds kScanTimeout{2000};

    // Browser types of canTabPresentWithUrl.
    static constexpr int kBrowserChrome = 2;
    static constexpr int kBrowserSafari = 3;
    static constexpr int kBrowserFirefox = 4;

    explicit ScriptingBridgeContext(platform::desktop::RunningApplication app);
    virtual ~ScriptingBridgeContext();
    ScriptingBridgeContext(const ScriptingBridgeContext&) = delete;
    ScriptingBridgeContext& operator=(const ScriptingBridgeContext&) = delete;

    const platform::desktop::RunningApplication& frontMostApp() const { return frontMostApp_; }
    int processId() const { return processId_; }
    bool valid() const { return valid_; }
    // A scan of this context is still running (for instance in a program that hangs).
    bool scanInProgress() const { return scanInFlight_->load(); }
    // Why a scan's answer, while it is being given, carries nothing the application said: it did not
    // answer (failed or not in time), or the scan could not start behind an earlier one that still runs.
    enum class MissingAnswer { None, NotAnswered, EarlierScanRuns };
    MissingAnswer answerMissing() const { return answerMissing_; }

    void appTerminated(const platform::Notification& notification);

    platform::Value::Array getWindowsForPID(int pid) const;
    static platform::Value::Array windowsArrayForPID(int pid, std::uint32_t option);

    static bool titleHasSlidesSubstring(const std::string& title);
    static AppOrTabCode canTabPresentWithUrl(const std::string& url, int browserType);
    static long automationConsentForBundleIdentifier(const std::string& bundleIdentifier,
                                                     bool promptIfNeeded);

    // The root address of the online presentation service whose tabs are recognised by address.
    static const std::string kPreziRootAddress;

  protected:
    // Runs scan on the context's serial queue and done on the main queue exactly once: with the scan's
    // result, or with nothing when the scan raised, did not answer within kScanTimeout, or could not
    // start because an earlier scan of this application still hangs. Call on the main thread.
    template <class R>
    void runScan(std::function<R()> scan, std::function<void(std::optional<R>)> done);

    void makeSerialQueue(const std::string& label);

  private:
    void startScan(std::function<void()> work, std::function<void(bool completed)> finish);

    platform::desktop::RunningApplication frontMostApp_;
    int processId_ = 0;
    bool valid_ = false;
    platform::ObserverToken terminationObserver_;
    std::shared_ptr<platform::DispatchQueue> serialQueue_;
    std::shared_ptr<std::atomic<bool>> scanInFlight_ = std::make_shared<std::atomic<bool>>(false);
    MissingAnswer answerMissing_ = MissingAnswer::None;
};

template <class R>
void ScriptingBridgeContext::runScan(std::function<R()> scan, std::function<void(std::optional<R>)> done) {
    // Written on the queue before the answer is posted; read only by a completed answer.
    auto result = std::make_shared<std::optional<R>>();
    startScan([scan = std::move(scan), result] { *result = scan(); },
              [result, done = std::move(done)](bool completed) {
                  done(completed ? std::move(*result) : std::nullopt);
              });
}
