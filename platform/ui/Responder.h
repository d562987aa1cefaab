#pragma once

#include "platform/ui/Event.h"

namespace platform::ui {

// Something that takes events: views and windows. An event a responder does not handle goes on to
// its next responder (a view's superview, the content view's window), and is dropped at the end.
class Responder {
public:
    virtual ~Responder() = default;

    virtual Responder* nextResponder() const { return nullptr; }
    virtual bool acceptsFirstResponder() const { return false; }
    // Asked when focus arrives or leaves; answering false keeps the focus where it is.
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    virtual void mouseDown(const Event& event) { pass(&Responder::mouseDown, event); }
    virtual void mouseUp(const Event& event) { pass(&Responder::mouseUp, event); }
    virtual void mouseDragged(const Event& event) { pass(&Responder::mouseDragged, event); }
    virtual void mouseMoved(const Event& event) { pass(&Responder::mouseMoved, event); }
    virtual void rightMouseDown(const Event& event) { pass(&Responder::rightMouseDown, event); }
    virtual void rightMouseUp(const Event& event) { pass(&Responder::rightMouseUp, event); }
    virtual void otherMouseDown(const Event& event) { pass(&Responder::otherMouseDown, event); }
    virtual void otherMouseUp(const Event& event) { pass(&Responder::otherMouseUp, event); }
    // Entered and exited go to the view that owns the tracking area only.
    virtual void mouseEntered(const Event&) {}
    virtual void mouseExited(const Event&) {}
    virtual void scrollWheel(const Event& event) { pass(&Responder::scrollWheel, event); }
    virtual void keyDown(const Event& event) { pass(&Responder::keyDown, event); }
    virtual void keyUp(const Event& event) { pass(&Responder::keyUp, event); }

private:
    void pass(void (Responder::*handler)(const Event&), const Event& event) {
        if (Responder* next = nextResponder()) (next->*handler)(event);
    }
};

}  // namespace platform::ui
