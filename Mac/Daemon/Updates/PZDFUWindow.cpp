#include "Updates/PZDFUWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZUserNotification.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;

namespace {

constexpr double kDFUMargin = 20;
// The progress circle's side while updating, and its centre below the panel's top.
constexpr double kCircleWidth = 140, kCircleCentreY = 150;

// The progress figure as a whole percentage, 0 to 100.
double percentOf(const std::string& figure) {
    return std::min(100.0, std::max(0.0, std::atof(figure.c_str())));
}

Font bold(double size) { return brownProBold(size).value_or(Font{"Sans Bold", size}); }
Font regular(double size) { return brownProRegular(size).value_or(Font{"Sans", size}); }

platform::AttributedString centredLine(const std::string& text, const Font& font, const Color& color) {
    return attributedString(text, font, color, platform::TextAlignment::Center, 20, 2);
}

// A panel of the window that draws itself in one go, top-down.
class Panel : public ui::View {
  public:
    Panel(double height, std::function<void(ui::DrawingContext&, Rect)> draw)
        : View(Rect{{0, 0}, PZDFUWindow::kWidth, height}), draw_(std::move(draw)) {}
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& context, Rect) override { draw_(context, bounds()); }

  private:
    std::function<void(ui::DrawingContext&, Rect)> draw_;
};

// A panel that is also a button with the title it shows. The controller hears of the click once the
// click is over: its answer may draw the window anew, which drops this button.
class PanelButton : public ui::Button {
  public:
    PanelButton(Rect frame, const std::string& title, std::function<void(ui::DrawingContext&, Rect)> draw,
                std::function<void()> press)
        : Button(frame), draw_(std::move(draw)) {
        setTitle(title);
        setAction([press = std::move(press)](ui::Control&) {
            if (press) platform::DispatchQueue::main().async(press);
        });
    }
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& context, Rect) override {
        if (draw_) draw_(context, bounds());
    }

  private:
    std::function<void(ui::DrawingContext&, Rect)> draw_;
};

// The notice: the content view of the controller's notice (its title, and its text, the offer's with
// its link), in the panel's place. The view is not flipped: its title lies 16 points below its top,
// its text 4 points below the title, in a box of two lines or as many as the text takes.
std::shared_ptr<ui::View> noticePanel(const PZDFUWindowController& w) {
    auto& notice = w.noticeViewController();
    const auto& view = notice.view();
    const bool twoLines = notice.titleString().find('\n') != std::string::npos;
    const double titleHeight = twoLines ? 48 : 26;
    const double width = PZDFUWindow::kWidth - 2 * kDFUMargin;
    ui::TextLayoutOptions wrapped;
    wrapped.width = width;
    const double textHeight =
        std::max(44.0, std::ceil(ui::measureText(notice.infoTextView()->text(), wrapped).size.height));
    const double height = 16 + titleHeight + 4 + textHeight + 6;
    view->setFrame(Rect{{0, 0}, PZDFUWindow::kWidth, height});
    notice.messageTextField()->setFrame(Rect{{kDFUMargin, height - 16 - titleHeight}, width, titleHeight});
    notice.infoTextView()->setFrame(Rect{{kDFUMargin, 6}, width, textHeight});
    return view;
}

std::shared_ptr<ui::View> buttonPanel(const std::string& label, Color fill, Color text, std::function<void()> press) {
    return std::make_shared<PanelButton>(
        Rect{{0, 0}, PZDFUWindow::kWidth, 44}, label,
        [label, fill, text](ui::DrawingContext& c, Rect b) {
            c.fillRect(b, fill);
            c.drawTextInRect(centredLine(label, bold(14), text), Rect{{0, 13}, b.width, 20});
        },
        std::move(press));
}

std::shared_ptr<Panel> receiverPanel() {
    return std::make_shared<Panel>(70, [](ui::DrawingContext& c, Rect b) {
        // A receiver: its body and its plug.
        const double x = b.width / 2;
        c.fillRect(Rect{{x - 22, 20}, 30, 24}, vornDarkGreyThreeColor());
        c.fillRect(Rect{{x + 8, 26}, 16, 12}, vornSilverTwoColor());
        c.strokeRect(Rect{{x + 8, 26}, 16, 12}, vornDarkGreyThreeColor(), 2);
    });
}

std::shared_ptr<ui::View> updatingPanel(const PZDFUWindowController& w, std::function<void()> close) {
    const double height = w.hideUpdateCloseButton ? 250 : 294;
    auto panel = std::make_shared<Panel>(height, [&w](ui::DrawingContext& c, Rect b) {
        c.drawTextInRect(centredLine(w.titleString, bold(18), vornDarkGreyThreeColor()),
                         Rect{{kDFUMargin, 16}, b.width - 2 * kDFUMargin, 26});
        if (!w.hideUpdatingText)
            c.drawTextInRect(centredLine(w.descriptionString, regular(14), vornDarkGreyThreeColor()),
                             Rect{{kDFUMargin, 44}, b.width - 2 * kDFUMargin, 22});
        if (!w.hideUpdateCloseButton) {
            const Rect button{{0, b.height - 44}, b.width, 44};
            c.fillRect(button, vornNeonYellowColor());
            c.drawTextInRect(centredLine(w.blackString, bold(14), vornDarkGreyThreeColor()),
                             Rect{{0, button.origin.y + 13}, b.width, 20});
        }
    });
    // The progress: a yellow disc growing with the percentage (of the circle view's side), the
    // figure over it; once done, the view narrows and a check mark shows on the full disc.
    const double side = w.circleWidth > 0 ? w.circleWidth : kCircleWidth;
    const Point centre{PZDFUWindow::kWidth / 2, kCircleCentreY};
    auto circle =
        std::make_shared<PZCircleView>(Rect{{centre.x - side / 2, centre.y - side / 2}, side, side});
    circle->setColor(vornNeonYellowColor());
    circle->setPercentage(w.checkmarkShown ? 100u : static_cast<unsigned>(percentOf(w.percentageDone)));
    panel->addSubview(circle);
    panel->addSubview(std::make_shared<Panel>(height, [&w, centre, side](ui::DrawingContext& c, Rect) {
        if (w.checkmarkShown) {
            const double k = side / 60;
            std::vector<Point> mark;
            for (const Point& p :
                 std::initializer_list<Point>{{-22, 0}, {-8, 14}, {22, -16}, {16, -22}, {-8, 2}, {-16, -6}})
                mark.push_back({centre.x + p.x * k, centre.y + p.y * k});
            c.fillPath(mark, vornDarkGreyThreeColor());
        } else {
            c.drawTextInRect(centredLine(w.percentageDone + "%", bold(24), vornDarkGreyThreeColor()),
                             Rect{{centre.x - 50, centre.y - 15}, 100, 32});
        }
    }));
    // The close button the panel draws once the update is done, clickable where it is drawn.
    if (!w.hideUpdateCloseButton)
        panel->addSubview(std::make_shared<PanelButton>(Rect{{0, height - 44}, PZDFUWindow::kWidth, 44}, w.blackString,
                                                        nullptr, std::move(close)));
    return panel;
}

}  // namespace

PZDFUWindow::PZDFUWindow(PZDFUWindowController* controller)
    : controller_(controller),
      window_(std::make_unique<ui::Window>(Rect{{0, 0}, kWidth, 100}, ui::Window::kBorderlessStyle,
                                           ui::Window::kBufferedBacking, false)) {
    window_->setLevel(ui::Window::kFloatingLevel);
    window_->setBackgroundColor(vornSilverColor());
    clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(
        *window_, PZClearOfTimerWindow::Way::BelowTimer, [window = window_.get()] {
            const auto screens = ui::screens();
            const Rect screen = screens.empty() ? Rect{{0, 0}, 1920, 1080} : screens.front().frame;
            window->setFrameTopLeftPoint({screen.width - 310, screen.height - 31});
        });
}

PZDFUWindow::~PZDFUWindow() = default;

void PZDFUWindow::refresh(const PZDFUWindowController& w) {
    // A button's press reaches the controller while this window (and so its controller) is there.
    auto press = [this](void (PZDFUWindowController::*answer)()) -> std::function<void()> {
        if (!controller_) return nullptr;
        return [controller = controller_, answer, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) (controller->*answer)();
        };
    };
    std::vector<std::shared_ptr<ui::View>> panels;
    for (const auto& item : w.stack) {
        if (item == "notice")
            panels.push_back(noticePanel(w));
        else if (item == "accept")
            panels.push_back(buttonPanel(w.yellowString, vornNeonYellowColor(), vornDarkGreyThreeColor(),
                                         press(&PZDFUWindowController::onYellowButton)));
        else if (item == "close")
            panels.push_back(buttonPanel(w.blackString, vornDarkGreyThreeColor(), Color::rgba(1, 1, 1, 1),
                                         press(&PZDFUWindowController::onBlackButton)));
        else if (item == "receiver")
            panels.push_back(receiverPanel());
        else if (item == "updating")
            panels.push_back(updatingPanel(w, press(&PZDFUWindowController::onUpdateCloseButton)));
    }
    double height = 0;
    for (const auto& p : panels) height += p->frame().height;
    auto content = std::make_shared<Panel>(height, [](ui::DrawingContext&, Rect) {});
    double y = 0;
    for (const auto& p : panels) {
        // The content view is flipped: panels go from the top down.
        p->setFrame(Rect{{0, y}, kWidth, p->frame().height});
        y += p->frame().height;
        content->addSubview(p);
    }
    window_->setContentView(content);
    window_->setFrame(Rect{{0, 0}, kWidth, height}, false);
    clearOfTimer_->update();
    if (window_->isVisible()) return;
    window_->orderFront();
    clearOfTimer_->update();
}

void PZDFUWindow::close(const PZDFUWindowController&) { window_->orderOut(); }
