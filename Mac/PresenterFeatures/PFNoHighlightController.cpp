#include "PFNoHighlightController.h"

#include "Utils/TamberAdditions.h"
#include "platform/ui/Screen.h"

PFNoHighlightController::PFNoHighlightController() : screens_(platform::ui::screens()) {}

void PFNoHighlightController::setNewPosition(platform::Point p) {
    const double height = screens_.empty() ? 0 : screens_.front().frame.height;
    PZWarpMouseCursorPosition({p.x, height - 1 - p.y});
}
