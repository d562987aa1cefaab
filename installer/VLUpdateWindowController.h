#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Timer.h"

namespace platform::ui {
class Window;
}
class VLInstallTasks;
class PZVornMenuButton;

// A small window near the top-right corner that runs an update with a growing circle, then shows
// "UPDATED" with a check mark; closing it ends the installer. The main installer carries it but its
// window flow updates by itself, so nothing opens this one.
class VLUpdateWindowController {
  public:
    static constexpr double kWidth = 300;
    static constexpr double kHeight = 240;

    explicit VLUpdateWindowController(VLInstallTasks& installTasks);
    ~VLUpdateWindowController();

    void windowDidLoad();
    void showWindow();
    void tick();
    void fadeInDone();
    // The close button's action.
    void updateCompleted();

    std::uint64_t percentageDone() const { return percentageDone_; }
    const std::string& titleString() const { return titleString_; }
    const std::string& descriptionString() const { return descriptionString_; }
    bool hideUpdatingText() const { return hideUpdatingText_; }
    bool hideUpdateCloseButton() const { return hideUpdateCloseButton_; }
    bool checkmarkShown() const { return checkmarkShown_; }
    double circleWidth() const { return circleWidth_; }
    double doneConstraint() const { return doneConstraint_; }
    bool okToTerminate() const { return okToTerminate_; }
    platform::ui::Window& window();
    PZVornMenuButton* updateCloseButton() { return closeButton_.get(); }

    // Replaces the application's termination (tests).
    void setTerminateHandler(std::function<void()> handler) { terminate_ = std::move(handler); }

  private:
    void place();
    void redraw();

    VLInstallTasks& installTasks_;
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<PZVornMenuButton> closeButton_;
    std::shared_ptr<platform::Timer> timer_;
    std::uint64_t percentageDone_ = 0;
    std::string titleString_;
    std::string descriptionString_;
    bool hideUpdatingText_ = false;
    bool hideUpdateCloseButton_ = true;
    bool checkmarkShown_ = false;
    bool okToTerminate_ = false;
    double circleWidth_ = 140;
    double doneConstraint_ = 240;
    std::function<void()> terminate_;
};
