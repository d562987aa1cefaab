#pragma once

#include "PFGeometry.h"

// The no-highlight mode: nothing is drawn; the highlight's position moves the system cursor.
class PFNoHighlightController {
public:
    // Takes the screen list of this moment.
    PFNoHighlightController();
    // Moves the cursor to p (global screen points), converted with the height of the first screen.
    void setNewPosition(platform::Point p);

private:
    PFScreenList screens_;
};
