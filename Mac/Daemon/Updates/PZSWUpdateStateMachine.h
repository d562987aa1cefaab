#pragma once

#include <memory>
#include <string>

// What the software machine asks of its owner.
class PZSWUpdateStateMachineActions {
  public:
    virtual ~PZSWUpdateStateMachineActions() = default;
    virtual void checkPendingSWUpdate() = 0;
    virtual void checkSWUpdate() = 0;
    virtual void checkSWUpdateForVersion(const std::string& version) = 0;
    virtual void showSWUpdateNotificationFromVersion(const std::string& from, const std::string& to) = 0;
    virtual void startSWUpdateFromVersion(const std::string& from, const std::string& to) = 0;
    virtual void cleanupSWUpdateFromVersion(const std::string& from, const std::string& filename) = 0;
    virtual void reportSWUpdatesFound(bool found) = 0;
};

class PZSWUpdateStateMachine;

// One state: every event answers the next state, or null to stay.
class PZSWUpdateStateMachineState {
  public:
    explicit PZSWUpdateStateMachineState(PZSWUpdateStateMachine& machine) : stateMachine(machine) {}
    virtual ~PZSWUpdateStateMachineState() = default;
    virtual const char* name() const = 0;
    virtual void enter() {}
    virtual void exit() {}
    virtual PZSWUpdateStateMachineState* normalSWUpdate() { return nullptr; }
    virtual PZSWUpdateStateMachineState* SWUpdateFound(const std::string&, const std::string&, const std::string&) {
        return nullptr;
    }
    virtual PZSWUpdateStateMachineState* noSWUpdateFound() { return nullptr; }
    virtual PZSWUpdateStateMachineState* SWUpdateInvalid() { return nullptr; }
    virtual PZSWUpdateStateMachineState* SWUpdateCompleted() { return nullptr; }
    virtual PZSWUpdateStateMachineState* SWUpdateCanceled() { return nullptr; }
    virtual PZSWUpdateStateMachineState* swUpdateNotificationDismissed() { return nullptr; }
    virtual PZSWUpdateStateMachineState* updateNowButtonPressed() { return nullptr; }
    // The software machine never refuses an abort.
    PZSWUpdateStateMachineState* abort(bool& refused);

  protected:
    PZSWUpdateStateMachine& stateMachine;
};

// The software half of an update run: a pending package, else the server; a newer package; the
// offer; the installation; then one report of whether an update was offered.
class PZSWUpdateStateMachine {
  public:
    PZSWUpdateStateMachine();
    ~PZSWUpdateStateMachine();

    bool pendingOnly = false;
    PZSWUpdateStateMachineActions* actions = nullptr;
    std::string fromVersion, toVersion, filename;

    PZSWUpdateStateMachineState* state() const { return state_; }
    const char* stateName() const { return state_->name(); }

    PZSWUpdateStateMachineState* normalSWUpdate();
    PZSWUpdateStateMachineState* SWUpdateFoundFromVersion(const std::string& from, const std::string& to,
                                                          const std::string& filename);
    PZSWUpdateStateMachineState* noSWUpdateFound();
    PZSWUpdateStateMachineState* SWUpdateInvalid();
    PZSWUpdateStateMachineState* SWUpdateCompleted();
    PZSWUpdateStateMachineState* SWUpdateCanceled();
    PZSWUpdateStateMachineState* swUpdateNotificationDismissed();
    PZSWUpdateStateMachineState* updateNowButtonPressed();
    PZSWUpdateStateMachineState* abort(bool& refused);

    PZSWUpdateStateMachineState* switchState(PZSWUpdateStateMachineState* next);

    // The six states.
    std::unique_ptr<PZSWUpdateStateMachineState> SWInitialState, SWCheckingPendingUpdateState, SWCheckingUpdateState,
        SWCheckingForNewerUpdateState, SWUpdateAvailableNotification, SWUpdateInProgress;

  private:
    PZSWUpdateStateMachineState* state_ = nullptr;
};
