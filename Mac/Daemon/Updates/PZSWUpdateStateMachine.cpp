#include "Updates/PZSWUpdateStateMachine.h"

namespace {

using SwState = PZSWUpdateStateMachineState;

struct SWInitial : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWInitialState"; }
    SwState* normalSWUpdate() override {
        stateMachine.filename.clear();
        stateMachine.fromVersion.clear();
        stateMachine.toVersion.clear();
        return stateMachine.SWCheckingPendingUpdateState.get();
    }
};

struct SWCheckingPending : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWCheckingPendingUpdateState"; }
    void enter() override { stateMachine.actions->checkPendingSWUpdate(); }
    SwState* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        stateMachine.filename = n;
        return stateMachine.pendingOnly ? stateMachine.SWUpdateAvailableNotification.get()
                                        : stateMachine.SWCheckingForNewerUpdateState.get();
    }
    SwState* noSWUpdateFound() override {
        if (!stateMachine.pendingOnly) return stateMachine.SWCheckingUpdateState.get();
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
    SwState* SWUpdateInvalid() override {
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
};

struct SWChecking : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWCheckingUpdateState"; }
    void enter() override { stateMachine.actions->checkSWUpdate(); }
    SwState* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.filename = n;
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        return stateMachine.SWCheckingForNewerUpdateState.get();
    }
    SwState* noSWUpdateFound() override {
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
    SwState* SWUpdateInvalid() override { return noSWUpdateFound(); }
};

struct SWCheckingForNewer : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWCheckingForNewerUpdateState"; }
    void enter() override { stateMachine.actions->checkSWUpdateForVersion(stateMachine.toVersion); }
    SwState* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.actions->cleanupSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.filename);
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        stateMachine.filename = n;
        return stateMachine.SWUpdateAvailableNotification.get();
    }
    SwState* noSWUpdateFound() override { return stateMachine.SWUpdateAvailableNotification.get(); }
    SwState* SWUpdateInvalid() override { return stateMachine.SWUpdateAvailableNotification.get(); }
};

struct SWAvailable : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWUpdateAvailableNotification"; }
    void enter() override {
        stateMachine.actions->showSWUpdateNotificationFromVersion(stateMachine.fromVersion, stateMachine.toVersion);
    }
    SwState* swUpdateNotificationDismissed() override {
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
    SwState* updateNowButtonPressed() override {
        stateMachine.actions->startSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.toVersion);
        return stateMachine.SWUpdateInProgress.get();
    }
};

struct SWInProgress : SwState {
    using SwState::SwState;
    const char* name() const override { return "SWUpdateInProgress"; }
    SwState* SWUpdateCompleted() override {
        stateMachine.actions->cleanupSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.filename);
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
    SwState* SWUpdateCanceled() override {
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
};

}  // namespace

SwState* PZSWUpdateStateMachineState::abort(bool& refused) {
    refused = false;
    return stateMachine.SWInitialState.get();
}

PZSWUpdateStateMachine::PZSWUpdateStateMachine()
    : SWInitialState(std::make_unique<SWInitial>(*this)),
      SWCheckingPendingUpdateState(std::make_unique<SWCheckingPending>(*this)),
      SWCheckingUpdateState(std::make_unique<SWChecking>(*this)),
      SWCheckingForNewerUpdateState(std::make_unique<SWCheckingForNewer>(*this)),
      SWUpdateAvailableNotification(std::make_unique<SWAvailable>(*this)),
      SWUpdateInProgress(std::make_unique<SWInProgress>(*this)) {
    state_ = SWInitialState.get();
    state_->enter();
}

PZSWUpdateStateMachine::~PZSWUpdateStateMachine() = default;

SwState* PZSWUpdateStateMachine::switchState(SwState* next) {
    if (next && next != state_) {
        state_->exit();
        state_ = next;
        state_->enter();
    }
    return state_;
}

SwState* PZSWUpdateStateMachine::normalSWUpdate() { return switchState(state_->normalSWUpdate()); }
SwState* PZSWUpdateStateMachine::SWUpdateFoundFromVersion(const std::string& f, const std::string& t,
                                                        const std::string& n) {
    return switchState(state_->SWUpdateFound(f, t, n));
}
SwState* PZSWUpdateStateMachine::noSWUpdateFound() { return switchState(state_->noSWUpdateFound()); }
SwState* PZSWUpdateStateMachine::SWUpdateInvalid() { return switchState(state_->SWUpdateInvalid()); }
SwState* PZSWUpdateStateMachine::SWUpdateCompleted() { return switchState(state_->SWUpdateCompleted()); }
SwState* PZSWUpdateStateMachine::SWUpdateCanceled() { return switchState(state_->SWUpdateCanceled()); }
SwState* PZSWUpdateStateMachine::swUpdateNotificationDismissed() {
    return switchState(state_->swUpdateNotificationDismissed());
}
SwState* PZSWUpdateStateMachine::updateNowButtonPressed() { return switchState(state_->updateNowButtonPressed()); }
SwState* PZSWUpdateStateMachine::abort(bool& refused) { return switchState(state_->abort(refused)); }
