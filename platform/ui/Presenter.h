#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;
class StatusItem;

// What shows the application's windows and status items to a person. The default shows nothing
// (everything stays off-screen, where tests read windows and pictures directly); another presenter,
// set at start-up, mirrors windows and the status item on a real display and feeds the user's input
// back through the event posting calls of EventDispatch.h. Called on the main thread.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void windowShown(Window&) {}
    virtual void windowHidden(Window&) {}
    // Frame, level, title or opacity changed while shown.
    virtual void windowChanged(Window&) {}
    // Something in a shown window drew anew: its picture (Window::picture) changed.
    virtual void windowContentChanged(Window&) {}
    virtual void windowDestroyed(Window&) {}
    virtual void statusItemChanged(StatusItem&) {}
    virtual void statusItemRemoved(StatusItem&) {}
    // Where the item's button is on screen; the default is the off-screen menu bar's place for it.
    virtual Rect statusItemButtonFrame(const StatusItem&, Rect offScreenFrame) { return offScreenFrame; }
    // The application starts or stops listening for clicks outside its windows (a global monitor of
    // mouse-downs, as an open menu has): a presenter on a real display catches them for it and posts
    // them with postEventOutsideApplication.
    virtual void clicksOutsideWanted(bool) {}
    // Overlays of these sizes in pixels (an effect's window per screen) may soon be shown: a
    // presenter may make ready now what their first pictures need, and keep it until it is called
    // with none.
    virtual void prepareOverlayPictures(const std::vector<Size>&) {}
    // An overlay's effect is released: its pictures still waiting to be sent are dropped (newer, and
    // so brighter, frames of a fade-in than the screen shows), and the answer is the opacity of the
    // one the screen shows, for its fade-out to start from: nothing sent after the release is
    // brighter (one sent before it and still on its way lands all the same, and stands until the
    // fade-out's first picture). 0 when nothing of it is on the screen yet (its pictures wait, or
    // are on their way, behind a busy display): none is laid on, and the caller hides the window
    // now. Nothing when the presenter shows each picture
    // at once, as the default does: the window's own opacity is what shows.
    virtual std::optional<double> withdrawWaitingPictures(Window&) { return std::nullopt; }
};

Presenter& presenter();
// Whether a presenter other than the off-screen default is set: pictures of shown windows are then
// asked for as they change.
bool presenterShowsWindows();
// nullptr puts the off-screen default back.
void setPresenter(std::shared_ptr<Presenter> presenter);

}  // namespace platform::ui
