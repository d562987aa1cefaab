#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/Desktop.h"

class PZDevice;

// The presentation monitor's notifications on the process's default centre: posted by the monitor
// in the layer above, observed by the device registry and the presenter-key bridge.
inline constexpr const char* kPresentationModeStartedNotification = "kPresentationModeStartedNotification";
inline constexpr const char* kPresentationModeEndedNotification = "kPresentationModeEndedNotification";

// What the device objects, their registry and the update window ask of the presenter effects,
// presentation detection, the menu and the update controller, which live in layers above them: those
// layers install the calls when they start; until then each call does nothing (and the questions
// answer NO). Tests install their own.
struct PZDeviceUIHooks {
    // The presentation monitor: a slide show runs.
    static std::function<bool()>& isPresentationMode();
    // The presentation monitor: a detection cycle as soon as one can start; the block runs once that
    // cycle is over (its start or end announced), or at once when no cycle will come.
    static std::function<void(std::function<void()> done)>& detectPresentationNow();
    // The presentation monitor: the slide show's end just announced rested on a cycle that did not
    // hear the application, so the show may be found again at once.
    static std::function<bool()>& presentationEndDoubtful();
    // The effects controller: stop (or freeze) the current effect; the focus screen shows.
    static std::function<void()>& stopCurrentFeature();
    static std::function<bool()>& isFocusScreenActive();
    // The effects controller: the presenter's own screen while a slide show runs (none otherwise).
    static std::function<std::optional<platform::desktop::Screen>()>& privateScreen();
    // The cursor control's single instance, made with the menu (its hidden cursor window).
    static std::function<void()>& makeCursorControl();
    // The application delegate's menu controller.
    static std::function<void(PZDevice*)>& menuDeviceArrival();
    static std::function<void(std::uint64_t modelId)>& menuDeviceRemovedWithModel();
    static std::function<void(std::uint32_t receiverPid)>& menuBlankReceiverArrival();
    // The settings window, opened through the menu ("about": on its about tab); the update window's
    // offer link asks for it.
    static std::function<void(const std::string& what)>& menuAdvancedSettings();
    // The update controller: a remote is connected (its firmware checked, an interrupted update
    // resumed) or gone.
    static std::function<void(PZDevice&)>& updateDeviceConnected();
    static std::function<void(PZDevice&)>& updateDeviceRemoved();
    // Back to doing nothing (tests).
    static void reset();
};
