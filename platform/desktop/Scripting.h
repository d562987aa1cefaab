#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.h"

// The scripting bridge to other applications on the simulated desktop. Each scriptable application
// is a model that tests and scenarios set per process: its windows (with the current tab of a
// browser window), its documents and slides, its presentations and slide-show window, and its play
// state. The programs reach it through a ScriptedApplication; every read is one call answered from
// the model at that moment, so a list read twice may differ.
namespace platform::desktop::scripting {

// What a failing call raises: the application refused, failed, or did not answer in time.
class ScriptingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Tab {
    std::string title{};
    std::string url{};
};

struct Window {
    std::int64_t id = 0;
    Rect bounds{};  // window-list space (origin top left)
    std::string name{};
    bool visible = true;
    Tab tab{};  // the window's current (active) tab, for browsers
};

struct Document {
    std::string name{};
    int slideCount = 1;
    int currentSlide = 1;
};

struct SlideShowWindow {
    double width = 0;
    double height = 0;
};

struct Presentation {
    std::string name{};
    std::optional<SlideShowWindow> slideShowWindow{};
};

// Fail: every call raises at once. Hang: every call blocks until the hung calls are released, then
// raises (as a call that timed out in the application).
enum class Fault { None, Fail, Hang };

struct Model {
    bool scriptable = true;  // false: the application has no scripting interface
    std::vector<Window> windows{};
    std::vector<Document> documents{};
    std::vector<Presentation> presentations{};
    std::optional<std::size_t> activePresentation{};  // index into presentations
    Fault fault = Fault::None;
    // Play state: set when a slide show is started from a document.
    bool playing = false;
    std::size_t playingDocument = 0;
    int playingFromSlide = 0;
};

void setApplication(int processIdentifier, Model model);
// Changes a model in place; nothing when the process has none.
void updateApplication(int processIdentifier, const std::function<void(Model&)>& change);
std::optional<Model> application(int processIdentifier);
void removeApplication(int processIdentifier);

// Calls blocked in a hung application right now, and their release (they raise).
std::size_t hungCallCount();
void releaseHungCalls();

// No applications; hung calls are released.
void resetForTesting();

// The application object of one process.
class ScriptedApplication {
  public:
    static std::shared_ptr<ScriptedApplication> withProcessIdentifier(int processIdentifier);

    int processIdentifier() const { return pid_; }
    // Whether the application's interface has the element list ("windows", "documents",
    // "presentations"); asks the interface description, not the application, so it never blocks.
    bool respondsTo(std::string_view element) const;

    std::size_t countWindows() const;
    // Raises when there is no window at the index (closed meanwhile).
    Window window(std::size_t index) const;
    std::vector<Document> documents() const;
    std::vector<Presentation> presentations() const;
    std::optional<Presentation> activePresentation() const;
    // Starts the slide show of a document from a slide; raises when there is no such document.
    void startFrom(std::size_t documentIndex, int slide);

    explicit ScriptedApplication(int processIdentifier) : pid_(processIdentifier) {}

  private:
    template <class F>
    auto call(F&& f) const;
    int pid_;
};

}  // namespace platform::desktop::scripting
