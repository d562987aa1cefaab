#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the firmware machine asks of its owner.
class PZFWUpdateStateMachineActions {
  public:
    virtual ~PZFWUpdateStateMachineActions() = default;
    virtual void checkPendingFWUpdate(const std::string& device) = 0;
    virtual void checkFWUpdate(const std::string& device) = 0;
    virtual void checkFWUpdateForVersion(const std::string& device, const std::string& version) = 0;
    virtual void showFWUpdateNotificationForDevice(const std::string& device, const std::string& from,
                                                   const std::string& to) = 0;
    virtual void startFWUpdateForDevice(const std::string& device, const std::string& from, const std::string& to,
                                        bool retry) = 0;
    virtual void cleanupFWUpdateForDevice(const std::string& device, const std::string& from,
                                          const std::string& filename) = 0;
    virtual void reportFWUpdatesCount(std::uint32_t count) = 0;
};

class PZFWUpdateStateMachine;

class PZFWUpdateStateMachineState {
  public:
    explicit PZFWUpdateStateMachineState(PZFWUpdateStateMachine& machine) : stateMachine(machine) {}
    virtual ~PZFWUpdateStateMachineState() = default;
    virtual const char* name() const = 0;
    virtual void enter() {}
    virtual void exit() {}
    virtual PZFWUpdateStateMachineState* normalFWUpdate(const std::vector<std::string>&) { return nullptr; }
    virtual PZFWUpdateStateMachineState* forcedFWUpdate(const std::string&) { return nullptr; }
    virtual PZFWUpdateStateMachineState* FWUpdateFound(const std::string&, const std::string&, const std::string&,
                                                       const std::string&) {
        return nullptr;
    }
    virtual PZFWUpdateStateMachineState* noFWUpdateFound(const std::string&) { return nullptr; }
    virtual PZFWUpdateStateMachineState* FWUpdateInvalid(const std::string&) { return nullptr; }
    virtual PZFWUpdateStateMachineState* fwUpdateNotificationDismissed() { return nullptr; }
    virtual PZFWUpdateStateMachineState* updateNowButtonPressed(const std::string&) { return nullptr; }
    virtual PZFWUpdateStateMachineState* FWUpdateCompleted(const std::string&, const std::string&,
                                                           const std::string&) {
        return nullptr;
    }
    // Accepted (back to the initial state) unless a state refuses.
    virtual PZFWUpdateStateMachineState* abort(bool& refused);
    virtual bool isCurrentFWUpdateDevice(const std::string&) const { return false; }

  protected:
    PZFWUpdateStateMachine& stateMachine;
};

// The firmware half of an update run: each candidate remote's pending package, else the server,
// then a newer package, the offer and the transfer; or one remote that came up in its bootloader,
// updated without asking. Every run ends with one count report.
class PZFWUpdateStateMachine {
  public:
    PZFWUpdateStateMachine();
    ~PZFWUpdateStateMachine();

    std::int32_t numberOfFWUpdatesFound = 0;
    PZFWUpdateStateMachineActions* actions = nullptr;
    std::string deviceIdentifier, fromVersion, toVersion, filename;
    // Candidates of the normal run not yet taken.
    std::deque<std::string> devices;

    PZFWUpdateStateMachineState* state() const { return state_; }
    const char* stateName() const { return state_->name(); }

    PZFWUpdateStateMachineState* normalFWUpdate(const std::vector<std::string>& devices);
    PZFWUpdateStateMachineState* forcedFWUpdate(const std::string& device);
    PZFWUpdateStateMachineState* FWUpdateFound(const std::string& device, const std::string& from,
                                               const std::string& version, const std::string& filename);
    PZFWUpdateStateMachineState* noFWUpdateFound(const std::string& device);
    PZFWUpdateStateMachineState* FWUpdateInvalid(const std::string& device);
    PZFWUpdateStateMachineState* fwUpdateNotificationDismissed();
    PZFWUpdateStateMachineState* updateNowButtonPressed(const std::string& device);
    PZFWUpdateStateMachineState* FWUpdateCompleted(const std::string& device, const std::string& from,
                                                   const std::string& version);
    PZFWUpdateStateMachineState* abort(bool& refused);
    bool isCurrentFWUpdateDevice(const std::string& device) const { return state_->isCurrentFWUpdateDevice(device); }

    PZFWUpdateStateMachineState* switchState(PZFWUpdateStateMachineState* next);
    // Requests that a state wants made once the machine has moved on, so that an owner answering
    // at once reaches the state that waits for the answer.
    void afterSwitch(std::function<void()> request) { afterSwitch_.push_back(std::move(request)); }
    // The step of FWCheckingPendingUpdateState: the next candidate's pending check, or the report
    // and the end of the run.
    void takeNextCandidate();

    std::unique_ptr<PZFWUpdateStateMachineState> FWInitialState, FWCheckingPendingUpdateState, FWCheckingUpdateState,
        FWCheckingForNewerUpdateState, FWUpdateAvailableNotification, FWUpdateInProgress,
        FWCheckingPendingForcedUpdateState, FWCheckingForcedUpdateState, FWForcedUpdateInProgress;

  private:
    PZFWUpdateStateMachineState* dispatch(PZFWUpdateStateMachineState* next);

    PZFWUpdateStateMachineState* state_ = nullptr;
    std::vector<std::function<void()>> afterSwitch_;
};
