#include "Updates/PZUpdateStateMachine.h"

namespace {

using UpdState = PZUpdateStateMachineState;

struct Initial : UpdState {
    using UpdState::UpdState;
    const char* name() const override { return "InitialState"; }
    void enter() override { stateMachine.howManyFWUpdatesFound = 0; }
    UpdState* updateCheck(const std::vector<std::string>& list, bool user) override {
        stateMachine.checkDevices = list;
        stateMachine.userInitiated = user;
        stateMachine.SWUpdateStateMachine.pendingOnly = false;
        return stateMachine.FWCheckUpdateState.get();
    }
    UpdState* forcedFWUpdate(const std::string& id) override {
        stateMachine.forcedDeviceIdentifier = id;
        stateMachine.userInitiated = false;
        stateMachine.SWUpdateStateMachine.pendingOnly = true;
        return stateMachine.FWForcedUpdateState.get();
    }
    UpdState* deviceFWUpdate(const std::string& id) override {
        stateMachine.checkDevices = {id};
        stateMachine.userInitiated = false;
        stateMachine.SWUpdateStateMachine.pendingOnly = true;
        return stateMachine.FWCheckUpdateState.get();
    }
};

struct FWCheck : UpdState {
    using UpdState::UpdState;
    const char* name() const override { return "FWCheckUpdateState"; }
    void enter() override { stateMachine.FWUpdateStateMachine.normalFWUpdate(stateMachine.checkDevices); }
    UpdState* reportFWUpdatesCountEvent(std::uint32_t n) override {
        stateMachine.howManyFWUpdatesFound = n;
        return stateMachine.SWCheckUpdateState.get();
    }
};

struct FWForced : UpdState {
    using UpdState::UpdState;
    const char* name() const override { return "FWForcedUpdateState"; }
    void enter() override { stateMachine.FWUpdateStateMachine.forcedFWUpdate(stateMachine.forcedDeviceIdentifier); }
    UpdState* reportFWUpdatesCountEvent(std::uint32_t) override { return stateMachine.SWCheckUpdateState.get(); }
};

struct SWCheck : UpdState {
    using UpdState::UpdState;
    const char* name() const override { return "SWCheckUpdateState"; }
    void enter() override { stateMachine.SWUpdateStateMachine.normalSWUpdate(); }
    UpdState* reportSWUpdatesFoundEvent(bool found) override {
        if (!found && stateMachine.userInitiated && stateMachine.howManyFWUpdatesFound == 0)
            return stateMachine.SWUpToDateNotificationState.get();
        return stateMachine.initialState.get();
    }
};

struct SWUpToDate : UpdState {
    using UpdState::UpdState;
    const char* name() const override { return "SWUpToDateNotificationState"; }
    void enter() override { stateMachine.actions->showUpToDateNotification(); }
    UpdState* swUpToDateNotificationDismissed() override { return stateMachine.initialState.get(); }
};

}  // namespace

UpdState* PZUpdateStateMachineState::abort(bool& refused) {
    bool a = false, b = false;
    stateMachine.FWUpdateStateMachine.abort(a);
    stateMachine.SWUpdateStateMachine.abort(b);
    refused = a || b;
    return refused ? nullptr : stateMachine.initialState.get();
}

PZUpdateStateMachine::PZUpdateStateMachine()
    : initialState(std::make_unique<Initial>(*this)),
      FWCheckUpdateState(std::make_unique<FWCheck>(*this)),
      SWUpToDateNotificationState(std::make_unique<SWUpToDate>(*this)),
      SWCheckUpdateState(std::make_unique<SWCheck>(*this)),
      FWForcedUpdateState(std::make_unique<FWForced>(*this)) {
    FWUpdateStateMachine.actions = this;
    SWUpdateStateMachine.actions = this;
    state_ = initialState.get();
    state_->enter();
}

PZUpdateStateMachine::~PZUpdateStateMachine() = default;

UpdState* PZUpdateStateMachine::switchState(UpdState* next) {
    if (next && next != state_) {
        state_->exit();
        state_ = next;
        state_->enter();
    }
    return state_;
}

UpdState* PZUpdateStateMachine::updateCheck(const std::vector<std::string>& d, bool u) {
    return switchState(state_->updateCheck(d, u));
}
UpdState* PZUpdateStateMachine::forcedFWUpdate(const std::string& d) { return switchState(state_->forcedFWUpdate(d)); }
UpdState* PZUpdateStateMachine::deviceFWUpdate(const std::string& d) { return switchState(state_->deviceFWUpdate(d)); }
UpdState* PZUpdateStateMachine::swUpToDateNotificationDismissed() {
    return switchState(state_->swUpToDateNotificationDismissed());
}
UpdState* PZUpdateStateMachine::reportSWUpdatesFoundEvent(bool f) { return switchState(state_->reportSWUpdatesFoundEvent(f)); }
UpdState* PZUpdateStateMachine::reportFWUpdatesCountEvent(std::uint32_t n) {
    return switchState(state_->reportFWUpdatesCountEvent(n));
}
UpdState* PZUpdateStateMachine::abort(bool& refused) { return switchState(state_->abort(refused)); }

// Forwarded to the sub-machines; the top state stays where their reports put it.
UpdState* PZUpdateStateMachine::fwUpdateNotificationDismissed() {
    FWUpdateStateMachine.fwUpdateNotificationDismissed();
    return state_;
}
UpdState* PZUpdateStateMachine::updateNowButtonPressed(const std::string& d) {
    FWUpdateStateMachine.updateNowButtonPressed(d);
    return state_;
}
UpdState* PZUpdateStateMachine::noFWUpdateFound(const std::string& d) {
    FWUpdateStateMachine.noFWUpdateFound(d);
    return state_;
}
UpdState* PZUpdateStateMachine::FWUpdateInvalid(const std::string& d) {
    FWUpdateStateMachine.FWUpdateInvalid(d);
    return state_;
}
UpdState* PZUpdateStateMachine::FWUpdateFound(const std::string& d, const std::string& f, const std::string& v,
                                           const std::string& n) {
    FWUpdateStateMachine.FWUpdateFound(d, f, v, n);
    return state_;
}
UpdState* PZUpdateStateMachine::FWUpdateCompleted(const std::string& d, const std::string& f, const std::string& v) {
    FWUpdateStateMachine.FWUpdateCompleted(d, f, v);
    return state_;
}
UpdState* PZUpdateStateMachine::swUpdateNotificationDismissed() {
    SWUpdateStateMachine.swUpdateNotificationDismissed();
    return state_;
}
UpdState* PZUpdateStateMachine::updateNowButtonPressed() {
    SWUpdateStateMachine.updateNowButtonPressed();
    return state_;
}
UpdState* PZUpdateStateMachine::noSWUpdateFound() {
    SWUpdateStateMachine.noSWUpdateFound();
    return state_;
}
UpdState* PZUpdateStateMachine::SWUpdateInvalid() {
    SWUpdateStateMachine.SWUpdateInvalid();
    return state_;
}
UpdState* PZUpdateStateMachine::SWUpdateFoundFromVersion(const std::string& f, const std::string& t,
                                                      const std::string& n) {
    SWUpdateStateMachine.SWUpdateFoundFromVersion(f, t, n);
    return state_;
}
UpdState* PZUpdateStateMachine::SWUpdateCompleted() {
    SWUpdateStateMachine.SWUpdateCompleted();
    return state_;
}
UpdState* PZUpdateStateMachine::SWUpdateCanceled() {
    SWUpdateStateMachine.SWUpdateCanceled();
    return state_;
}
