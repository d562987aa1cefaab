#include "Program/Scenario.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceInfo.h"
#include "PFPresenterFeatureController.h"
#include "Presentation/PFPresentationMonitor.h"
#include "platform/core/Application.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/BleAttachment.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;
namespace products = sim::products;
using nlohmann::json;

namespace {

// Reads the fields of one object of the scenario. A field of the wrong kind is an error that names
// the field by its place in the file ("timeline[2].duration").
class Fields {
  public:
    Fields(const json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) throw std::runtime_error("\"" + path_ + "\" must be an object");
    }
    std::string name(const char* field) const { return path_.empty() ? field : path_ + "." + field; }
    std::string item(const char* field, std::size_t index) const {
        return name(field) + "[" + std::to_string(index) + "]";
    }
    [[noreturn]] void fail(const char* field, const std::string& what) const {
        throw std::runtime_error("\"" + name(field) + "\" " + what);
    }
    bool has(const char* field) const { return object_.contains(field); }
    const json& at(const char* field) const { return object_.at(field); }

    std::string text(const char* field, const std::string& fallback) const {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_string()) fail(field, "must be a text");
        return v->get<std::string>();
    }
    long long whole(const char* field, long long fallback) const {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_number_integer()) fail(field, "must be a whole number");
        return v->get<long long>();
    }
    // A whole number within [low, high].
    long long whole(const char* field, long long fallback, long long low, long long high) const {
        const long long value = whole(field, fallback);
        if (value < low || value > high)
            fail(field, "must be from " + std::to_string(low) + " to " + std::to_string(high));
        return value;
    }
    // A number within [low, high] (whole or not).
    double number(const char* field, double fallback, double low, double high) const {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_number()) fail(field, "must be a number");
        const double value = v->get<double>();
        if (!(value >= low && value <= high))
            fail(field, "must be from " + std::to_string(static_cast<long long>(low)) + " to " +
                            std::to_string(static_cast<long long>(high)));
        return value;
    }
    bool flag(const char* field, bool fallback) const {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_boolean()) fail(field, "must be true or false");
        return v->get<bool>();
    }
    // The elements of a list field (none when it is absent), at most `most` of them.
    const json& list(const char* field, std::size_t most) const {
        static const json none = json::array();
        const json* v = find(field);
        if (!v) return none;
        if (!v->is_array()) fail(field, "must be a list");
        if (v->size() > most) fail(field, "holds at most " + std::to_string(most) + " entries");
        return *v;
    }

  private:
    const json* find(const char* field) const {
        auto it = object_.find(field);
        return it == object_.end() ? nullptr : &*it;
    }
    const json& object_;
    std::string path_;
};

// The longest time a scenario may name (a day), so its sums of milliseconds cannot overflow.
constexpr long long kLongestMs = 24LL * 3600 * 1000;
// A move is sent as raw-motion reports of at most this many counts per axis, one every report interval.
constexpr int kMoveReportCounts = 20;
constexpr std::chrono::milliseconds kReportInterval{8};
constexpr int kLongestMove = 10000;
// What one simulated desktop and its run hold at most: every screen gets its own overlay windows and
// frame buffers while an effect is shown, so screens are few and no larger than an 8K display's
// drawable (in points).
constexpr std::size_t kMostRemotes = 8;
constexpr std::size_t kMostScreens = 8;
constexpr double kSmallestScreenSide = 100;
constexpr double kLargestScreenSide = 8192;
constexpr std::size_t kMostSteps = 10000;
// What the story prints about a step is looked at this long after it, once the device layer has acted.
constexpr std::chrono::milliseconds kSettle{150};

enum class StepKind { Press, Release, Move, StartSlideShow, EndSlideShow };

struct Step {
    std::chrono::milliseconds at{0};
    StepKind kind = StepKind::Press;
    std::size_t remote = 0;
    unsigned control = 0;
    std::string button;
    std::chrono::milliseconds heldFor{0};  // the press of a hold step: how long it is held
    int dx = 0, dy = 0;
    std::chrono::milliseconds span{0};  // how long the step itself goes on (the reports of a move)
};

struct SlideShowSpec {
    int slides = 1;
    bool playing = false;
};

// The reports of one move: deltas that add up to (dx, dy), none over the report limit on either axis.
std::vector<std::pair<int, int>> moveReports(int dx, int dy) {
    const int largest = std::max(std::abs(dx), std::abs(dy));
    const int n = std::max(1, (largest + kMoveReportCounts - 1) / kMoveReportCounts);
    std::vector<std::pair<int, int>> reports;
    for (int i = 0; i < n; ++i)
        reports.emplace_back(dx * (i + 1) / n - dx * i / n, dy * (i + 1) / n - dy * i / n);
    return reports;
}

struct RemoteSpec {
    sim::RemoteKind kind = sim::RemoteKind::Lumenor;
    bool viaReceiver = true;
    int battery = 80;
    std::string name;
};

unsigned controlOf(const std::string& button) {
    if (button == "next") return 0xD9;
    if (button == "back") return 0xDB;
    if (button == "pointer") return 0xD8;
    return 0;
}

std::string modelName(std::uint32_t productId) {
    return PZDeviceIdentification::deviceNameForPid(productId).value_or("remote");
}

// The one document of a scenario's slide show, and the title of its windows.
constexpr const char* kDocumentName = "Presentation";

std::string keyName(std::uint16_t virtualKey) {
    switch (virtualKey) {
        case 123: return "Left Arrow";
        case 124: return "Right Arrow";
        case 125: return "Down Arrow";
        case 126: return "Up Arrow";
        case 53: return "Escape";
        case 49: return "Space";
        default: return "key " + std::to_string(virtualKey);
    }
}

}  // namespace

struct Scenario::State {
    std::vector<RemoteSpec> remotes;
    std::vector<Step> timeline;
    std::vector<std::shared_ptr<sim::PresenterRemote>> models;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers;
    std::vector<std::shared_ptr<sim::HidAttachment>> attachments;
    std::vector<std::shared_ptr<sim::BleAttachment>> bleLinks;
    std::uint64_t lastSequence = 0;
    bool printedAny = false;
    // The frontmost application and its slide show on the simulated desktop.
    std::string frontName;
    int frontPid = 0;
    std::optional<SlideShowSpec> slideShow;
    bool slideShowPlaying = false;
    // The effect as the story last told of it (nothing while none shows).
    struct EffectView {
        std::string name;
        bool frozen = false;
        long x = 0, y = 0;
    };
    std::optional<EffectView> effect;
    // The run's record for whoever runs the program (the file VELMORA_EVENT_LOG names): each device
    // notification, the presentation detected and ended, the effect shown, moved and hidden, each
    // reporting write a remote received and each key at the HID tap, with its milliseconds of
    // platform-clock time since start.
    platform::Clock::time_point origin;
    std::mutex recordMutex;
    std::vector<std::string> record;
    // Per remote, how many of its reporting writes the record already has.
    std::vector<std::size_t> writesNoted;

    long long sinceStart(platform::Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count();
    }
    static const char* recordPath() {
        const char* path = std::getenv("VELMORA_EVENT_LOG");
        return path && *path ? path : nullptr;
    }
    void writeRecord() {
        const char* path = recordPath();
        if (!path) return;
        std::ofstream out(path, std::ios::trunc);
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            for (const auto& line : record) out << line << "\n";
        }
        for (const auto& e : desktop::eventLog()) {
            if (e.family != desktop::LogFamily::KeyboardEvent) continue;
            if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp) continue;
            out << sinceStart(e.time) << " key " << keyName(e.event.virtualKey)
                << (e.event.type == desktop::EventType::KeyDown ? " down" : " up")
                << (e.tap == desktop::EventTap::HID ? " HID" : " other") << "\n";
        }
        if (!out) std::fprintf(stderr, "velmora-presentation: cannot write \"%s\"\n", path);
    }
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(recordMutex);
        record.push_back(std::to_string(sinceStart(platform::clock().now())) + " " + text);
    }
    // The reporting writes (which controls the host diverts, with which flags) each remote received
    // since the last look, one line each: "Corvex reporting write: control 0x00D9 flags 0x03". The
    // remote keeps no time of a write, so its line has the time of the look, which every timeline
    // step makes before it acts.
    void noteReportingWrites() {
        writesNoted.resize(models.size());
        for (std::size_t i = 0; i < models.size(); ++i) {
            const auto writes = models[i]->keys().writes();
            for (std::size_t n = writesNoted[i]; n < writes.size(); ++n) {
                char text[64];
                std::snprintf(text, sizeof text, " reporting write: control 0x%04X flags 0x%02X", writes[n].controlId,
                              unsigned(writes[n].reporting.flags));
                note(remotes[i].name + text);
            }
            writesNoted[i] = writes.size();
        }
    }
    std::size_t keysSoFar() const {
        std::size_t keys = 0;
        for (const auto& e : desktop::eventLog()) keys += e.family == desktop::LogFamily::KeyboardEvent;
        return keys;
    }

    void printNewKeys() {
        for (const auto& e : desktop::eventLog()) {
            if (printedAny && e.sequence <= lastSequence) continue;
            printedAny = true;
            lastSequence = e.sequence;
            if (e.family != desktop::LogFamily::KeyboardEvent) continue;
            if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp) continue;
            const bool down = e.event.type == desktop::EventType::KeyDown;
            std::printf("  the computer got %s %s\n", keyName(e.event.virtualKey).c_str(), down ? "pressed" : "released");
            if (down && e.event.virtualKey == 124) turnSlide(1);
            if (down && e.event.virtualKey == 123) turnSlide(-1);
        }
        std::fflush(stdout);
    }

    // The frontmost application's windows as a slide-show application shows them: its document
    // window and, while the show plays, the play window over the first screen and the presenter's
    // window on the second. The window server and the application's scripting list the same windows.
    void showSlideShow(bool playing) {
        slideShowPlaying = playing;
        const auto screens = desktop::screens();
        const double mainHeight = screens.empty() ? 0 : screens.front().frame.height;
        std::vector<desktop::WindowInfo> list;
        std::vector<scripting::Window> windows;
        auto add = [&](std::uint32_t id, platform::Rect bounds, int layer) {
            desktop::WindowInfo w;
            w.number = id;
            w.ownerPid = frontPid;
            w.layer = layer;
            w.bounds = bounds;
            w.name = kDocumentName;
            w.alpha = 1.0;
            w.onScreen = true;
            list.push_back(w);
            windows.push_back({.id = id, .bounds = bounds, .name = kDocumentName});
        };
        // Window bounds have their origin at the top left of the main screen, y growing downwards.
        auto over = [&](const desktop::Screen& screen) {
            const auto& f = screen.frame;
            return platform::Rect{{f.origin.x, mainHeight - f.origin.y - f.height}, f.width, f.height};
        };
        if (playing && !screens.empty()) add(101, over(screens[0]), 3);
        if (playing && screens.size() >= 2) add(102, over(screens[1]), 1);
        add(100, {{100, 100}, 800, 600}, 0);
        desktop::setWindowList(list);
        scripting::updateApplication(frontPid, [&](scripting::Model& m) {
            m.windows = windows;
            m.playing = playing;
            if (playing) m.playingFromSlide = m.documents.empty() ? 1 : m.documents.front().currentSlide;
        });
    }

    // "slide 3 of 12"
    std::string slidePosition() const {
        int current = 1;
        if (auto app = scripting::application(frontPid); app && !app->documents.empty())
            current = app->documents.front().currentSlide;
        return "slide " + std::to_string(current) + " of " + std::to_string(slideShow ? slideShow->slides : 1);
    }

    // The playing slide show follows the slide keys that reach it.
    void turnSlide(int by) {
        if (!slideShow || !slideShowPlaying) return;
        scripting::updateApplication(frontPid, [by](scripting::Model& m) {
            if (m.documents.empty()) return;
            auto& document = m.documents.front();
            document.currentSlide = std::clamp(document.currentSlide + by, 1, document.slideCount);
        });
        std::printf("  the slide show is on %s\n", slidePosition().c_str());
    }

    void onPresentation(bool started) {
        std::string text = started ? "Presentation detected: " + frontName + " plays its slide show"
                                   : std::string("The presentation ended");
        if (started && slideShow) text += " (" + slidePosition() + ")";
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        note(started ? "presentation detected" : "presentation ended");
    }

    // Still waiting for the presentation monitor to notice that the slide show ended.
    bool presentationEndPending() const {
        return slideShow && !slideShowPlaying && PFPresentationMonitor::instance().isPresentationMode();
    }

    static std::optional<EffectView> effectOnScreen() {
        auto& effects = PFPresenterFeatureController::instance();
        const char* name = effects.vignetteController()    ? "spotlight"
                           : effects.magnifierController() ? "magnifier"
                           : effects.laserController()     ? "laser circle"
                                                           : nullptr;
        if (!name) return std::nullopt;
        const auto at = effects.highlightLocation();
        return EffectView{name, effects.frozenFeature(), std::lround(at.x), std::lround(at.y)};
    }

    // Tells what changed on the screen since the story last looked: an effect shown or stopped, moved
    // by the remote (one line for all the reports in between) or left frozen by its release.
    void tellEffect() {
        const auto now = effectOnScreen();
        const bool same = now && effect && now->name == effect->name;
        const auto where = [](const EffectView& e) {
            return "(" + std::to_string(e.x) + ", " + std::to_string(e.y) + ")";
        };
        if (effect && !same) {
            std::printf("  the %s stopped\n", effect->name.c_str());
            note("effect " + effect->name + " hidden");
        }
        if (now && !same) {
            std::printf("  the %s is shown at %s\n", now->name.c_str(), where(*now).c_str());
            note("effect " + now->name + " shown at " + where(*now));
        } else if (same) {
            if (now->x != effect->x || now->y != effect->y) {
                std::printf("  the %s moved to %s\n", now->name.c_str(), where(*now).c_str());
                note("effect " + now->name + " moved to " + where(*now));
            }
            if (now->frozen && !effect->frozen) std::printf("  the %s stays on the screen, frozen\n", now->name.c_str());
        }
        effect = now;
        std::fflush(stdout);
    }

    // After a move: tells where the effect ended once it stands still (on a busy machine the reports
    // may still be arriving while the screen is drawn), looking again every 200 ms, at most `looks` times.
    void tellEffectOnceStill(std::optional<EffectView> before, int looks) {
        const auto now = effectOnScreen();
        const bool still = !now || (before && before->name == now->name && before->x == now->x && before->y == now->y);
        if (still || looks <= 0) return tellEffect();
        platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(200),
                                                   [this, now, looks] { tellEffectOnceStill(now, looks - 1); });
    }

    void perform(const Step& step);
    void finish(int waits);

    // The notification in plain words; empty for one the scenario does not tell.
    static std::string describe(const ZRDaemonDeviceNotification& note, bool withBattery) {
        const std::string model = modelName(note.productId);
        switch (note.notificationType) {
            case ZRDaemonNotifNewDeviceArrived: {
                std::string battery;
                if (withBattery)
                    if (auto info = ZRDaemonAPI::instance().getDeviceInfoByPid(note.productId))
                        if (info->batteryState() && info->batteryState()->chargeAsPercent() >= 0)
                            battery = ", battery " + std::to_string(info->batteryState()->chargeAsPercent()) + "%";
                return model + " connected" + battery;
            }
            case ZRDaemonNotifDeviceRemoved: return model + " removed";
            case ZRDaemonNotifBatteryStateChanged: return model + " reported its battery";
            case ZRDaemonPresenterNextKeyDown: return model + ": next pressed";
            case ZRDaemonPresenterNextKeyUp: return model + ": next released";
            case ZRDaemonPresenterBackKeyDown: return model + ": back pressed";
            case ZRDaemonPresenterBackKeyUp: return model + ": back released";
            case ZRDaemonPresenterPointKeyDown: return model + ": pointer button held";
            case ZRDaemonPresenterPointKeyUp: return model + ": pointer button released";
            default: return {};
        }
    }

    void onDeviceNotification(const platform::DistributedNotification& n) {
        auto parsed = ZRParseDaemonDeviceNotification(n);
        if (!parsed) return;
        const std::string text = describe(*parsed, true);
        if (text.empty()) return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        note(text);
    }

    // When the daemon posts (which may be on another thread), with the keys that had gone out
    // before: the record shows the notification leaves ahead of the slide key.
    void onPost(const platform::DistributedNotification& n) {
        auto parsed = ZRParseDaemonDeviceNotification(n);
        if (!parsed || parsed->notificationType == ZRDaemonNotifNewDeviceArrived) return;
        const std::string text = describe(*parsed, false);
        if (!text.empty()) note("posted " + text + " after " + std::to_string(keysSoFar()) + " keys");
    }
};

Scenario::Scenario() : state_(std::make_unique<State>()) {}

Scenario::~Scenario() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (State::recordPath()) platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(nullptr);
    state_->attachments.clear();
    state_->bleLinks.clear();
}

std::unique_ptr<Scenario> Scenario::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the scenario \"" + path + "\"";
        return nullptr;
    }
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "the scenario \"" + path + "\" is not a JSON object";
        return nullptr;
    }
    std::unique_ptr<Scenario> scenario(new Scenario());
    auto& s = *scenario->state_;
    try {
        const Fields top(doc, "");
        const json& remotes = top.list("remotes", kMostRemotes);
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            const Fields r(remotes[i], top.item("remotes", i));
            RemoteSpec spec;
            const std::string model = r.text("model", "Lumenor");
            if (model != "Lumenor" && model != "Corvex") r.fail("model", "is \"Lumenor\" or \"Corvex\", not \"" + model + "\"");
            spec.kind = model == "Corvex" ? sim::RemoteKind::Corvex : sim::RemoteKind::Lumenor;
            spec.name = model;
            const std::string via = r.text("via", "receiver");
            if (via != "receiver" && via != "direct") r.fail("via", "is \"receiver\" or \"direct\"");
            spec.viaReceiver = via == "receiver";
            spec.battery = static_cast<int>(r.whole("battery", 80, 0, 100));
            s.remotes.push_back(spec);
        }
        std::vector<desktop::Screen> screens;
        double x = 0;
        std::uint32_t id = 1;
        const json& screenList = top.list("screens", kMostScreens);
        for (std::size_t i = 0; i < screenList.size(); ++i) {
            const Fields sc(screenList[i], top.item("screens", i));
            desktop::Screen screen;
            screen.displayId = id++;
            const double w = sc.number("width", 1920.0, kSmallestScreenSide, kLargestScreenSide);
            const double h = sc.number("height", 1080.0, kSmallestScreenSide, kLargestScreenSide);
            screen.frame = {{x, 0}, w, h};
            screen.visibleFrame = screen.frame;
            x += w;
            screens.push_back(screen);
        }
        if (!screens.empty()) desktop::setScreens(screens);
        if (top.has("frontmost")) {
            const Fields f(top.at("frontmost"), "frontmost");
            desktop::RunningApplication app;
            app.bundleIdentifier = f.text("bundleIdentifier", "");
            if (app.bundleIdentifier.empty()) f.fail("bundleIdentifier", "is needed");
            app.localizedName = f.text("name", app.bundleIdentifier);
            s.frontName = app.localizedName;
            s.frontPid = desktop::Workspace::shared().launchApplication(app);
            desktop::Workspace::shared().setFrontmostApplication(app.bundleIdentifier);
            if (f.has("slideShow")) {
                const Fields show(f.at("slideShow"), f.name("slideShow"));
                SlideShowSpec spec;
                spec.slides = static_cast<int>(show.whole("slides", 1, 1, 10000));
                spec.playing = show.flag("playing", false);
                s.slideShow = spec;
                scripting::Model model;
                model.documents = {{.name = kDocumentName, .slideCount = spec.slides, .currentSlide = 1}};
                scripting::setApplication(s.frontPid, model);
                s.showSlideShow(spec.playing);
            }
        }
        const json& timeline = top.list("timeline", kMostSteps);
        for (std::size_t i = 0; i < timeline.size(); ++i) {
            const Fields t(timeline[i], top.item("timeline", i));
            Step step;
            step.at = std::chrono::milliseconds(t.whole("at", 0, 0, kLongestMs));
            const std::string action = t.text("action", "");
            if (action == "startSlideShow" || action == "endSlideShow") {
                if (!s.slideShow) t.fail("action", "needs a slide show (\"frontmost.slideShow\")");
                step.kind = action == "startSlideShow" ? StepKind::StartSlideShow : StepKind::EndSlideShow;
                s.timeline.push_back(step);
                continue;
            }
            if (action != "press" && action != "release" && action != "hold" && action != "move")
                t.fail("action", "is \"press\", \"release\", \"hold\", \"move\", \"startSlideShow\" or \"endSlideShow\"");
            const long long remote = t.whole("remote", 0);
            if (remote < 0 || static_cast<std::size_t>(remote) >= s.remotes.size())
                t.fail("remote", "names a remote the scenario does not plug");
            step.remote = static_cast<std::size_t>(remote);
            if (action == "move") {
                step.kind = StepKind::Move;
                step.dx = static_cast<int>(t.whole("dx", 0, -kLongestMove, kLongestMove));
                step.dy = static_cast<int>(t.whole("dy", 0, -kLongestMove, kLongestMove));
                if (!step.dx && !step.dy) t.fail("dx", "or \"dy\" must be other than 0 for a move");
                step.span = kReportInterval * static_cast<int>(moveReports(step.dx, step.dy).size() - 1);
                s.timeline.push_back(step);
                continue;
            }
            step.button = t.text("button", "");
            step.control = controlOf(step.button);
            if (!step.control) t.fail("button", "is \"next\", \"back\" or \"pointer\"");
            step.kind = action == "release" ? StepKind::Release : StepKind::Press;
            if (action == "hold") {
                if (!t.has("duration")) t.fail("duration", "is needed for a hold");
                step.heldFor = std::chrono::milliseconds(t.whole("duration", 0, 1, kLongestMs));
                Step release = step;
                release.kind = StepKind::Release;
                release.at += step.heldFor;
                release.heldFor = {};
                s.timeline.push_back(step);
                s.timeline.push_back(release);
                continue;
            }
            s.timeline.push_back(step);
        }
    } catch (const std::exception& e) {
        error = "the scenario \"" + path + "\": " + e.what();
        return nullptr;
    }
    return scenario;
}

void Scenario::start() {
    auto& s = *state_;
    s.origin = platform::clock().now();
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [this](const platform::DistributedNotification& n) { state_->onDeviceNotification(n); },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    if (State::recordPath())
        platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(
            [this](const platform::DistributedNotification& n) { state_->onPost(n); });
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kPresentationModeStartedNotification, nullptr,
                       [this](const platform::Notification&) { state_->onPresentation(true); });
    center.addObserver(this, kPresentationModeEndedNotification, nullptr,
                       [this](const platform::Notification&) { state_->onPresentation(false); });
    if (auto front = desktop::Workspace::shared().frontmostApplication())
        std::printf("Frontmost application: %s\n", front->localizedName.c_str());
    if (s.slideShow)
        std::printf("Its slide show has %d slides%s\n", s.slideShow->slides, s.slideShowPlaying ? " and is playing" : "");
    std::uint32_t port = 0x14100000;
    for (const auto& spec : s.remotes) {
        const bool corvex = spec.kind == sim::RemoteKind::Corvex;
        sim::HidAttachment::Options o;
        std::shared_ptr<sim::PresenterRemote> remote;
        if (spec.viaReceiver) {
            remote = sim::PresenterRemote::create(spec.kind);
            auto receiver = std::make_shared<sim::ReceiverModel>(corvex ? products::kCorvexReceiverPid
                                                                        : products::kLumenorReceiverPid);
            receiver->pair(remote, 0, true);
            o.productId = receiver->productId();
            o.product = "USB Receiver";
            o.transport = "USB";
            o.serialNumber = "RX-" + std::to_string(s.receivers.size() + 1);
            o.registryPath = "IOService:/XHC1@14/USB Receiver@" + std::to_string(port++) + "/IOUSBHostInterface@2/Rx";
            s.receivers.push_back(receiver);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            s.attachments.push_back(sim::HidAttachment::plug(receiver, o));
        } else {
            remote = sim::PresenterRemote::create(spec.kind);
            sim::BleAttachment::Options ble;
            ble.productId = corvex ? products::kCorvexBlePid : products::kLumenorBlePid;
            ble.name = corvex ? products::kCorvexName : products::kLumenorName;
            const auto n = s.bleLinks.size() + 1;
            ble.serialNumber = "LE-000" + std::to_string(n);
            ble.address = "c4-9a-00-00-00-0" + std::to_string(n);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            s.bleLinks.push_back(sim::BleAttachment::plug(remote, ble));
        }
        std::printf("Plugged a %s %s\n", spec.name.c_str(), spec.viaReceiver ? "behind its receiver" : "directly");
        s.models.push_back(remote);
    }
    std::fflush(stdout);
    std::chrono::milliseconds end{0};
    auto& main = platform::DispatchQueue::main();
    for (const auto& step : s.timeline) {
        main.asyncAfter(step.at, [this, step] {
            // What the steps before have left on the screen and on the remotes is told before this one.
            state_->noteReportingWrites();
            state_->tellEffect();
            state_->perform(step);
        });
        const bool move = step.kind == StepKind::Move;
        main.asyncAfter(step.at + step.span + kSettle, [this, move] {
            state_->noteReportingWrites();
            state_->printNewKeys();
            if (move)
                state_->tellEffectOnceStill(std::nullopt, 10);
            else
                state_->tellEffect();
        });
        end = std::max(end, step.at + step.span);
    }
    main.asyncAfter(end + std::chrono::milliseconds(500), [this] { state_->finish(40); });
}

void Scenario::State::perform(const Step& step) {
    const auto& remoteName = step.kind == StepKind::Press || step.kind == StepKind::Release || step.kind == StepKind::Move
                                 ? remotes[step.remote].name
                                 : std::string();
    switch (step.kind) {
        case StepKind::Press:
        case StepKind::Release: {
            const bool press = step.kind == StepKind::Press;
            if (press && step.heldFor.count())
                std::printf("The presenter holds %s on the %s for %.1f s\n", step.button.c_str(), remoteName.c_str(),
                            step.heldFor.count() / 1000.0);
            else
                std::printf("The presenter %s %s on the %s\n", press ? "presses" : "releases", step.button.c_str(),
                            remoteName.c_str());
            std::fflush(stdout);
            if (press)
                models[step.remote]->press(step.control);
            else
                models[step.remote]->release(step.control);
            break;
        }
        case StepKind::Move: {
            std::printf("The presenter moves the %s by (%d, %d)\n", remoteName.c_str(), step.dx, step.dy);
            std::fflush(stdout);
            // The remote reports its motion in small steps, one report interval apart.
            auto remote = models[step.remote];
            const auto reports = moveReports(step.dx, step.dy);
            for (std::size_t i = 0; i < reports.size(); ++i) {
                const auto [dx, dy] = reports[i];
                if (i == 0)
                    remote->move(dx, dy);
                else
                    platform::DispatchQueue::main().asyncAfter(kReportInterval * static_cast<int>(i),
                                                               [remote, dx = dx, dy = dy] { remote->move(dx, dy); });
            }
            break;
        }
        case StepKind::StartSlideShow:
        case StepKind::EndSlideShow: {
            const bool start = step.kind == StepKind::StartSlideShow;
            std::printf("The presenter %s the slide show\n", start ? "starts" : "ends");
            std::fflush(stdout);
            showSlideShow(start);
            break;
        }
    }
}

// Ends the scenario, once the presentation monitor has seen an ended slide show go (a few of its
// cycles; at most `waits` quarter seconds).
void Scenario::State::finish(int waits) {
    if (waits > 0 && presentationEndPending()) {
        platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [this, waits] { finish(waits - 1); });
        return;
    }
    noteReportingWrites();
    writeRecord();
    std::printf("Scenario over: shutting down\n");
    std::fflush(stdout);
    platform::Application::shared().terminate();
}
