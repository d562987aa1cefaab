#include "Actions/ZRGestureSync.h"

#include "Utils/SystemVersionUtil.h"
#include "platform/desktop/Dock.h"

using platform::Value;

namespace {

constexpr const char* kTapNotifications[] = {"com.apple.expose.awake", "com.apple.expose.front.awake",
                                             "com.apple.showdesktop.awake", "com.apple.launchpad.toggle"};
// The Dock takes a restored dictionary only before 10.12.
constexpr std::uint32_t kLastVersionThatRestores = 0x1011FF;

bool validIndex(std::int32_t i) { return i >= 0 && i < 4; }

}  // namespace

ZRGestureSync::ZRGestureSync()
    : mKeys{"showMissionControlGestureEnabled", "showAppExposeGestureEnabled", "showDesktopGestureEnabled",
            "showLaunchpadGestureEnabled"} {}

ZRGestureSync& ZRGestureSync::instance() {
    static ZRGestureSync* guard = new ZRGestureSync();  // lives until the process ends
    return *guard;
}

void ZRGestureSync::resetForTesting() {
    std::lock_guard lock(mutex_);
    mEnable = false;
    mState = mCount = 0;
    mLocalCopy.reset();
    mDockValues = {};
    mbLocal = {};
}

void ZRGestureSync::setEnable(bool enable) {
    std::lock_guard lock(mutex_);
    if (mEnable && !enable) {
        if (mState == 2) _restoreGlobalSettings();
        mLocalCopy.reset();
        mState = mCount = 0;
    }
    mEnable = enable;
}

bool ZRGestureSync::isEnabled() {
    std::lock_guard lock(mutex_);
    return mEnable;
}

std::int32_t ZRGestureSync::DisableReason() { return isEnabled() ? 0 : 1; }

std::int32_t ZRGestureSync::state() {
    std::lock_guard lock(mutex_);
    return mState;
}

std::int32_t ZRGestureSync::changeCount() {
    std::lock_guard lock(mutex_);
    return mCount;
}

bool ZRGestureSync::GestureMissionControl() {
    std::lock_guard lock(mutex_);
    return mbLocal[kMissionControl];
}
bool ZRGestureSync::GestureAppExpose() {
    std::lock_guard lock(mutex_);
    return mbLocal[kAppExpose];
}
bool ZRGestureSync::GestureShowDesktop() {
    std::lock_guard lock(mutex_);
    return mbLocal[kShowDesktop];
}
bool ZRGestureSync::GestureLaunchpad() {
    std::lock_guard lock(mutex_);
    return mbLocal[kLaunchpad];
}

bool ZRGestureSync::_loadGlobalSettings() {
    const auto values = platform::desktop::dockCopyPreferences(mKeys);
    if (!values) return false;
    mLocalCopy.reset();
    if (values->empty()) return true;  // the Dock answered without values: nothing to restore later
    std::array<bool, 4> copy{};
    for (std::size_t i = 0; i < mKeys.size(); ++i) {
        auto it = values->find(mKeys[i]);
        if (it == values->end()) return false;
        const Value& v = it->second;
        if (v.isBool())
            copy[i] = v.boolValue();
        else if (v.isNumber())
            copy[i] = v.real() != 0;
        else
            return false;
    }
    mLocalCopy = copy;
    mDockValues = copy;
    mbLocal = copy;
    return true;
}

void ZRGestureSync::Update() {
    std::lock_guard lock(mutex_);
    if (!mEnable || mState != 0) return;
    if (!_loadGlobalSettings()) return;
    mState = 1;
    mCount = 0;
}

bool ZRGestureSync::sendChanges(const std::vector<std::pair<std::int32_t, bool>>& values) {
    Value::Dictionary changes;
    for (auto [index, value] : values) {
        // Compared with what the Dock holds now, so going back to the user's value is sent too.
        if (value == mDockValues[index]) continue;
        changes[mKeys[index]] = value;
        mDockValues[index] = value;
    }
    if (changes.empty()) return false;
    platform::desktop::dockSetPreferences(changes);
    return true;
}

bool ZRGestureSync::Modify(std::int32_t index, bool value) {
    std::lock_guard lock(mutex_);
    if (!mEnable || !validIndex(index)) return false;
    mbLocal[index] = value;
    if (mState != 1 && mState != 2) return false;
    if (!mLocalCopy) {
        mState = mCount = 0;
        return false;
    }
    if (!sendChanges({{index, value}})) return false;
    ++mCount;
    mState = 2;
    return true;
}

bool ZRGestureSync::ModifyCombined(std::int32_t index, bool value1, bool value2) {
    std::lock_guard lock(mutex_);
    if (!mEnable || (index != 4 && index != 5)) return false;
    const std::int32_t first = index == 4 ? kMissionControl : kShowDesktop;
    const std::int32_t second = index == 4 ? kAppExpose : kLaunchpad;
    mbLocal[first] = value1;
    mbLocal[second] = value2;
    if (mState != 1) return false;
    if (!mLocalCopy) {
        mState = mCount = 0;
        return false;
    }
    sendChanges({{first, value1}, {second, value2}});
    mState = 2;
    ++mCount;
    return true;
}

void ZRGestureSync::_restoreGlobalSettings() {
    if (mLocalCopy) {
        Value::Dictionary saved;
        for (std::size_t i = 0; i < mKeys.size(); ++i)
            if ((*mLocalCopy)[i] != mDockValues[i]) saved[mKeys[i]] = (*mLocalCopy)[i];
        if (!saved.empty() && SystemVersionUtil::packedOSVersion() <= kLastVersionThatRestores)
            platform::desktop::dockSetPreferences(saved);
    }
    mLocalCopy.reset();
    mState = mCount = 0;
}

void ZRGestureSync::Restore() {
    std::lock_guard lock(mutex_);
    if (!mEnable) return;
    if (mState == 2) {
        _restoreGlobalSettings();
        return;
    }
    mLocalCopy.reset();
    mState = 0;
}

bool ZRGestureSync::ExecuteOnTapActions(std::int32_t index) {
    std::lock_guard lock(mutex_);
    if (!mEnable || !validIndex(index)) return false;
    platform::desktop::dockSendNotification(kTapNotifications[index]);
    return true;
}
