#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

// Process-wide guard of the Dock's gesture preferences (Mission Control, App Exposé, Show Desktop,
// Launchpad): loads the user's values, changes single ones for the application's gestures and puts
// the user's values back.
class ZRGestureSync {
  public:
    // Gesture indices; 4 and 5 name the pairs (Mission Control, App Exposé) and (Show Desktop, Launchpad).
    enum : std::int32_t { kMissionControl = 0, kAppExpose = 1, kShowDesktop = 2, kLaunchpad = 3 };

    static ZRGestureSync& instance();

    void setEnable(bool enable);
    bool isEnabled();
    std::int32_t DisableReason();
    void Update();
    bool Modify(std::int32_t index, bool value);
    bool ModifyCombined(std::int32_t index, bool value1, bool value2);
    void Restore();
    bool ExecuteOnTapActions(std::int32_t index);

    bool GestureMissionControl();
    bool GestureAppExpose();
    bool GestureShowDesktop();
    bool GestureLaunchpad();

    std::int32_t state();
    std::int32_t changeCount();
    // Back to a new guard (tests).
    void resetForTesting();

  private:
    ZRGestureSync();
    bool _loadGlobalSettings();
    void _restoreGlobalSettings();
    // Sends the values that differ from what the Dock holds now; whether anything was sent.
    bool sendChanges(const std::vector<std::pair<std::int32_t, bool>>& values);

    std::recursive_mutex mutex_;
    bool mEnable = false;
    std::int32_t mState = 0;
    std::int32_t mCount = 0;
    // The user's values as loaded, and what the Dock holds now (both by gesture index).
    std::optional<std::array<bool, 4>> mLocalCopy;
    std::array<bool, 4> mDockValues{};
    const std::vector<std::string> mKeys;
    std::array<bool, 4> mbLocal{};
};
