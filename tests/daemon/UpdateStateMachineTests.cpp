// The three update machines driven event by event through a recording controller that can answer
// some requests at once, as the real controller does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Updates/PZUpdateStateMachine.h"

namespace update_machine_tests {

struct RecordingController : PZUpdateStateMachineActions {
    std::vector<std::string> log;
    // Answers given inside a request, keyed by the request's first word.
    std::map<std::string, std::function<void()>> answerAtOnce;

    void note(const std::string& text) {
        log.push_back(text);
        const auto word = text.substr(0, text.find(' '));
        if (auto it = answerAtOnce.find(word); it != answerAtOnce.end()) {
            auto answer = it->second;
            answerAtOnce.erase(it);
            answer();
        }
    }
    void checkPendingFWUpdate(const std::string& d) override { note("checkPendingFW " + d); }
    void checkFWUpdate(const std::string& d) override { note("checkFW " + d); }
    void checkFWUpdateForVersion(const std::string& d, const std::string& v) override { note("checkFWNewer " + d + " " + v); }
    void showFWUpdateNotificationForDevice(const std::string& d, const std::string& f, const std::string& t) override {
        note("showFW " + d + " " + f + " " + t);
    }
    void startFWUpdateForDevice(const std::string& d, const std::string& f, const std::string& t, bool r) override {
        note("startFW " + d + " " + f + " " + t + (r ? " retry" : ""));
    }
    void cleanupFWUpdateForDevice(const std::string& d, const std::string& f, const std::string& n) override {
        note("cleanupFW " + d + " " + f + " " + n);
    }
    void checkPendingSWUpdate() override { note("checkPendingSW"); }
    void checkSWUpdate() override { note("checkSW"); }
    void checkSWUpdateForVersion(const std::string& v) override { note("checkSWNewer " + v); }
    void showSWUpdateNotificationFromVersion(const std::string& f, const std::string& t) override {
        note("showSW " + f + " " + t);
    }
    void startSWUpdateFromVersion(const std::string& f, const std::string& t) override { note("startSW " + f + " " + t); }
    void cleanupSWUpdateFromVersion(const std::string& f, const std::string& n) override { note("cleanupSW " + f + " " + n); }
    void showUpToDateNotification() override { note("showUpToDate"); }
};

class UpdateMachines : public ::testing::Test {
  protected:
    void SetUp() override { machine.setActions(&controller); }
    // The requests made since the last call.
    std::vector<std::string> requests() { return std::exchange(controller.log, {}); }
    std::string top() const { return machine.stateName(); }
    std::string fw() const { return machine.FWUpdateStateMachine.stateName(); }
    std::string sw() const { return machine.SWUpdateStateMachine.stateName(); }
    using Steps = std::vector<std::string>;

    RecordingController controller;
    PZUpdateStateMachine machine;
};

TEST_F(UpdateMachines, AUserCheckThatFindsNothingEndsWithTheUpToDateNotice) {
    struct Step {
        std::function<void(PZUpdateStateMachine&)> event;
        Steps requests;
        const char *top, *fw, *sw;
    } steps[] = {
        {[](auto& m) { m.updateCheck({"A", "B"}, true); }, {"checkPendingFW A"}, "FWCheckUpdateState",
         "FWCheckingPendingUpdateState", "SWInitialState"},
        {[](auto& m) { m.noFWUpdateFound("A"); }, {"checkFW A"}, "FWCheckUpdateState", "FWCheckingUpdateState",
         "SWInitialState"},
        {[](auto& m) { m.noFWUpdateFound("A"); }, {"checkPendingFW B"}, "FWCheckUpdateState",
         "FWCheckingPendingUpdateState", "SWInitialState"},
        // B's pending package is invalid: no server check for B, the list is used up.
        {[](auto& m) { m.FWUpdateInvalid("B"); }, {"checkPendingSW"}, "SWCheckUpdateState", "FWInitialState",
         "SWCheckingPendingUpdateState"},
        {[](auto& m) { m.noSWUpdateFound(); }, {"checkSW"}, "SWCheckUpdateState", "FWInitialState",
         "SWCheckingUpdateState"},
        {[](auto& m) { m.SWUpdateInvalid(); }, {"showUpToDate"}, "SWUpToDateNotificationState", "FWInitialState",
         "SWInitialState"},
        {[](auto& m) { m.swUpToDateNotificationDismissed(); }, {}, "InitialState", "FWInitialState", "SWInitialState"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].event(machine);
        EXPECT_EQ(requests(), steps[i].requests) << "step " << i;
        EXPECT_EQ(top(), steps[i].top) << "step " << i;
        EXPECT_EQ(fw(), steps[i].fw) << "step " << i;
        EXPECT_EQ(sw(), steps[i].sw) << "step " << i;
    }
    EXPECT_FALSE(machine.isUpdateInProgress());
}

TEST_F(UpdateMachines, OffersNewerPackagesAndCountsOnePerDevice) {
    machine.updateCheck({"A", "B"}, true);
    machine.FWUpdateFound("A", "1.0", "1.1", "a11.zip");  // pending
    EXPECT_EQ(fw(), "FWCheckingForNewerUpdateState");
    machine.FWUpdateFound("A", "1.0", "1.2", "a12.zip");  // newer on the server
    EXPECT_EQ(fw(), "FWUpdateAvailableNotification");
    EXPECT_FALSE(machine.isCurrentFWUpdateDevice("A"));
    machine.updateNowButtonPressed("A");
    EXPECT_EQ(fw(), "FWUpdateInProgress");
    EXPECT_TRUE(machine.isCurrentFWUpdateDevice("A"));
    EXPECT_FALSE(machine.isCurrentFWUpdateDevice("B"));
    machine.updateNowButtonPressed("A");  // the remote came back in its bootloader: start again
    machine.FWUpdateCompleted("A", "1.0", "1.2");
    EXPECT_EQ(requests(), (Steps{"checkPendingFW A", "checkFWNewer A 1.1", "cleanupFW A 1.0 a11.zip", "showFW A 1.0 1.2",
                                 "startFW A 1.0 1.2", "startFW A 1.0 1.2 retry", "cleanupFW A 1.0 a12.zip",
                                 "checkPendingFW B"}));
    // B: the offer is declined, the package stays; no software found: no notice (a firmware find).
    machine.noFWUpdateFound("B");
    machine.FWUpdateFound("B", "2.0", "2.1", "b21.zip");
    machine.noFWUpdateFound("B");
    machine.fwUpdateNotificationDismissed();
    EXPECT_EQ(machine.howManyFWUpdatesFound, 2u);
    machine.noSWUpdateFound();
    machine.noSWUpdateFound();
    EXPECT_EQ(requests(), (Steps{"checkFW B", "checkFWNewer B 2.1", "showFW B 2.0 2.1", "checkPendingSW", "checkSW"}));
    EXPECT_EQ(top(), "InitialState");
}

TEST_F(UpdateMachines, SoftwareFindsAreOfferedInstalledAndReplacedByNewerOnes) {
    struct Case {
        const char* name;
        std::function<void(PZUpdateStateMachine&)> run;
        Steps requests;
    } cases[] = {
        {"newer package replaces the first",
         [](auto& m) {
             m.SWUpdateFoundFromVersion("1.60", "1.61", "v161.dmg");
             m.SWUpdateFoundFromVersion("1.60", "1.62", "v162.dmg");
             m.updateNowButtonPressed();
             m.SWUpdateCompleted();
         },
         {"checkSW", "checkSWNewer 1.61", "cleanupSW 1.60 v161.dmg", "showSW 1.60 1.62", "startSW 1.60 1.62",
          "cleanupSW 1.60 v162.dmg"}},
        {"failed newer check offers the first; a cancelled install keeps it",
         [](auto& m) {
             m.SWUpdateFoundFromVersion("1.60", "1.61", "v161.dmg");
             m.SWUpdateInvalid();
             m.updateNowButtonPressed();
             m.SWUpdateCanceled();
         },
         {"checkSW", "checkSWNewer 1.61", "showSW 1.60 1.61", "startSW 1.60 1.61"}},
        {"declined offer", [](auto& m) {
             m.SWUpdateFoundFromVersion("1.60", "1.61", "v161.dmg");
             m.noSWUpdateFound();
             m.swUpdateNotificationDismissed();
         },
         {"checkSW", "checkSWNewer 1.61", "showSW 1.60 1.61"}},
    };
    for (const auto& c : cases) {
        machine.updateCheck({}, true);
        EXPECT_EQ(requests(), Steps{"checkPendingSW"}) << c.name;
        machine.noSWUpdateFound();
        c.run(machine);
        EXPECT_EQ(requests(), c.requests) << c.name;
        // An offer was made: no up-to-date notice.
        EXPECT_EQ(top(), "InitialState") << c.name;
        EXPECT_EQ(sw(), "SWInitialState") << c.name;
    }
}

TEST_F(UpdateMachines, OneDeviceAndForcedRunsLookOnlyForAPendingSoftwarePackage) {
    machine.deviceFWUpdate("A");
    machine.noFWUpdateFound("A");
    machine.noFWUpdateFound("A");
    machine.SWUpdateFoundFromVersion("1.60", "1.61", "v.dmg");
    EXPECT_EQ(requests(), (Steps{"checkPendingFW A", "checkFW A", "checkPendingSW", "showSW 1.60 1.61"}));
    machine.swUpdateNotificationDismissed();
    EXPECT_EQ(top(), "InitialState");

    machine.forcedFWUpdate("A");
    machine.FWUpdateFound("A", "BL", "1.2", "a.zip");
    EXPECT_EQ(fw(), "FWForcedUpdateInProgress");
    EXPECT_TRUE(machine.isCurrentFWUpdateDevice("A"));
    machine.FWUpdateCompleted("A", "BL", "1.2");
    machine.noSWUpdateFound();
    EXPECT_EQ(requests(), (Steps{"checkPendingFW A", "showFW A BL 1.2", "startFW A BL 1.2", "cleanupFW A BL a.zip",
                                 "checkPendingSW"}));
    // The forced count is not kept and nothing was asked for by the user: no notice.
    EXPECT_EQ(top(), "InitialState");
}

TEST_F(UpdateMachines, TriggersDuringARunAreIgnored) {
    machine.updateCheck({"A"}, false);
    requests();
    machine.updateCheck({"B"}, true);
    machine.forcedFWUpdate("B");
    machine.deviceFWUpdate("B");
    machine.swUpToDateNotificationDismissed();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(fw(), "FWCheckingPendingUpdateState");
    EXPECT_EQ(machine.FWUpdateStateMachine.deviceIdentifier, "A");
}

TEST_F(UpdateMachines, AbortIsRefusedOnlyWhileAForcedRunLooksForAPackage) {
    struct Case {
        const char* name;
        std::function<void(PZUpdateStateMachine&)> reach;
        bool refused;
        const char* top;
    } cases[] = {
        {"idle", [](auto&) {}, false, "InitialState"},
        {"forced pending check", [](auto& m) { m.forcedFWUpdate("A"); }, true, "FWForcedUpdateState"},
        {"forced server check", [](auto& m) { m.forcedFWUpdate("A"); m.noFWUpdateFound("A"); }, true,
         "FWForcedUpdateState"},
        {"forced transfer", [](auto& m) { m.forcedFWUpdate("A"); m.FWUpdateFound("A", "f", "t", "n"); }, false,
         "InitialState"},
        {"normal offer", [](auto& m) { m.updateCheck({"A"}, true); m.FWUpdateFound("A", "f", "t", "n"); m.noFWUpdateFound("A"); },
         false, "InitialState"},
        {"software install", [](auto& m) {
             m.updateCheck({}, true); m.noSWUpdateFound(); m.SWUpdateFoundFromVersion("f", "t", "n");
             m.noSWUpdateFound(); m.updateNowButtonPressed(); },
         false, "InitialState"},
    };
    for (const auto& c : cases) {
        PZUpdateStateMachine m;
        RecordingController rec;
        m.setActions(&rec);
        c.reach(m);
        bool refused = !c.refused;
        m.abort(refused);
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(std::string(m.stateName()), c.top) << c.name;
        // The software machine is asked too, refused or not.
        EXPECT_EQ(std::string(m.SWUpdateStateMachine.stateName()), "SWInitialState") << c.name;
        // Late results of an aborted run change nothing.
        if (!c.refused) {
            m.SWUpdateCompleted();
            m.FWUpdateCompleted("A", "f", "t");
            EXPECT_FALSE(m.isUpdateInProgress()) << c.name;
        }
    }
}

TEST_F(UpdateMachines, AnswersGivenAtOnceReachTheStateThatWaitsForThem) {
    // A forced run whose server check finds the remote gone at once ends with a count of 0.
    controller.answerAtOnce["checkFW"] = [this] { machine.FWUpdateInvalid("A"); };
    machine.forcedFWUpdate("A");
    machine.noFWUpdateFound("A");
    EXPECT_EQ(fw(), "FWInitialState");
    EXPECT_EQ(top(), "SWCheckUpdateState");
    machine.noSWUpdateFound();
    EXPECT_EQ(top(), "InitialState");
    requests();

    // A forced transfer that cannot start ends the run with the package cleaned up.
    controller.answerAtOnce["startFW"] = [this] { machine.FWUpdateCompleted("A", "BL", "1.2"); };
    machine.forcedFWUpdate("A");
    machine.FWUpdateFound("A", "BL", "1.2", "a.zip");
    EXPECT_EQ(fw(), "FWInitialState");
    EXPECT_EQ(requests(), (Steps{"checkPendingFW A", "showFW A BL 1.2", "startFW A BL 1.2", "cleanupFW A BL a.zip",
                                 "checkPendingSW"}));
    machine.noSWUpdateFound();

    // An offer for a remote that is gone moves on to the next candidate; the package stays.
    controller.answerAtOnce["showFW"] = [this] { machine.FWUpdateCompleted("A", "1.0", "1.1"); };
    machine.updateCheck({"A", "B"}, true);
    machine.FWUpdateFound("A", "1.0", "1.1", "a.zip");
    machine.noFWUpdateFound("A");
    EXPECT_EQ(requests(), (Steps{"checkPendingFW A", "checkFWNewer A 1.1", "showFW A 1.0 1.1", "checkPendingFW B"}));

    // A's find counts although its offer never showed: no up-to-date notice follows.
    machine.FWUpdateInvalid("B");
    machine.noSWUpdateFound();
    machine.noSWUpdateFound();
    EXPECT_EQ(requests(), (Steps{"checkPendingSW", "checkSW"}));
    EXPECT_EQ(top(), "InitialState");
}

TEST_F(UpdateMachines, AnUpToDateNoticeThatCannotShowEndsTheRunAtOnce) {
    controller.answerAtOnce["showUpToDate"] = [this] { machine.swUpToDateNotificationDismissed(); };
    machine.updateCheck({}, true);
    machine.noSWUpdateFound();
    machine.noSWUpdateFound();
    EXPECT_EQ(top(), "InitialState");
    EXPECT_FALSE(machine.isUpdateInProgress());
}

}  // namespace update_machine_tests
