#include "Updates/PZSWUpdateStateMachine.h"

namespace {

using State = PZSWUpdateStateMachineState;

struct SWInitial : State {
    using State::State;
    const char* name() const override { return "SWInitialState"; }
    State* normalSWUpdate() override {
        stateMachine.filename.clear();
        stateMachine.fromVersion.clear();
        stateMachine.toVersion.clear();
        return stateMachine.SWCheckingPendingUpdateState.get();
    }
};

struct SWCheckingPending : State {
    using State::State;
    const char* name() const override { return "SWCheckingPendingUpdateState"; }
    void enter() override { stateMachine.actions->checkPendingSWUpdate(); }
    State* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        stateMachine.filename = n;
        return stateMachine.pendingOnly ? stateMachine.SWUpdateAvailableNotification.get()
                                        : stateMachine.SWCheckingForNewerUpdateState.get();
    }
    State* noSWUpdateFound() override {
        if (!stateMachine.pendingOnly) return stateMachine.SWCheckingUpdateState.get();
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
    State* SWUpdateInvalid() override {
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
};

struct SWChecking : State {
    using State::State;
    const char* name() const override { return "SWCheckingUpdateState"; }
    void enter() override { stateMachine.actions->checkSWUpdate(); }
    State* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.filename = n;
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        return stateMachine.SWCheckingForNewerUpdateState.get();
    }
    State* noSWUpdateFound() override {
        stateMachine.actions->reportSWUpdatesFound(false);
        return stateMachine.SWInitialState.get();
    }
    State* SWUpdateInvalid() override { return noSWUpdateFound(); }
};

struct SWCheckingForNewer : State {
    using State::State;
    const char* name() const override { return "SWCheckingForNewerUpdateState"; }
    void enter() override { stateMachine.actions->checkSWUpdateForVersion(stateMachine.toVersion); }
    State* SWUpdateFound(const std::string& f, const std::string& t, const std::string& n) override {
        stateMachine.actions->cleanupSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.filename);
        stateMachine.fromVersion = f;
        stateMachine.toVersion = t;
        stateMachine.filename = n;
        return stateMachine.SWUpdateAvailableNotification.get();
    }
    State* noSWUpdateFound() override { return stateMachine.SWUpdateAvailableNotification.get(); }
    State* SWUpdateInvalid() override { return stateMachine.SWUpdateAvailableNotification.get(); }
};

struct SWAvailable : State {
    using State::State;
    const char* name() const override { return "SWUpdateAvailableNotification"; }
    void enter() override {
        stateMachine.actions->showSWUpdateNotificationFromVersion(stateMachine.fromVersion, stateMachine.toVersion);
    }
    State* swUpdateNotificationDismissed() override {
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
    State* updateNowButtonPressed() override {
        stateMachine.actions->startSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.toVersion);
        return stateMachine.SWUpdateInProgress.get();
    }
};

struct SWInProgress : State {
    using State::State;
    const char* name() const override { return "SWUpdateInProgress"; }
    State* SWUpdateCompleted() override {
        stateMachine.actions->cleanupSWUpdateFromVersion(stateMachine.fromVersion, stateMachine.filename);
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
    State* SWUpdateCanceled() override {
        stateMachine.actions->reportSWUpdatesFound(true);
        return stateMachine.SWInitialState.get();
    }
};

}  // namespace

State* PZSWUpdateStateMachineState::abort(bool& refused) {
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

State* PZSWUpdateStateMachine::switchState(State* next) {
    if (next && next != state_) {
        state_->exit();
        state_ = next;
        state_->enter();
    }
    return state_;
}

State* PZSWUpdateStateMachine::normalSWUpdate() { return switchState(state_->normalSWUpdate()); }
State* PZSWUpdateStateMachine::SWUpdateFoundFromVersion(const std::string& f, const std::string& t,
                                                        const std::string& n) {
    return switchState(state_->SWUpdateFound(f, t, n));
}
State* PZSWUpdateStateMachine::noSWUpdateFound() { return switchState(state_->noSWUpdateFound()); }
State* PZSWUpdateStateMachine::SWUpdateInvalid() { return switchState(state_->SWUpdateInvalid()); }
State* PZSWUpdateStateMachine::SWUpdateCompleted() { return switchState(state_->SWUpdateCompleted()); }
State* PZSWUpdateStateMachine::SWUpdateCanceled() { return switchState(state_->SWUpdateCanceled()); }
State* PZSWUpdateStateMachine::swUpdateNotificationDismissed() {
    return switchState(state_->swUpdateNotificationDismissed());
}
State* PZSWUpdateStateMachine::updateNowButtonPressed() { return switchState(state_->updateNowButtonPressed()); }
State* PZSWUpdateStateMachine::abort(bool& refused) { return switchState(state_->abort(refused)); }
