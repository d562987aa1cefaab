#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UI/PZMenuViews.h"
#include "platform/core/Observable.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

// Every page of the menu-bar menu derives from this: its level in the page tree (1 first page, 2
// device page, 3 pages opened from the device page, 4 pages opened from those), the page "back"
// returns to, the height it needs now, the colour of the menu's top arrow while it shows, and the
// hooks the menu window controller calls around a slide. Pages are 300 points wide. A page builds
// its views once, when the menu is made (loadView, then awakeFromNib), and publishes its height
// from viewDidLayout under its own observable key, which the menu window follows.
//
// Only a page class makes a page (the constructor is protected): a bare base page does not exist.
class PZMenuPageView;
class PZVornMenuButton;

class PZUserMenuBaseViewController : public platform::Observable {
  public:
    static constexpr double kPageWidth = 300;
    // Where a header's text starts when the return chevron sits before it.
    static constexpr double kHeaderTextLeft = 40;
    ~PZUserMenuBaseViewController() override;

    const std::string& nibName() const { return nibName_; }
    int menuLevel() const { return menuLevel_; }
    void setMenuLevel(int level) { menuLevel_ = level; }
    std::shared_ptr<PZUserMenuBaseViewController> parentController() const { return parent_.lock(); }
    double viewHeight() const { return viewHeight_; }
    void setViewHeight(double h) { viewHeight_ = h; }
    const platform::Color& topViewColor() const { return topViewColor_; }
    void setTopViewColor(platform::Color c) { topViewColor_ = c; }
    bool showing() const { return showing_; }
    virtual std::string analyticsName() const { return {}; }

    // The page's view, built (and awoken) on first use.
    const std::shared_ptr<platform::ui::View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Tests follow which pages build their views, and in what order: the observer is told once a
    // page's view is built and awoken. None by default.
    static void setViewLoadObserverForTesting(
        std::function<void(const PZUserMenuBaseViewController&)> observer);

    virtual void menuWillSlideIn() { showing_ = true; }
    virtual void menuDidSlideIn() {}
    virtual void menuWillSlideOut() {}
    virtual void menuDidSlideOut() { showing_ = false; }
    virtual void updateConnectState() {}
    virtual void mouseDownInWindow(const platform::ui::Event&) {}
    // Called after each layout pass of the page's view.
    virtual void viewDidLayout() {}

    // The way back: the chevron at the left of the page's header goes where the menu window
    // controller says (the parent page; from the device page, the choice of remote).
    void setReturnAction(std::function<void()> action) { returnAction_ = std::move(action); }
    PZVornMenuButton* returnButton() const { return returnButton_.get(); }

    // Makes a wrapping label as tall as its text at that width.
    static void layoutTextField(platform::ui::TextField& field, double maxLayoutWidth);

    // Building blocks of the pages' layouts: a label laid out by constraints (wrapping at
    // `wrapWidth` when it is above 0), and a page root with its vertical stack of rows.
    static std::shared_ptr<platform::ui::TextField> makeLabel(const std::string& text,
                                                              std::optional<platform::Font> font,
                                                              platform::Color color, double wrapWidth = 0);
    // Pins a subview's leading and top edges inside its superview (and, when given, its width and
    // height).
    static void place(platform::ui::View& view, double x, double y, double width = -1, double height = -1);

  protected:
    PZUserMenuBaseViewController(std::string nibName, int level,
                                 const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    // Builds the page's views (what an interface file holds).
    virtual std::shared_ptr<platform::ui::View> loadView() = 0;
    virtual void viewDidLoad();
    virtual void awakeFromNib() {}
    // Sets viewHeight and announces it under the page's observed key.
    void publishHeight(const std::string& key, double height, double& stored);
    // A black page root, 300 points wide, holding `stack` (vertical, rows stretched across) at its
    // top; the root is at least as tall as the stack and calls viewDidLayout after each layout pass.
    std::shared_ptr<PZMenuPageView> makePageView(const std::shared_ptr<platform::ui::StackView>& stack);
    // The current remote's settings (none without a remote).
    static std::shared_ptr<platform::ObservableDictionary> deviceSettings();
    // Puts the return chevron at the left of the header, level with a first line of text 16
    // points down.
    void addReturnButton(platform::ui::View& header);
    // The coloured band at the top of a page, 50 points tall, with the return chevron and a line of
    // white text after it.
    void makeHeaderBand(std::shared_ptr<PZMenuColorView>& band,
                        std::shared_ptr<platform::ui::TextField>& text);
    // A coloured band of white text wrapping at 260 points, as tall as the text with 16 points above
    // and below.
    static void makeInfoBand(std::shared_ptr<PZMenuColorView>& band,
                             std::shared_ptr<platform::ui::TextField>& text);

  private:
    std::string nibName_;
    int menuLevel_ = 0;
    std::weak_ptr<PZUserMenuBaseViewController> parent_;
    double viewHeight_ = 0;
    platform::Color topViewColor_;
    bool showing_ = false;
    std::shared_ptr<platform::ui::View> view_;
    std::function<void()> returnAction_;
    std::shared_ptr<PZVornMenuButton> returnButton_;
};

// The root view of a page: a coloured view that tells its page after each layout pass.
class PZMenuPageView : public PZMenuColorView {
  public:
    explicit PZMenuPageView(std::function<void()> didLayout) : didLayout_(std::move(didLayout)) {}
    void layout() override {
        if (didLayout_) didLayout_();
    }

  private:
    std::function<void()> didLayout_;
};

// The strip at the top of the menu window with the arrow that points at the status item.
class PZUserMenuTopView : public platform::ui::View {
  public:
    static constexpr double kTipX = 269;
    PZUserMenuTopView() : View({{0, 0}, 300, 15}) {}
    const platform::Color& color() const { return color_; }
    void setColor(platform::Color c) { color_ = c, setNeedsDisplay(true); }
    // Where the arrow's tip is, from the view's left edge, and whether it points down (the strip
    // then lies under the pages, which the menu shows above its item).
    double tipX() const { return tipX_; }
    bool pointsDown() const { return down_; }
    void pointAt(double tipX, bool down);

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Color color_ = platform::Color::rgba(0, 0, 0, 0);
    double tipX_ = kTipX;
    bool down_ = false;
};

// The menu window: borderless, and able to take the keyboard (the pages' entry fields).
// Mouse-downs that no view takes reach the window, which hands them to its handler (the menu
// window controller passes them to the page shown).
class PZUserMenuWindow : public PZMenuPanelWindow {
  public:
    using PZMenuPanelWindow::PZMenuPanelWindow;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
    void setMouseDownHandler(std::function<void(const platform::ui::Event&)> handler) {
        mouseDownHandler_ = std::move(handler);
    }
    void mouseDown(const platform::ui::Event& event) override {
        if (mouseDownHandler_) mouseDownHandler_(event);
    }

  private:
    std::function<void(const platform::ui::Event&)> mouseDownHandler_;
};
