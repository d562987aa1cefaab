#include "Actions/ZRGestureSync2.h"

#include <cmath>
#include <optional>

#include "Actions/ZRPreferences.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::Value;

namespace {

Value readGlobal(const char* key) { return ZRPreferences::read()(ZRPreferences::kGlobalDomain, key); }

// A boolean, or the number 0 or 1, as a boolean; anything else has no boolean meaning.
std::optional<bool> booleanOf(const Value& v) {
    if (v.isBool()) return v.boolValue();
    if (v.isNumber() && (v.real() == 0 || v.real() == 1)) return v.real() == 1;
    return std::nullopt;
}

std::int32_t booleanOption(const char* key) {
    auto b = booleanOf(readGlobal(key));
    return b ? (*b ? 1 : 0) : -1;
}

std::int32_t booleanOr(const char* key, std::int32_t absent) {
    auto r = booleanOption(key);
    return r < 0 ? absent : r;
}

std::int32_t integerOption(const char* key, std::int64_t* out) {
    Value v = readGlobal(key);
    if (v.isInteger() || (v.isReal() && std::trunc(v.real()) == v.real())) {
        *out = v.integerValue();
        return 1;
    }
    return -1;
}

std::int32_t doubleOption(const char* key, double* out) {
    Value v = readGlobal(key);
    if (!v.isNumber()) return -1;
    *out = v.real();
    return 1;
}

std::int32_t doubleOr(const char* key, double absent, double* value) {
    double v = absent;
    if (doubleOption(key, &v) < 0) v = absent;
    if (value) *value = v;
    return 1;
}

std::int32_t integerOrOut(const char* key, std::int32_t absent, std::int32_t* value) {
    std::int64_t v = 0;
    if (integerOption(key, &v) < 0) v = absent;
    if (value) *value = static_cast<std::int32_t>(v);
    return 1;
}

// 1 when absent, else whether the value is not 0.
std::int32_t integerNonZero(const char* key) {
    std::int64_t v = 0;
    return integerOption(key, &v) < 0 ? 1 : (v != 0 ? 1 : 0);
}

}  // namespace

ZRGestureSync2& ZRGestureSync2::instance() {
    static ZRGestureSync2* guard = [] {
        auto* made = new ZRGestureSync2();  // lives until the process ends
        // A user's value that waits for the global domain goes to disk with the reading that finds
        // it whole (the key-repeat reads at each key-down start one when the file changed).
        ZRPreferences::setReadAgainHandler([made](const std::string& domain) {
            if (domain == ZRPreferences::kGlobalDomain && made->mRestoreWaiting.load())
                made->post([](ZRGestureSync2& self) {
                    std::lock_guard lock(self.mutex_);
                    self.finishRestoreLocked();
                });
        });
        return made;
    }();
    return *guard;
}

std::function<void(bool)>& ZRGestureSync2::changeAnnouncer() {
    static std::function<void(bool)> announce = [](bool value) {
        platform::DistributedNotificationCenter::defaultCenter().post(kDidChangeNotification, std::nullopt,
                                                                      {{"value", value}}, true);
    };
    return announce;
}

void ZRGestureSync2::post(std::function<void(ZRGestureSync2&)> call) {
    {
        std::lock_guard lock(postMutex_);
        if (!postingEnded_) {
            posted_.push_back(std::move(call));
            if (!poster_.joinable()) poster_ = std::thread([this] { runPosted(); });
            postChanged_.notify_all();
            return;
        }
    }
    call(*this);
}

void ZRGestureSync2::runPosted() {
    std::unique_lock lock(postMutex_);
    for (;;) {
        postChanged_.wait(lock, [this] { return !posted_.empty(); });
        auto call = std::move(posted_.front());
        posted_.pop_front();
        running_ = true;
        lock.unlock();
        call(*this);
        lock.lock();
        running_ = false;
        postChanged_.notify_all();
    }
}

void ZRGestureSync2::finishPosted() {
    std::unique_lock lock(postMutex_);
    postChanged_.wait(lock, [this] { return posted_.empty() && !running_; });
}

void ZRGestureSync2::endPosting() {
    {
        std::lock_guard lock(postMutex_);
        postingEnded_ = true;
    }
    finishPosted();
    std::lock_guard lock(mutex_);
    finishRestoreLocked();
}

void ZRGestureSync2::resetForTesting() {
    finishPosted();
    {
        std::lock_guard lock(postMutex_);
        postingEnded_ = false;
    }
    std::lock_guard lock(mutex_);
    mEnable = false;
    mUserValue = Value();
    mAppCurtainSwipeState = 0;
    mRestoreWaiting = false;
}

void ZRGestureSync2::write(const Value& value) {
    ZRPreferences::write()(ZRPreferences::kGlobalDomain, kSwipeKey, value);
    if (auto b = booleanOf(value)) changeAnnouncer()(*b);
}

void ZRGestureSync2::restoreLocked() {
    ZRPreferences::write()(ZRPreferences::kGlobalDomain, kSwipeKey, mUserValue);  // absent: removed again
    mAppCurtainSwipeState = 0;
    mRestoreWaiting = true;
    finishRestoreLocked();
}

void ZRGestureSync2::restorePendingFromEarlierRun() {
    Value pending = ZRPreferences::read()(kPendingDomain, kPendingKey);
    if (!pending.isDictionary()) return;
    const Value* original = pending.find("value");
    mUserValue = original ? *original : Value();
    restoreLocked();
}

void ZRGestureSync2::finishRestoreLocked() {
    if (!mRestoreWaiting) return;
    // Writes what waits and reads the file: false while the domain does not read whole, and the
    // value then still waits among its writes.
    bool onDisk = false;
    ZRPreferences::readSynchronized(ZRPreferences::kGlobalDomain, kSwipeKey, &onDisk);
    if (!onDisk) return;
    mRestoreWaiting = false;
    if (auto b = booleanOf(mUserValue)) changeAnnouncer()(*b);
    ZRPreferences::write()(kPendingDomain, kPendingKey, Value());
}

void ZRGestureSync2::setEnable(bool enable) {
    std::lock_guard lock(mutex_);
    if (mEnable && !enable && mAppCurtainSwipeState != 0) restoreLocked();
    // A preference left changed by a run that ended mid-gesture is put back before the guard acts.
    if (!mEnable && enable && mAppCurtainSwipeState == 0) restorePendingFromEarlierRun();
    mEnable = enable;
}

bool ZRGestureSync2::isEnabled() {
    std::lock_guard lock(mutex_);
    return mEnable;
}

std::int32_t ZRGestureSync2::DisableReason() { return isEnabled() ? 0 : 1; }

std::int32_t ZRGestureSync2::state() {
    std::lock_guard lock(mutex_);
    return mAppCurtainSwipeState;
}

void ZRGestureSync2::setAppCurtainSwipe(bool value) {
    std::lock_guard lock(mutex_);
    if (!mEnable || mAppCurtainSwipeState != 0) return;
    // The last gesture's user's value first, when it still waits for the domain to read whole.
    finishRestoreLocked();
    if (mRestoreWaiting) return;
    // What is put back after the gesture: the file's value now, not one read before another
    // program changed it.
    bool known = false;
    const Value current = ZRPreferences::readSynchronized(ZRPreferences::kGlobalDomain, kSwipeKey, &known);
    // A domain that does not read now (another program writing it, a text it cannot hold) is left
    // alone: what would be put back is not known, and the rest of it could not be kept.
    if (!known) return;
    auto b = booleanOf(current);
    if (b && *b == value) return;  // already right: nothing written
    mUserValue = current;
    // Remember the original first, so even a crash between here and the restore loses nothing.
    Value::Dictionary pending;
    if (!current.isNull()) pending["value"] = current;
    ZRPreferences::write()(kPendingDomain, kPendingKey, Value(pending));
    write(Value(value));
    mAppCurtainSwipeState = 2;
}

void ZRGestureSync2::Restore() {
    std::lock_guard lock(mutex_);
    if (mAppCurtainSwipeState == 2) restoreLocked();
}

void ZRGestureSync2::restoreEarlierRun() {
    std::lock_guard lock(mutex_);
    if (mAppCurtainSwipeState == 0 && !mRestoreWaiting) restorePendingFromEarlierRun();
}

std::int32_t ZRGestureSync2::SettingSwapLeftRightButton() { return booleanOr("com.apple.mouse.swapLeftRightButton", 0); }
std::int32_t ZRGestureSync2::SettingDoubleClickSpeed(double* v) { return doubleOr("com.apple.mouse.doubleClickThreshold", 0.5, v); }
std::int32_t ZRGestureSync2::SettingTrackpadScrollingSpeed(double* v) { return doubleOr("com.apple.trackpad.scrolling", 0.3125, v); }
std::int32_t ZRGestureSync2::SettingMouseScrollingSpeed(double* v) { return doubleOr("com.apple.scrollwheel.scaling", 0.3125, v); }
std::int32_t ZRGestureSync2::SettingScrollBehavior() { return integerNonZero("com.apple.trackpad.scrollBehavior"); }
std::int32_t ZRGestureSync2::SettingMomentumScroll() { return booleanOr("com.apple.trackpad.momentumScroll", 1); }
std::int32_t ZRGestureSync2::SettingCurtainSwipe() { return booleanOption(kSwipeKey); }
std::int32_t ZRGestureSync2::SettingTapBehavior() {
    std::int64_t v = 0;
    return integerOption("com.apple.mouse.tapBehavior", &v) > 0 && v > 0 ? 1 : 0;
}
std::int32_t ZRGestureSync2::SettingSecondaryClick() { return booleanOr("com.apple.trackpad.enableSecondaryClick", 1); }
std::int32_t ZRGestureSync2::SettingSecondaryClickBehavior(std::int32_t* v) { return integerOrOut("com.apple.trackpad.trackpadCornerClickBehavior", 0, v); }
std::int32_t ZRGestureSync2::SettingLookUp() { return integerNonZero("com.apple.trackpad.threeFingerTapGesture"); }
std::int32_t ZRGestureSync2::Setting3FDrag() { return booleanOr("com.apple.trackpad.threeFingerDragGesture", 0); }
std::int32_t ZRGestureSync2::SettingTrackingSpeed(double* v) { return doubleOr("com.apple.trackpad.scaling", 0.6875, v); }
std::int32_t ZRGestureSync2::SettingScrollingDirection() { return booleanOr("com.apple.swipescrolldirection", 1); }
std::int32_t ZRGestureSync2::SettingScreenZoom() { return booleanOr("com.apple.trackpad.pinchGesture", 1); }
std::int32_t ZRGestureSync2::SettingSmartZoom() { return booleanOr("com.apple.trackpad.twoFingerDoubleTapGesture", 1); }
std::int32_t ZRGestureSync2::SettingRotate() { return booleanOr("com.apple.trackpad.rotateGesture", 1); }
std::int32_t ZRGestureSync2::SettingTwoFingerHorizSwipe() { return booleanOr(kSwipeKey, 1); }
std::int32_t ZRGestureSync2::SettingThreeFingerHorizSwipe(std::int32_t* v) { return integerOrOut("com.apple.trackpad.threeFingerHorizSwipeGesture", 0, v); }
std::int32_t ZRGestureSync2::SettingFourFingerHorizSwipe(std::int32_t* v) { return integerOrOut("com.apple.trackpad.fourFingerHorizSwipeGesture", 2, v); }
std::int32_t ZRGestureSync2::SettingThreeFingerVertSwipe(std::int32_t* v) { return integerOrOut("com.apple.trackpad.threeFingerVertSwipeGesture", 0, v); }
std::int32_t ZRGestureSync2::SettingFourFingerVertSwipe(std::int32_t* v) { return integerOrOut("com.apple.trackpad.fourFingerVertSwipeGesture", 2, v); }
std::int32_t ZRGestureSync2::SettingTwoFingerLrEdgeSwipe() { return integerNonZero("com.apple.trackpad.twoFingerFromRightEdgeSwipeGesture"); }
