#include "Updates/PZFWUpdateStateMachine.h"

namespace {

using FwState = PZFWUpdateStateMachineState;

struct FWInitial : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWInitialState"; }
    FwState* normalFWUpdate(const std::vector<std::string>& list) override {
        auto& m = stateMachine;
        m.devices.assign(list.begin(), list.end());
        m.numberOfFWUpdatesFound = 0;
        m.deviceIdentifier.clear();
        m.fromVersion.clear();
        m.toVersion.clear();
        m.filename.clear();
        return m.FWCheckingPendingUpdateState.get();
    }
    FwState* forcedFWUpdate(const std::string& id) override {
        stateMachine.deviceIdentifier = id;
        stateMachine.numberOfFWUpdatesFound = 0;
        return stateMachine.FWCheckingPendingForcedUpdateState.get();
    }
};

// Stores a find; a find in the pending or server check counts one more update.
void keepFind(PZFWUpdateStateMachine& m, const std::string& f, const std::string& v, const std::string& n) {
    m.fromVersion = f;
    m.toVersion = v;
    m.filename = n;
}

struct FWCheckingPending : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWCheckingPendingUpdateState"; }
    void enter() override { stateMachine.takeNextCandidate(); }
    FwState* FWUpdateFound(const std::string&, const std::string& f, const std::string& v,
                         const std::string& n) override {
        keepFind(stateMachine, f, v, n);
        ++stateMachine.numberOfFWUpdatesFound;
        return stateMachine.FWCheckingForNewerUpdateState.get();
    }
    FwState* noFWUpdateFound(const std::string&) override { return stateMachine.FWCheckingUpdateState.get(); }
    FwState* FWUpdateInvalid(const std::string&) override {
        stateMachine.takeNextCandidate();
        return nullptr;
    }
};

struct FWChecking : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWCheckingUpdateState"; }
    void enter() override { stateMachine.actions->checkFWUpdate(stateMachine.deviceIdentifier); }
    FwState* FWUpdateFound(const std::string&, const std::string& f, const std::string& v,
                         const std::string& n) override {
        keepFind(stateMachine, f, v, n);
        ++stateMachine.numberOfFWUpdatesFound;
        return stateMachine.FWCheckingForNewerUpdateState.get();
    }
    FwState* noFWUpdateFound(const std::string&) override { return stateMachine.FWCheckingPendingUpdateState.get(); }
    FwState* FWUpdateInvalid(const std::string&) override { return stateMachine.FWCheckingPendingUpdateState.get(); }
};

struct FWCheckingForNewer : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWCheckingForNewerUpdateState"; }
    void enter() override {
        stateMachine.actions->checkFWUpdateForVersion(stateMachine.deviceIdentifier, stateMachine.toVersion);
    }
    FwState* FWUpdateFound(const std::string& id, const std::string& f, const std::string& v,
                         const std::string& n) override {
        stateMachine.actions->cleanupFWUpdateForDevice(id, stateMachine.fromVersion, stateMachine.filename);
        keepFind(stateMachine, f, v, n);
        stateMachine.deviceIdentifier = id;
        return stateMachine.FWUpdateAvailableNotification.get();
    }
    FwState* noFWUpdateFound(const std::string& id) override {
        stateMachine.deviceIdentifier = id;
        return stateMachine.FWUpdateAvailableNotification.get();
    }
    FwState* FWUpdateInvalid(const std::string& id) override { return noFWUpdateFound(id); }
};

struct FWAvailable : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWUpdateAvailableNotification"; }
    void enter() override {
        stateMachine.actions->showFWUpdateNotificationForDevice(stateMachine.deviceIdentifier, stateMachine.fromVersion,
                                                                stateMachine.toVersion);
    }
    FwState* updateNowButtonPressed(const std::string&) override { return stateMachine.FWUpdateInProgress.get(); }
    FwState* fwUpdateNotificationDismissed() override { return stateMachine.FWCheckingPendingUpdateState.get(); }
    // The offer could not be shown (the remote went away): like a dismissed offer, the package
    // stays pending and the next candidate follows, instead of waiting for a choice never offered.
    FwState* FWUpdateCompleted(const std::string&, const std::string&, const std::string&) override {
        return stateMachine.FWCheckingPendingUpdateState.get();
    }
};

struct FWInProgress : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWUpdateInProgress"; }
    void enter() override {
        stateMachine.actions->startFWUpdateForDevice(stateMachine.deviceIdentifier, stateMachine.fromVersion,
                                                     stateMachine.toVersion, false);
    }
    FwState* FWUpdateCompleted(const std::string& id, const std::string&, const std::string&) override {
        stateMachine.actions->cleanupFWUpdateForDevice(id, stateMachine.fromVersion, stateMachine.filename);
        return stateMachine.FWCheckingPendingUpdateState.get();
    }
    FwState* updateNowButtonPressed(const std::string& id) override {
        stateMachine.actions->startFWUpdateForDevice(id, stateMachine.fromVersion, stateMachine.toVersion, true);
        return nullptr;
    }
    FwState* fwUpdateNotificationDismissed() override { return stateMachine.FWCheckingPendingUpdateState.get(); }
    bool isCurrentFWUpdateDevice(const std::string& id) const override { return id == stateMachine.deviceIdentifier; }
};

// A forced run found a package: the notice and the transfer start once the machine waits for the
// transfer's end, so an end reported at once (device gone, transfer refused) finishes the run.
FwState* startForcedTransfer(PZFWUpdateStateMachine& m, const std::string& id, const std::string& f,
                           const std::string& v, const std::string& n) {
    keepFind(m, f, v, n);
    m.afterSwitch([&m, id, f, v] {
        m.actions->showFWUpdateNotificationForDevice(id, f, v);
        m.actions->startFWUpdateForDevice(id, f, v, false);
    });
    return m.FWForcedUpdateInProgress.get();
}

FwState* endForcedRun(PZFWUpdateStateMachine& m) {
    m.actions->reportFWUpdatesCount(0);
    return m.FWInitialState.get();
}

struct FWCheckingPendingForced : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWCheckingPendingForcedUpdateState"; }
    void enter() override { stateMachine.actions->checkPendingFWUpdate(stateMachine.deviceIdentifier); }
    FwState* FWUpdateFound(const std::string& id, const std::string& f, const std::string& v,
                         const std::string& n) override {
        return startForcedTransfer(stateMachine, id, f, v, n);
    }
    FwState* noFWUpdateFound(const std::string& id) override {
        // Asked once the machine waits in the server-check state (an at-once invalid answer ends
        // the run there).
        stateMachine.afterSwitch([m = &stateMachine, id] { m->actions->checkFWUpdate(id); });
        return stateMachine.FWCheckingForcedUpdateState.get();
    }
    FwState* FWUpdateInvalid(const std::string&) override { return endForcedRun(stateMachine); }
    FwState* abort(bool& refused) override {
        refused = true;
        return nullptr;
    }
};

struct FWCheckingForced : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWCheckingForcedUpdateState"; }
    FwState* FWUpdateFound(const std::string& id, const std::string& f, const std::string& v,
                         const std::string& n) override {
        return startForcedTransfer(stateMachine, id, f, v, n);
    }
    FwState* noFWUpdateFound(const std::string&) override { return endForcedRun(stateMachine); }
    FwState* FWUpdateInvalid(const std::string&) override { return endForcedRun(stateMachine); }
    FwState* abort(bool& refused) override {
        refused = true;
        return nullptr;
    }
};

struct FWForcedInProgress : FwState {
    using FwState::FwState;
    const char* name() const override { return "FWForcedUpdateInProgress"; }
    FwState* FWUpdateCompleted(const std::string& id, const std::string& f, const std::string&) override {
        stateMachine.actions->cleanupFWUpdateForDevice(id, f, stateMachine.filename);
        stateMachine.actions->reportFWUpdatesCount(1);
        return stateMachine.FWInitialState.get();
    }
    FwState* updateNowButtonPressed(const std::string& id) override {
        stateMachine.actions->startFWUpdateForDevice(id, stateMachine.fromVersion, stateMachine.toVersion, true);
        return nullptr;
    }
    FwState* fwUpdateNotificationDismissed() override { return stateMachine.FWCheckingPendingUpdateState.get(); }
    bool isCurrentFWUpdateDevice(const std::string& id) const override { return id == stateMachine.deviceIdentifier; }
};

}  // namespace

FwState* PZFWUpdateStateMachineState::abort(bool& refused) {
    refused = false;
    return stateMachine.FWInitialState.get();
}

PZFWUpdateStateMachine::PZFWUpdateStateMachine()
    : FWInitialState(std::make_unique<FWInitial>(*this)),
      FWCheckingPendingUpdateState(std::make_unique<FWCheckingPending>(*this)),
      FWCheckingUpdateState(std::make_unique<FWChecking>(*this)),
      FWCheckingForNewerUpdateState(std::make_unique<FWCheckingForNewer>(*this)),
      FWUpdateAvailableNotification(std::make_unique<FWAvailable>(*this)),
      FWUpdateInProgress(std::make_unique<FWInProgress>(*this)),
      FWCheckingPendingForcedUpdateState(std::make_unique<FWCheckingPendingForced>(*this)),
      FWCheckingForcedUpdateState(std::make_unique<FWCheckingForced>(*this)),
      FWForcedUpdateInProgress(std::make_unique<FWForcedInProgress>(*this)) {
    state_ = FWInitialState.get();
    state_->enter();
}

PZFWUpdateStateMachine::~PZFWUpdateStateMachine() = default;

FwState* PZFWUpdateStateMachine::switchState(FwState* next) {
    if (next && next != state_) {
        state_->exit();
        state_ = next;
        state_->enter();
    }
    return state_;
}

FwState* PZFWUpdateStateMachine::dispatch(FwState* next) {
    switchState(next);
    auto requests = std::move(afterSwitch_);
    afterSwitch_.clear();
    for (auto& request : requests) request();
    return state_;
}

void PZFWUpdateStateMachine::takeNextCandidate() {
    if (!devices.empty()) {
        deviceIdentifier = devices.front();
        devices.pop_front();
        actions->checkPendingFWUpdate(deviceIdentifier);
        return;
    }
    actions->reportFWUpdatesCount(static_cast<std::uint32_t>(numberOfFWUpdatesFound));
    switchState(FWInitialState.get());
}

FwState* PZFWUpdateStateMachine::normalFWUpdate(const std::vector<std::string>& list) {
    return dispatch(state_->normalFWUpdate(list));
}
FwState* PZFWUpdateStateMachine::forcedFWUpdate(const std::string& id) { return dispatch(state_->forcedFWUpdate(id)); }
FwState* PZFWUpdateStateMachine::FWUpdateFound(const std::string& id, const std::string& f, const std::string& v,
                                             const std::string& n) {
    return dispatch(state_->FWUpdateFound(id, f, v, n));
}
FwState* PZFWUpdateStateMachine::noFWUpdateFound(const std::string& id) { return dispatch(state_->noFWUpdateFound(id)); }
FwState* PZFWUpdateStateMachine::FWUpdateInvalid(const std::string& id) { return dispatch(state_->FWUpdateInvalid(id)); }
FwState* PZFWUpdateStateMachine::fwUpdateNotificationDismissed() {
    return dispatch(state_->fwUpdateNotificationDismissed());
}
FwState* PZFWUpdateStateMachine::updateNowButtonPressed(const std::string& id) {
    return dispatch(state_->updateNowButtonPressed(id));
}
FwState* PZFWUpdateStateMachine::FWUpdateCompleted(const std::string& id, const std::string& f, const std::string& v) {
    return dispatch(state_->FWUpdateCompleted(id, f, v));
}
FwState* PZFWUpdateStateMachine::abort(bool& refused) { return dispatch(state_->abort(refused)); }
