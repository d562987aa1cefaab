#pragma once

#include "Presentation/ScriptingBridgeContext.h"
#include "platform/desktop/Scripting.h"

// The browsers: whether the front browser shows an online presentation (recognised by the tab's title
// or address) and whether it fills a screen. One design; each browser differs in where the title
// comes from, which windows it scans and how it finds its full-screen window.
class BrowserContext : public ScriptingBridgeContext {
  public:
    enum class Kind { Safari, Chrome, Firefox };

    void detectPresentation(DetectionCompletion completion);

    // Title classification of this browser's kind.
    static AppOrTabCode canTabPresentWithName(Kind kind, const std::string& title);
    // The full-screen window of a presentation titled title, or nothing. bounds: the scripting
    // window's bounds (window-list space), used by Safari.
    static std::optional<WindowDescription> findFullScreenPresentationWindow(
        Kind kind, const std::string& title, const platform::Rect& bounds,
        const platform::Value::Array& windows, const ScreenFrames& screens);
    static bool isValidSafariWindow(const WindowDescription& window);
    static bool isValidChromeWindow(const WindowDescription& window);
    static bool isValidFirefoxWindow(const WindowDescription& window, const ScreenFrames& screens);

    Kind kind() const { return kind_; }
    const std::shared_ptr<platform::desktop::scripting::ScriptedApplication>& browser() const {
        return browser_;
    }

    BrowserContext(Kind kind, const platform::desktop::RunningApplication& app);

  private:
    Kind kind_;
    std::shared_ptr<platform::desktop::scripting::ScriptedApplication> browser_;
};

class SafariContext : public BrowserContext {
  public:
    static std::shared_ptr<SafariContext> create(const platform::desktop::RunningApplication& app);
    static AppOrTabCode canSafariTabPresentWithName(const std::string& title) {
        return canTabPresentWithName(Kind::Safari, title);
    }
    explicit SafariContext(const platform::desktop::RunningApplication& app)
        : BrowserContext(Kind::Safari, app) {}
};

class ChromeContext : public BrowserContext {
  public:
    // Nothing when Chrome has no scripting interface.
    static std::shared_ptr<ChromeContext> create(const platform::desktop::RunningApplication& app);
    static AppOrTabCode canChromeTabPresentWithName(const std::string& title) {
        return canTabPresentWithName(Kind::Chrome, title);
    }
    explicit ChromeContext(const platform::desktop::RunningApplication& app)
        : BrowserContext(Kind::Chrome, app) {}
};

class FirefoxContext : public BrowserContext {
  public:
    static std::shared_ptr<FirefoxContext> create(const platform::desktop::RunningApplication& app);
    static AppOrTabCode canFirefoxTabPresentWithName(const std::string& title) {
        return canTabPresentWithName(Kind::Firefox, title);
    }
    explicit FirefoxContext(const platform::desktop::RunningApplication& app)
        : BrowserContext(Kind::Firefox, app) {}
};
