#include "Devices/ZR1B04FeatureImplementation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Actions/ZRActionRegistry.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRNotificationCenterHook.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Desktop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::Value;
namespace desktop = platform::desktop;

namespace {

unsigned char included1B04 = 0;
const RegisterFeatureImplementation register1B04(featureImplementationClass<ZR1B04FeatureImplementation>(),
                                                 ZR1B04FeatureImplementation::kFeatureID);
ZRNotificationCenterHook g_centerHook;

// Tasks the bridge binds.
constexpr std::int32_t kTaskNext = 182, kTaskBack = 184, kTaskLeftClick = 56, kTaskVignette = 183,
                       kTaskMagnifier = 187, kTaskCircle = 10007, kTaskNoHighlight = 10008;

bool liveBoolSetting(const PZDevice::LiveDictionary& settings, const char* key) {
    const Value v = settings->objectForKey(key);
    return v.isBool() ? v.boolValue() : v.isNumber() && v.integer() != 0;
}

bool listsControl(const std::vector<unsigned>& list, unsigned id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

ZRFeatureImplementationForceInclusion1B04::ZRFeatureImplementationForceInclusion1B04() { included1B04 = 1; }

// Observes a UI device's per-model settings for the bridge and hears of the device's removal; it
// outlives neither the bridge nor its registrations.
class ZR1B04FeatureImplementation::SettingsObservation : public PZDevice::SettingsObserver {
  public:
    explicit SettingsObservation(ZR1B04FeatureImplementation& bridge) : bridge_(bridge) {}
    ~SettingsObservation() override { stop(); }
    void observe(const std::shared_ptr<PZDevice>& device) {
        stop();
        auto settings = device->settings();
        settings_ = settings;
        if (!settings) return;
        settings->addObserver(this, PZDevice::settingsKeyPaths(), 0,
                               [this](const std::string&, const platform::KeyValueChange&) {
                                   bridge_.applyUserDefaults();
                               });
    }
    void stop() {
        if (auto s = settings_.lock()) s->removeObserver(this);
        settings_.reset();
    }
    void removeObservationOfDevice(PZDevice& device) override {
        if (auto s = settings_.lock(); s && s == device.settings()) stop();
        if (device.ZR1B04FeatureImplementationObserver().get() == this)
            device.setZR1B04FeatureImplementationObserver({});
    }

  private:
    ZR1B04FeatureImplementation& bridge_;
    std::weak_ptr<platform::ObservableDictionary> settings_;
};

const std::map<unsigned, std::int32_t>& ZR1B04FeatureImplementation::dictControlIdDownToNotification() {
    static const std::map<unsigned, std::int32_t> table{
        {kCtrlPointer, ZRDaemonPresenterPointKeyDown},
        {kCtrlNextLong, ZRDaemonPresenterNextKeyLongPressDown},
        {kCtrlBackLong, ZRDaemonPresenterBackKeyLongPressDown},
        {kCtrlNext, ZRDaemonPresenterNextKeyDown},
        {kCtrlBack, ZRDaemonPresenterBackKeyDown},
        {kCtrlLeftClick, ZRDaemonPresenterLeftClickDown},
        {kCtrlLaser, ZRDaemonPresenterLaserKeyDown},
        {kCtrlLaserLong, ZRDaemonPresenterLaserKeyLongPressDown},
    };
    return table;
}

const std::map<unsigned, std::int32_t>& ZR1B04FeatureImplementation::dictControlIdUpToNotification() {
    static const std::map<unsigned, std::int32_t> table{
        {kCtrlPointer, ZRDaemonPresenterPointKeyUp},
        {kCtrlNextLong, ZRDaemonPresenterNextKeyLongPressUp},
        {kCtrlBackLong, ZRDaemonPresenterBackKeyLongPressUp},
        {kCtrlNext, ZRDaemonPresenterNextKeyUp},
        {kCtrlBack, ZRDaemonPresenterBackKeyUp},
        {kCtrlLaser, ZRDaemonPresenterLaserKeyUp},
        {kCtrlLaserLong, ZRDaemonPresenterLaserKeyLongPressUp},
    };
    return table;
}

void ZR1B04FeatureImplementation::setNotificationCenterForTesting(platform::DistributedNotificationCenter* center) {
    g_centerHook.setForTesting(center);
}

platform::DistributedNotificationCenter& ZR1B04FeatureImplementation::center() const {
    return g_centerHook.center();
}

bool ZR1B04FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature1B04SpecialKeys>(device);
}

ZR1B04FeatureImplementation::ZR1B04FeatureImplementation(ZROrlentaDevice& device) : _orlentaDevice(device) {
    if (auto* holder = ZR1B04FeatureSingleton::sharedInstanceForModelId(device.modelId())) {
        dictionaryCtrlIdToTask_ = holder->dictionaryCtrlIdToTask();
        dictionaryCtrlIdToTaskOnboarding_ = holder->dictionaryCtrlIdToTaskOnboarding();
        dictionaryCtrlIdToAutoRepeatStateMachine_ = holder->dictionaryCtrlIdToAutoRepeatStateMachine();
        dictionaryCtrlIdToReportingCache_ = holder->dictionaryCtrlIdToReportingCache();
        dictionaryTaskIdToGestureHandler_ = holder->dictionaryTaskIdToGestureHandler();
        dictionaryCtrlIdToGestureTaskId_ = holder->dictionaryCtrlIdToGestureTaskId();
    }
    feature1B04EventsListener_ = std::make_shared<ZR1B04EventsListener>(this);
    feature1B04EventsListener2_ = std::make_shared<ZR1B04EventsListener2>(this);
    settingsObservation_ = std::make_shared<SettingsObservation>(*this);

    auto& nc = platform::NotificationCenter::defaultCenter();
    observers_.push_back(nc.addObserver(this, kPresentationModeStartedNotification, nullptr,
                                        [this](const platform::Notification&) { presentationStarted(); }));
    observers_.push_back(nc.addObserver(this, kPresentationModeEndedNotification, nullptr,
                                        [this](const platform::Notification&) { presentationEnded(); }));
    observers_.push_back(nc.addObserver(this, kPresentationModeUserResetTimer, nullptr,
                                        [this](const platform::Notification&) { presentationTimerReset(); }));
    observers_.push_back(nc.addObserver(this, kHighlightTemporarySelection, nullptr,
                                        [this](const platform::Notification& n) { selectTemporaryHighlight(n); }));
    // A frozen effect ended by the presenter's click, a key or the status button: the left click the
    // freeze took comes back to the remote as when the remote ends it.
    observers_.push_back(
        nc.addObserver(this, kFrozenEffectEndedNotification, nullptr, [this](const platform::Notification&) {
            if (endingFreeze_ || !std::exchange(clickDivertedForFreeze_, false)) return;
            divertCursorClick(false);
        }));
    center().addObserver(
        this, [this](const platform::DistributedNotification& n) { daemonNotificationArrived(n); },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);

    readyToUnfreeze_ = false;
    // The handlers hold only a flag of the bridge's life.
    std::weak_ptr<bool> alive = alive_;
    const auto handle = [this, alive](const desktop::Event& e) {
        if (alive.lock()) handleMonitoredEvent(e);
    };
    using desktop::eventMaskBit;
    namespace T = desktop::EventType;
    localMonitor_ = desktop::addLocalMonitor(
        eventMaskBit(T::LeftMouseDown) | eventMaskBit(T::MouseMoved) | eventMaskBit(T::KeyDown),
        [handle](const desktop::Event& e) -> std::optional<desktop::Event> {
            handle(e);
            return e;
        });
    globalMonitor_ = desktop::addGlobalMonitor(eventMaskBit(T::LeftMouseDown) | eventMaskBit(T::RightMouseDown) |
                                                   eventMaskBit(T::MouseMoved) | eventMaskBit(T::ScrollWheel) |
                                                   eventMaskBit(T::OtherMouseDown),
                                               handle);

    if (const auto& presenting = PZDeviceUIHooks::isPresentationMode(); presenting && presenting())
        presentationStarted();
    // Only a remote whose pointer button shows effects has the effects' drawables made ahead.
    if (const auto& prepare = ZR1B04EffectsHooks::prepareEffects(); prepare && modelId() != kZRCorvexModelId)
        prepare();
}

ZR1B04FeatureImplementation::~ZR1B04FeatureImplementation() {
    *alive_ = false;
    deInit();
    if (timerCursorButton_) timerCursorButton_->invalidate();
    platform::cancelPreviousPerformRequests(this);
    if (auto device = uiDevice_.lock()) settingsObservation_->removeObservationOfDevice(*device);
    settingsObservation_->stop();
    auto& nc = platform::NotificationCenter::defaultCenter();
    for (auto& token : observers_) nc.removeObserver(token);
    center().removeObserver(this);
    desktop::removeMonitor(localMonitor_);
    desktop::removeMonitor(globalMonitor_);
    // No notification may reach the bridge while it goes.
    feature1B04EventsListener_.reset();
    feature1B04EventsListener2_.reset();
}

std::uint32_t ZR1B04FeatureImplementation::modelId() const { return _orlentaDevice.modelId(); }

// ---- connection and set-up

void ZR1B04FeatureImplementation::onConnected(bool reconfigured) {
    if (!reconfigured) {
        resetCachedProperties();
        if (dictionaryCtrlIdToReportingCache_) dictionaryCtrlIdToReportingCache_->clear();
    }
    if (feature1B04_) return;
    feature1B04_ = featureFromOrlentaDevice<devio::IFeature1B04SpecialKeys>(_orlentaDevice);
    if (!feature1B04_) return;
    feature1B04EventsListener_->subscribe(feature1B04_, devio::Delivery::Queued, "");
    feature1B04EventsListener2_->subscribe(feature1B04_, devio::Delivery::Queued, "");
}

void ZR1B04FeatureImplementation::setupDevice(const Value&, const Value&) { applyUserDefaults(); }

void ZR1B04FeatureImplementation::postSetupDevice(const Value&, const Value&) {
    // No gesture handler is ever bound to a presenter control, so there is nobody to tell.
}

void ZR1B04FeatureImplementation::onDisconnected() {
    if (!dictionaryCtrlIdToAutoRepeatStateMachine_) return;
    for (auto& [id, machine] : *dictionaryCtrlIdToAutoRepeatStateMachine_) machine->onDisconnected();
}

void ZR1B04FeatureImplementation::onDeviceRemoved() {
    freezeCurrentHighlight(false);
    if (dictionaryCtrlIdToAutoRepeatStateMachine_)
        for (auto& [id, machine] : *dictionaryCtrlIdToAutoRepeatStateMachine_) machine->deInit();
    presentationEnded();
}

// ---- reporting

bool ZR1B04FeatureImplementation::SetCtrlIdReporting(unsigned controlId, std::uint8_t reporting, unsigned remap,
                                                     std::uint8_t analytics) {
    if (!feature1B04_) return false;
    if (!feature1B04_->SetCtrlIdReporting(controlId, devio::B(reporting), remap, devio::B(analytics))) return false;
    if (dictionaryCtrlIdToReportingCache_) (*dictionaryCtrlIdToReportingCache_)[controlId] = ZR1B04FeatureSingleton::Reporting{reporting, remap, analytics};
    return true;
}

bool ZR1B04FeatureImplementation::GetCtrlIdReporting(unsigned controlId, std::uint8_t* reporting, unsigned* remap,
                                                     std::uint8_t* analytics) {
    if (dictionaryCtrlIdToReportingCache_) {
        if (auto it = dictionaryCtrlIdToReportingCache_->find(controlId); it != dictionaryCtrlIdToReportingCache_->end()) {
            if (reporting) *reporting = std::uint8_t(it->second.reporting);
            if (remap) *remap = it->second.remap;
            return true;
        }
    }
    if (!feature1B04_) return false;
    devio::Byte rb{}, ab{};
    unsigned m = 0;
    if (!feature1B04_->GetCtrlIdReporting(controlId, &rb, &m, &ab)) return false;
    const auto r = std::uint8_t(rb), a = std::uint8_t(ab);
    if (dictionaryCtrlIdToReportingCache_)
        (*dictionaryCtrlIdToReportingCache_)[controlId] = ZR1B04FeatureSingleton::Reporting{r, m, a};
    if (reporting) *reporting = r;
    if (remap) *remap = m;
    if (analytics) *analytics = a;
    return true;
}

void ZR1B04FeatureImplementation::divertShortPressesForASingleKeyPress() {
    if (feature1B04_) SetCtrlIdReporting(kCtrlLeftClick, kReportingDivert);
}

void ZR1B04FeatureImplementation::undivertShortPressesForASingleKeyPress() {
    if (feature1B04_) SetCtrlIdReporting(kCtrlLeftClick, kReportingUndivert);
}

void ZR1B04FeatureImplementation::divertCursorClick(bool divert) {
    if (feature1B04_) SetCtrlIdReporting(kCtrlLeftClick, divert ? kReportingDivert : kReportingUndivert);
}

bool ZR1B04FeatureImplementation::hasNextBackAnalyticsReporting() {
    if (!feature1B04_) return false;
    unsigned count = 0;
    if (!feature1B04_->GetCount(&count)) return false;
    std::optional<bool> next, back;
    for (unsigned i = 0; i < count && !(next && back); ++i) {
        unsigned id = 0, second = 0, b5 = 0, b6 = 0;
        devio::Byte b4{}, b7{}, caps{};
        if (!feature1B04_->GetCtrlIdInfo(i, &id, &second, &b4, &b5, &b6, &b7, &caps)) continue;
        if (id == kCtrlNext) next = (unsigned(caps) & 0x04) != 0;
        if (id == kCtrlBack) back = (unsigned(caps) & 0x04) != 0;
    }
    return next.value_or(false) && back.value_or(false);
}

bool ZR1B04FeatureImplementation::controlIDHasRawXY(unsigned controlId) {
    if (!feature1B04_) return false;
    unsigned count = 0;
    if (!feature1B04_->GetCount(&count)) return false;
    for (unsigned i = 0; i < count; ++i) {
        unsigned id = 0, second = 0, b5 = 0, b6 = 0;
        devio::Byte b4{}, b7{}, caps{};
        if (feature1B04_->GetCtrlIdInfo(i, &id, &second, &b4, &b5, &b6, &b7, &caps) && id == controlId &&
            (unsigned(caps) & 0x01))
            return true;
    }
    return false;
}

bool ZR1B04FeatureImplementation::configureDefaultActions() {
    if (!feature1B04_) return false;
    applyUserDefaults();
    if (modelId() == kZRCorvexModelId) {
        SetCtrlIdReporting(kCtrlNextLong, kReportingDivert);
        SetCtrlIdReporting(kCtrlBackLong, kReportingDivert);
        SetCtrlIdReporting(kCtrlLaser, kReportingNone, 0);
        SetCtrlIdReporting(kCtrlLaserLong, kReportingNone, 0);
        SetCtrlIdReporting(kCtrlNext, kReportingDivert, 0);
        SetCtrlIdReporting(kCtrlBack, kReportingDivert, 0);
        setNextBackAnalyticsSupport(true);
    } else {
        setNextBackAnalyticsSupport(hasNextBackAnalyticsReporting());
        SetCtrlIdReporting(kCtrlPointer, kReportingDivertRawXY);
        SetCtrlIdReporting(kCtrlNextLong, kReportingDivertRawXY);
        SetCtrlIdReporting(kCtrlBackLong, kReportingDivertRawXY);
        SetCtrlIdReporting(kCtrlNext, kReportingDivert, 0);
        SetCtrlIdReporting(kCtrlBack, kReportingDivert, 0);
    }
    SetCtrlIdReporting(kCtrlPointerDouble, kReportingDivert);
    return true;
}

void ZR1B04FeatureImplementation::setupAutoRepeatForControlId(unsigned controlId, std::int32_t taskId) {
    const ZRActionClass* cls = ZRActionRegistry::sharedInstance().actionClassForTask(taskId);
    if (!cls || !dictionaryCtrlIdToAutoRepeatStateMachine_) return;
    auto& machines = *dictionaryCtrlIdToAutoRepeatStateMachine_;
    const bool has = machines.count(controlId) != 0;
    if (cls->canAutoRepeat() && !has)
        machines[controlId] = std::make_shared<AutoRepeatStateMachine>(this, std::int32_t(controlId));
    else if (!cls->canAutoRepeat() && has)
        machines.erase(controlId);
}

// ---- bindings

PZDevice::LiveDictionary ZR1B04FeatureImplementation::uiDeviceSettings() {
    if (!feature1B04_) return nullptr;
    auto found = PZDeviceUIRep::sharedInstance().deviceForIDevice(_orlentaDevice.internalDevicePtr());
    if (!uiDevice_.lock() && found) {
        uiDevice_ = found;
        settingsObservation_->observe(found);
    }
    if (found) found->setZR1B04FeatureImplementationObserver(settingsObservation_);
    auto device = uiDevice_.lock();
    return device ? device->settings() : nullptr;
}

void ZR1B04FeatureImplementation::applyUserDefaults() {
    auto settings = uiDeviceSettings();
    if (!settings || !dictionaryCtrlIdToTask_) return;
    const Value next = settings->objectForKey(kHoldNextActionKey);
    const Value back = settings->objectForKey(kHoldBackActionKey);
    struct Hold {
        const char* value;
        std::int32_t next, back;
    };
    static const Hold holds[] = {
        {kHoldActionVolumeControl, 10000, 10000}, {kHoldActionScroll, 10001, 10001},
        {kHoldActionPan, 10002, 10002},           {kHoldActionBlank, 10004, 10004},
        {kHoldActionCustomKeystroke, 73, 73},     {kHoldActionFast, 10005, 10006},
        {kHoldActionPresentation, 10009, 0},
    };
    const auto holdTask = [&](const Value& v, bool isNext) {
        const std::string action = holdActionForStoredValue(v);
        for (const Hold& h : holds)
            if (action == h.value) return isNext ? h.next : h.back;
        return std::int32_t(0);  // no action
    };
    auto& tasks = *dictionaryCtrlIdToTask_;
    tasks[kCtrlNextLong] = holdTask(next, true);
    tasks[kCtrlBackLong] = holdTask(back, false);
    tasks[kCtrlNext] = kTaskNext;
    tasks[kCtrlBack] = kTaskBack;
    tasks[kCtrlLeftClick] = kTaskLeftClick;
    updateHighlightFromSettings();
    if (dictionaryCtrlIdToTaskOnboarding_) {
        auto& onboarding = *dictionaryCtrlIdToTaskOnboarding_;
        onboarding[kCtrlPointer] = kTaskVignette;
        onboarding[kCtrlNext] = kTaskNext;
        onboarding[kCtrlBack] = kTaskBack;
    }
}

int ZR1B04FeatureImplementation::howManyHighlightsAreOn() {
    auto settings = uiDeviceSettings();
    if (!settings) return 0;
    return int(liveBoolSetting(settings, kHighlightVignetteOnKey)) + int(liveBoolSetting(settings, kHighlightMagnifierOnKey)) +
           int(liveBoolSetting(settings, kHighlightCircleOnKey));
}

bool ZR1B04FeatureImplementation::highlightArray(std::vector<std::optional<std::int32_t>>& slots) {
    slots.assign(3, std::nullopt);
    auto settings = uiDeviceSettings();
    if (!settings) return false;
    struct Effect {
        const char* on;
        const char* order;
        std::int32_t task;
    };
    static const Effect effects[] = {{kHighlightVignetteOnKey, kHighlightVignetteOrderKey, kTaskVignette},
                                     {kHighlightMagnifierOnKey, kHighlightMagnifierOrderKey, kTaskMagnifier},
                                     {kHighlightCircleOnKey, kHighlightCircleOrderKey, kTaskCircle}};
    bool any = false;
    for (const Effect& e : effects) {
        if (!liveBoolSetting(settings, e.on)) continue;
        any = true;
        // Orders outside the three slots are clamped into them, so an enabled effect is never lost.
        const auto slot = std::clamp<std::int64_t>(settings->objectForKey(e.order).integerValue(), 0, 2);
        slots[std::size_t(slot)] = e.task;
    }
    return any;
}

void ZR1B04FeatureImplementation::bindPointer(std::optional<std::int32_t> task) {
    if (!dictionaryCtrlIdToTask_) return;
    if (task)
        (*dictionaryCtrlIdToTask_)[kCtrlPointer] = *task;
    else
        dictionaryCtrlIdToTask_->erase(kCtrlPointer);
}

void ZR1B04FeatureImplementation::selectHighlight(bool fromCurrent, bool tellAnalytics) {
    std::vector<std::optional<std::int32_t>> slots;
    const bool anyOn = highlightArray(slots);
    const auto current = taskForControl(kCtrlPointer, false);
    std::size_t start = fromCurrent ? 0 : 2;
    if (current)
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i] == current) {
                start = i;
                break;
            }
    bindPointer(std::nullopt);
    const char* name = kCurrentHighlightNoneValue;
    std::int32_t task = kTaskNoHighlight;
    if (anyOn) {
        for (std::size_t step = fromCurrent ? 0 : 1; step <= slots.size(); ++step) {
            const auto& slot = slots[(start + step) % slots.size()];
            if (!slot) continue;
            task = *slot;
            name = task == kTaskVignette ? kCurrentHighlightVignetteValue
                   : task == kTaskMagnifier ? kCurrentHighlightMagnifierValue
                                            : kCurrentHighlightCircleValue;
            break;
        }
    }
    bindPointer(task);
    if (tellAnalytics)
        if (auto* analytics = PZAnalyticsReports::shared()) analytics->setCurrentHighlight(name);
}

void ZR1B04FeatureImplementation::toggleNextHighlight() { selectHighlight(false, true); }

void ZR1B04FeatureImplementation::updateHighlightFromSettings() { selectHighlight(true, true); }

void ZR1B04FeatureImplementation::selectTopEnabledHighlight() {
    auto settings = uiDeviceSettings();
    std::int32_t task = kTaskNoHighlight;
    if (settings) {
        if (liveBoolSetting(settings, kHighlightVignetteOnKey))
            task = kTaskVignette;
        else if (liveBoolSetting(settings, kHighlightMagnifierOnKey))
            task = kTaskMagnifier;
        else if (liveBoolSetting(settings, kHighlightCircleOnKey))
            task = kTaskCircle;
    }
    bindPointer(task);
}

void ZR1B04FeatureImplementation::selectTemporaryHighlight(const platform::Notification& notification) {
    const Value& which = notification.objectValue;
    if (!which.isNumber()) return;
    switch (which.integer()) {
        case 0:
            if (savedHighlightTask_) bindPointer(savedHighlightTask_);
            savedHighlightTask_.reset();
            break;
        case 1:
            selectTopEnabledHighlight();
            savedHighlightTask_.reset();
            break;
        case 2:
        case 3:
        case 4: {
            static const std::int32_t temporary[] = {kTaskVignette, kTaskMagnifier, kTaskCircle};
            savedHighlightTask_ = taskForControl(kCtrlPointer, false);
            bindPointer(temporary[which.integer() - 2]);
            break;
        }
        default:
            break;
    }
}

std::optional<std::int32_t> ZR1B04FeatureImplementation::taskForControl(unsigned controlId, bool onboarding) const {
    const auto& dict = onboarding ? dictionaryCtrlIdToTaskOnboarding_ : dictionaryCtrlIdToTask_;
    if (!dict) return std::nullopt;
    auto it = dict->find(controlId);
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

// ---- preview and freezing

void ZR1B04FeatureImplementation::previewCurrentFeature() {
    std::weak_ptr<bool> alive = alive_;
    platform::performAfterDelay(this, "previewCurrentFeature", std::chrono::milliseconds(500), [this, alive] {
        if (!alive.lock()) return;
        if (auto task = taskForControl(kCtrlPointer, false))
            _orlentaDevice.executeAction(*task, Value(), std::int32_t(kCtrlPointer), false);
    });
    if (timerCursorButton_) timerCursorButton_->invalidate();
    timerCursorButton_ = platform::Timer::scheduledOn(platform::RunLoop::main(), std::chrono::seconds(1), false,
                                                      [this, alive](platform::Timer&) {
                                                          if (alive.lock()) stopPreviewingCurrentFeature();
                                                      });
}

void ZR1B04FeatureImplementation::stopPreviewingCurrentFeature() {
    if (auto task = taskForControl(kCtrlPointer, false))
        _orlentaDevice.terminateAction(std::uint32_t(*task), std::int32_t(kCtrlPointer));
    if (timerCursorButton_) timerCursorButton_->invalidate();
    timerCursorButton_.reset();
    if (const auto& freeze = ZR1B04EffectsHooks::freezeHighlight()) freeze(false);
}

void ZR1B04FeatureImplementation::freezeCurrentHighlight(bool freeze) {
    const auto& hook = ZR1B04EffectsHooks::freezeHighlight();
    endingFreeze_ = !freeze;
    const bool answer = hook ? hook(freeze) : false;
    endingFreeze_ = false;
    if (answer != freeze) return;
    // Before any input at all there was no motion of the remote's to hold back: the first freeze of
    // a run ends on the presenter's first move, as later ones do.
    if (freeze && !inputSeen_) readyToUnfreeze_ = true;
    divertCursorClick(freeze);
    clickDivertedForFreeze_ = freeze;
}

bool ZR1B04FeatureImplementation::reinjectedFromMarvessaEvent(const desktop::Event& event) {
    // Motion the application makes by placing the pointer carries no delta of its own; a move
    // by the user's own mouse does, whatever its click count or coordinates.
    return event.type == desktop::EventType::MouseMoved &&
           event.integerField(desktop::kMouseEventDeltaX) == 0 &&
           event.integerField(desktop::kMouseEventDeltaY) == 0;
}

void ZR1B04FeatureImplementation::handleMonitoredEvent(const desktop::Event& event) {
    const auto& frozen = ZR1B04EffectsHooks::frozenFeature();
    if (frozen && frozen() && (readyToUnfreeze_ || event.type != desktop::EventType::MouseMoved))
        freezeCurrentHighlight(false);
    readyToUnfreeze_ = !reinjectedFromMarvessaEvent(event);
    inputSeen_ = true;
}

// ---- left-click diversion

void ZR1B04FeatureImplementation::presentationStarted() {
    if (const auto& recenter = ZR1B04EffectsHooks::recenterHighlight()) recenter();
    divertShortPressesForASingleKeyPress();
    startPresentationKeyDiverted_ = true;
    startPresentationKeyUndivertSent_ = false;
}

void ZR1B04FeatureImplementation::presentationTimerReset() {
    divertShortPressesForASingleKeyPress();
    startPresentationKeyDiverted_ = true;
    startPresentationKeyUndivertSent_ = false;
}

void ZR1B04FeatureImplementation::presentationEnded() {
    if (const auto& freeze = ZR1B04EffectsHooks::freezeHighlight()) freeze(false);
    undivertShortPressesForASingleKeyPress();
    startPresentationKeyDiverted_ = false;
}

void ZR1B04FeatureImplementation::daemonNotificationArrived(const platform::DistributedNotification& notification) {
    auto parsed = ZRParseDaemonDeviceNotification(notification);
    if (!parsed || parsed->notificationType != ZRDaemonNotifConnStateChanged) return;
    auto current = PZDeviceUIRep::sharedInstance().currentDevice2();
    if (current && current->connectionState() == 1) {
        divertShortPressesForASingleKeyPress();
        startPresentationKeyDiverted_ = true;
        startPresentationKeyUndivertSent_ = false;
    } else {
        undivertShortPressesForASingleKeyPress();
        startPresentationKeyDiverted_ = false;
    }
}

// ---- key events

void ZR1B04FeatureImplementation::postKeyNotification(const std::map<unsigned, std::int32_t>& table,
                                                      unsigned controlId) {
    auto it = table.find(controlId);
    if (it == table.end()) return;
    center().post(kZRDaemonDeviceNotification, std::nullopt,
                  ZRDaemonNotificationUserInfo(it->second, modelId(), _orlentaDevice.devicePath()), true);
}

void ZR1B04FeatureImplementation::announceKeyDown(unsigned controlId) {
    keyUpAnnounced_.erase(controlId);
    if (!keyDownAnnounced_.insert(controlId).second) return;
    postKeyNotification(dictControlIdDownToNotification(), controlId);
}

void ZR1B04FeatureImplementation::announceKeyUp(unsigned controlId, bool fromKeyChange) {
    if (keyDownAnnounced_.erase(controlId)) {
        if (fromKeyChange) keyUpAnnounced_.insert(controlId);
        postKeyNotification(dictControlIdUpToNotification(), controlId);
    } else if (!fromKeyChange && !keyUpAnnounced_.erase(controlId)) {
        // A release of the remote's own list whose press nobody announced.
        postKeyNotification(dictControlIdUpToNotification(), controlId);
    }
}

void ZR1B04FeatureImplementation::onKeyChange(const std::vector<unsigned int>& controlIds) {
    const std::vector<unsigned> previous = lastKeyChangeControlIds_;
    auto machineFor = [this](unsigned id) -> AutoRepeatStateMachine* {
        if (!dictionaryCtrlIdToAutoRepeatStateMachine_) return nullptr;
        auto it = dictionaryCtrlIdToAutoRepeatStateMachine_->find(id);
        return it == dictionaryCtrlIdToAutoRepeatStateMachine_->end() ? nullptr : it->second.get();
    };
    for (unsigned id : controlIds) {
        if (id == 0 || listsControl(previous, id)) continue;
        pressControl(id, false);
        if (auto* machine = machineFor(id)) machine->onKeyPressedEvent();
    }
    for (unsigned id : previous) {
        if (id == 0 || listsControl(controlIds, id)) continue;
        if (auto* machine = machineFor(id)) machine->onKeyReleasedEvent();
        releaseControl(id);
    }
    lastKeyChangeControlIds_ = controlIds;
}

void ZR1B04FeatureImplementation::onAnalyticsKeyEventsWithControlIds(const std::vector<unsigned int>& controlIds,
                                                                      const std::vector<unsigned int>& events) {
    const std::size_t n = std::min(controlIds.size(), events.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned id = controlIds[i];
        if (events[i] != 0) {
            if (id == kCtrlNext || id == kCtrlBack)
                if (auto* analytics = PZAnalyticsReports::shared())
                    analytics->onKeystrokeReceived(id == kCtrlBack ? 8 : 7, uiDevice_.lock().get());
            announceKeyDown(id);
        } else {
            announceKeyUp(id, false);
        }
    }
}

void ZR1B04FeatureImplementation::onRawX(int x, int y) {
    const auto& frozen = ZR1B04EffectsHooks::frozenFeature();
    if (rawXYDelegate_ && !(frozen && frozen())) rawXYDelegate_->onRawX(x, y);
}

void ZR1B04FeatureImplementation::onKeyPressed(std::int32_t controlId) { pressControl(unsigned(controlId), true); }

void ZR1B04FeatureImplementation::pressControl(unsigned c, bool repeat) {
    const auto& frozenHook = ZR1B04EffectsHooks::frozenFeature();
    const bool frozen = frozenHook && frozenHook();
    if (frozen && (c == kCtrlNext || c == kCtrlNextLong || c == kCtrlBack || c == kCtrlBackLong ||
                   c == kCtrlPointerDouble || c == kCtrlLeftClick))
        freezeCurrentHighlight(false);
    if (!nextBackAnalyticsSupport_ && (c == kCtrlNext || c == kCtrlBack))
        if (auto* analytics = PZAnalyticsReports::shared())
            analytics->onKeystrokeReceived(c == kCtrlBack ? 8 : 7, uiDevice_.lock().get());
    // A press the remote also lists among its key events is announced once; a repeat every time.
    if (repeat)
        postKeyNotification(dictControlIdDownToNotification(), c);
    else
        announceKeyDown(c);
    if (c == kCtrlPointerDouble && howManyHighlightsAreOn() <= 1) {
        if (!frozen) postDoubleClick();
        return;
    }
    if (const auto& focus = PZDeviceUIHooks::isFocusScreenActive(); focus && focus()) {
        if (const auto& stop = PZDeviceUIHooks::stopCurrentFeature()) stop();
        toIgnoreConsequentKeyUp_ = true;
        undivertShortPressesForASingleKeyPress();
        return;
    }
    const bool onboarding = isOnboardingRunning();
    if (c == kCtrlPointerDouble && !onboarding) {
        if (!timerCursorButton_) {
            toggleNextHighlight();
            previewCurrentFeature();
            if (auto* analytics = PZAnalyticsReports::shared())
                analytics->onKeystrokeReceived(4, PZDeviceUIRep::sharedInstance().currentDevice2().get());
        }
        return;
    }
    // The remote's left click goes back to it once; later presses need no further write.
    if (startPresentationKeyDiverted_ && !startPresentationKeyUndivertSent_) {
        undivertShortPressesForASingleKeyPress();
        startPresentationKeyUndivertSent_ = true;
    }
    if (c == kCtrlPointer && timerCursorButton_) {
        timerCursorButton_->invalidate();
        timerCursorButton_.reset();
        return;
    }
    if (auto task = taskForControl(c, onboarding))
        _orlentaDevice.executeAction(*task, Value(), std::int32_t(c), false);
}

void ZR1B04FeatureImplementation::onKeyReleased(std::int32_t controlId) {
    releaseControl(unsigned(controlId));
}

void ZR1B04FeatureImplementation::releaseControl(unsigned c) {
    const std::int32_t controlId = std::int32_t(c);
    const auto& frozen = ZR1B04EffectsHooks::frozenFeature();
    if (c == kCtrlPointer && !(frozen && frozen()) && howManyHighlightsAreOn() >= 1) freezeCurrentHighlight(true);
    announceKeyUp(c, true);
    if (toIgnoreConsequentKeyUp_) {
        toIgnoreConsequentKeyUp_ = false;
        return;
    }
    if (auto task = taskForControl(c, false)) _orlentaDevice.terminateAction(std::uint32_t(*task), controlId);
}

void ZR1B04FeatureImplementation::postDoubleClick() {
    const platform::Point at = desktop::knownPointerLocation();
    for (int i = 0; i < 4; ++i) {
        auto e = desktop::createMouseEvent(desktop::SourceKind::HIDSystemState,
                                           i % 2 ? desktop::EventType::LeftMouseUp : desktop::EventType::LeftMouseDown,
                                           at, 0);
        e.setIntegerField(desktop::EventField::MouseClickState, 2);
        e.atPointer = true;
        desktop::postEvent(desktop::EventTap::HID, e);
    }
}
