#pragma once

#include "Presentation/ScriptingBridgeContext.h"
#include "platform/desktop/Scripting.h"

// PowerPoint 2011: on which screen its slide show runs, from the size of the slide-show window.
class PowerPoint2011Context : public ScriptingBridgeContext {
  public:
    // Nothing when PowerPoint has no scripting interface.
    static std::shared_ptr<PowerPoint2011Context> create(const platform::desktop::RunningApplication& app);

    // The frame (screen space) of the last screen with exactly the slide-show window's size, or the
    // zero rectangle; nothing when PowerPoint failed or did not answer in time. Asked off the main
    // thread; answers on the main queue.
    void audienceScreenBounds(std::function<void(std::optional<platform::Rect>)> done);
    // The matching rule itself.
    static platform::Rect screenWithSize(double width, double height, const ScreenFrames& screens);

    explicit PowerPoint2011Context(const platform::desktop::RunningApplication& app);

  private:
    std::shared_ptr<platform::desktop::scripting::ScriptedApplication> app_;
};
