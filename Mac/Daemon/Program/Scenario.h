#pragma once

#include <memory>
#include <string>

// A scenario for the simulated desktop: remotes to plug (direct or behind a receiver), the screens,
// the frontmost application with its slide show, and a timeline of button presses, holds, releases,
// remote motion and the slide show starting or ending. Loading sets up the desktop; starting plugs
// the hardware and schedules the timeline on the main queue. What happens is printed in plain words
// (presentation detected, each press and the key or effect it gave) and the application is asked to
// terminate when the timeline has run.
class Scenario {
  public:
    // Nothing (and the reason in `error`) when the file cannot be read or does not describe a scenario.
    static std::unique_ptr<Scenario> load(const std::string& path, std::string& error);
    // Whether the file names a folder of update packages (its run needs real time).
    static bool servesUpdates(const std::string& path);
    ~Scenario();

    // Plugs the remotes and schedules the timeline; call once the application has started.
    void start();
    // The application ends (the scenario's own end, or a signal before it): the run's record is
    // written once, with what happened so far, and the story tells the steps left out and that the
    // scenario is over. A scenario that never started tells in one line that the run ends without
    // it, unless `endTold` says the caller told that already.
    void end(bool endTold = false);

    struct State;

  private:
    Scenario();
    std::unique_ptr<State> state_;
};
