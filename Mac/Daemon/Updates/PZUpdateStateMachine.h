#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Updates/PZFWUpdateStateMachine.h"
#include "Updates/PZSWUpdateStateMachine.h"

// Everything the update machines ask of the update controller.
class PZUpdateStateMachineActions : public PZFWUpdateStateMachineActions, public PZSWUpdateStateMachineActions {
  public:
    virtual void showUpToDateNotification() = 0;
    // The sub-machines' reports stay inside the machines.
    void reportFWUpdatesCount(std::uint32_t) final {}
    void reportSWUpdatesFound(bool) final {}
};

class PZUpdateStateMachine;

class PZUpdateStateMachineState {
  public:
    explicit PZUpdateStateMachineState(PZUpdateStateMachine& machine) : stateMachine(machine) {}
    virtual ~PZUpdateStateMachineState() = default;
    virtual const char* name() const = 0;
    virtual void enter() {}
    virtual void exit() {}
    virtual PZUpdateStateMachineState* updateCheck(const std::vector<std::string>&, bool) { return nullptr; }
    virtual PZUpdateStateMachineState* forcedFWUpdate(const std::string&) { return nullptr; }
    virtual PZUpdateStateMachineState* deviceFWUpdate(const std::string&) { return nullptr; }
    virtual PZUpdateStateMachineState* swUpToDateNotificationDismissed() { return nullptr; }
    virtual PZUpdateStateMachineState* reportSWUpdatesFoundEvent(bool) { return nullptr; }
    virtual PZUpdateStateMachineState* reportFWUpdatesCountEvent(std::uint32_t) { return nullptr; }
    PZUpdateStateMachineState* abort(bool& refused);

  protected:
    PZUpdateStateMachine& stateMachine;
};

// One update run of the controller: the candidates' firmware, then the software, then (for a
// check the user asked for that found nothing) the up-to-date notice; or a forced firmware update,
// or one newly connected remote's firmware. The controller sends every trigger, result and choice
// as an event and carries out the actions the machines request.
class PZUpdateStateMachine : private PZFWUpdateStateMachineActions, private PZSWUpdateStateMachineActions {
  public:
    PZUpdateStateMachine();
    ~PZUpdateStateMachine() override;

    bool userInitiated = false;
    std::uint32_t howManyFWUpdatesFound = 0;
    PZUpdateStateMachineActions* actions = nullptr;
    void setActions(PZUpdateStateMachineActions* a) { actions = a; }

    PZFWUpdateStateMachine FWUpdateStateMachine;
    PZSWUpdateStateMachine SWUpdateStateMachine;
    std::vector<std::string> checkDevices;      // the candidates of FWCheckUpdateState
    std::string forcedDeviceIdentifier;         // the device of FWForcedUpdateState

    PZUpdateStateMachineState* state() const { return state_; }
    const char* stateName() const { return state_->name(); }
    bool isUpdateInProgress() const { return state_ != initialState.get(); }
    bool isCurrentFWUpdateDevice(const std::string& id) const { return FWUpdateStateMachine.isCurrentFWUpdateDevice(id); }

    PZUpdateStateMachineState* updateCheck(const std::vector<std::string>& devices, bool userInitiated);
    PZUpdateStateMachineState* forcedFWUpdate(const std::string& device);
    PZUpdateStateMachineState* deviceFWUpdate(const std::string& device);
    PZUpdateStateMachineState* fwUpdateNotificationDismissed();
    PZUpdateStateMachineState* swUpdateNotificationDismissed();
    PZUpdateStateMachineState* swUpToDateNotificationDismissed();
    PZUpdateStateMachineState* updateNowButtonPressed();
    PZUpdateStateMachineState* updateNowButtonPressed(const std::string& device);
    PZUpdateStateMachineState* noSWUpdateFound();
    PZUpdateStateMachineState* SWUpdateFoundFromVersion(const std::string& from, const std::string& to,
                                                        const std::string& filename);
    PZUpdateStateMachineState* SWUpdateInvalid();
    PZUpdateStateMachineState* SWUpdateCompleted();
    PZUpdateStateMachineState* SWUpdateCanceled();
    PZUpdateStateMachineState* FWUpdateFound(const std::string& device, const std::string& from,
                                             const std::string& version, const std::string& filename);
    PZUpdateStateMachineState* noFWUpdateFound(const std::string& device);
    PZUpdateStateMachineState* FWUpdateInvalid(const std::string& device);
    PZUpdateStateMachineState* reportSWUpdatesFoundEvent(bool found);
    PZUpdateStateMachineState* reportFWUpdatesCountEvent(std::uint32_t count);
    PZUpdateStateMachineState* FWUpdateCompleted(const std::string& device, const std::string& from,
                                                 const std::string& version);
    PZUpdateStateMachineState* abort(bool& refused);

    PZUpdateStateMachineState* switchState(PZUpdateStateMachineState* next);

    std::unique_ptr<PZUpdateStateMachineState> initialState, FWCheckUpdateState, SWUpToDateNotificationState,
        SWCheckUpdateState, FWForcedUpdateState;

  private:
    // The relay of the sub-machines' requests.
    void checkPendingFWUpdate(const std::string& d) override { actions->checkPendingFWUpdate(d); }
    void checkFWUpdate(const std::string& d) override { actions->checkFWUpdate(d); }
    void checkFWUpdateForVersion(const std::string& d, const std::string& v) override {
        actions->checkFWUpdateForVersion(d, v);
    }
    void showFWUpdateNotificationForDevice(const std::string& d, const std::string& f, const std::string& t) override {
        actions->showFWUpdateNotificationForDevice(d, f, t);
    }
    void startFWUpdateForDevice(const std::string& d, const std::string& f, const std::string& t, bool r) override {
        actions->startFWUpdateForDevice(d, f, t, r);
    }
    void cleanupFWUpdateForDevice(const std::string& d, const std::string& f, const std::string& n) override {
        actions->cleanupFWUpdateForDevice(d, f, n);
    }
    void reportFWUpdatesCount(std::uint32_t count) override { reportFWUpdatesCountEvent(count); }
    void checkPendingSWUpdate() override { actions->checkPendingSWUpdate(); }
    void checkSWUpdate() override { actions->checkSWUpdate(); }
    void checkSWUpdateForVersion(const std::string& v) override { actions->checkSWUpdateForVersion(v); }
    void showSWUpdateNotificationFromVersion(const std::string& f, const std::string& t) override {
        actions->showSWUpdateNotificationFromVersion(f, t);
    }
    void startSWUpdateFromVersion(const std::string& f, const std::string& t) override {
        actions->startSWUpdateFromVersion(f, t);
    }
    void cleanupSWUpdateFromVersion(const std::string& f, const std::string& n) override {
        actions->cleanupSWUpdateFromVersion(f, n);
    }
    void reportSWUpdatesFound(bool found) override { reportSWUpdatesFoundEvent(found); }

    PZUpdateStateMachineState* state_ = nullptr;
};
