#pragma once

#include <memory>

namespace platform::ui {
class Button;
class TextField;
class View;
class Window;
}  // namespace platform::ui

// The page that tells the user that some device features need access rights on this system version
// and offers the Security & Privacy settings, with a check box to stop asking (the application
// setting "kDontShowMojaveWarning"). Made with its window; main thread.
class PZMojaveWarningViewController {
  public:
    static constexpr const char* kSecurityPane = "/System/Library/PreferencePanes/Security.prefPane";
    // The maker's support page, and the regional brand's for "JP".
    static constexpr const char* kSupportURL = "https://support.velmora.com/presentation";
    static constexpr const char* kRegionalSupportURL = "https://support.tarnelle.jp/";

    PZMojaveWarningViewController();
    ~PZMojaveWarningViewController();
    PZMojaveWarningViewController(const PZMojaveWarningViewController&) = delete;
    PZMojaveWarningViewController& operator=(const PZMojaveWarningViewController&) = delete;

    void viewDidLoad();
    void cancelClick();
    void openClick();
    void dontShowClick();
    void supportClick();

    platform::ui::Window& window() { return *window_; }
    platform::ui::TextField& captionTextField() { return *caption_; }
    platform::ui::TextField& mainTextField() { return *main_; }
    platform::ui::TextField& supportTextField() { return *supportText_; }
    platform::ui::Button& noButton() { return *no_; }
    platform::ui::Button& openButton() { return *open_; }
    platform::ui::Button& checkButton() { return *check_; }
    platform::ui::Button& supportButton() { return *support_; }

  private:
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::View> baseView_;
    std::shared_ptr<platform::ui::TextField> caption_, main_, supportText_;
    std::shared_ptr<platform::ui::Button> no_, open_, check_, support_;
};
