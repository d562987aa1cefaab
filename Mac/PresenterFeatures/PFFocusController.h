#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PFOverlayWindow.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using PFFocusBlock = std::function<void()>;

// The black content of a focus window.
class PFFocusView : public platform::ui::View {
public:
    explicit PFFocusView(platform::Rect frame);
    // Layer-backed: the layer itself is the black.
    bool wantsUpdateLayer();

protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;
};

// One black overlay window over one screen, with its fades.
class PFFocusWindowController : public platform::ui::WindowController,
                                public std::enable_shared_from_this<PFFocusWindowController> {
public:
    static constexpr double kFadeDuration = 0.5;
    static constexpr double kInterruptDuration = 0.001;

    // Builds the content and starts the fade-in; done runs when it has ended.
    static std::shared_ptr<PFFocusWindowController> create(std::unique_ptr<PFOverlayWindow> window,
                                                           const std::string& title, PFFocusBlock done);

    std::shared_ptr<platform::ui::TextView> setupTitleViewWithText(const std::string& text);
    void fadeIn(PFFocusBlock block);
    void fadeOut(PFFocusBlock block);
    void interrupt(PFFocusBlock block);

    const std::shared_ptr<PFFocusView>& focusView() const { return focusView_; }
    void setFocusView(std::shared_ptr<PFFocusView> view) { focusView_ = std::move(view); }
    bool isActive() const { return isActive_; }
    void setIsActive(bool active) { isActive_ = active; }

private:
    explicit PFFocusWindowController(std::unique_ptr<PFOverlayWindow> window);
    void hide(double duration, PFFocusBlock block);

    std::shared_ptr<PFFocusView> focusView_;
    bool isActive_ = false;
};

// The focus screen: the audience screen (or every screen) turned black.
class PFFocusController {
public:
    // index -1 covers every screen; an index that matches no screen covers none.
    static std::shared_ptr<PFFocusController> create(const std::string& title, std::int64_t screenIndex = -1);

    void fadeOut(PFFocusBlock block);
    void interrupt();
    bool isActive() const;
    const std::vector<std::shared_ptr<PFFocusWindowController>>& focusWindowControllers() const {
        return focusWindowControllers_;
    }

private:
    PFFocusController() = default;
    std::vector<std::shared_ptr<PFFocusWindowController>> focusWindowControllers_;
};
