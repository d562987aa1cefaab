#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Program/ScenarioParts.h"
#include "platform/core/BoundedJson.h"
#include "platform/core/FileUtil.h"
#include "simulator/Remotes.h"

namespace scenario {

namespace {

using nlohmann::json;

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
        // The story prints texts as C strings: a NUL would cut what it tells.
        if (v->get_ref<const std::string&>().find('\0') != std::string::npos)
            fail(field, "must not hold a NUL character");
        return v->get<std::string>();
    }
    long long whole(const char* field, long long fallback) const {
        const json* v = find(field);
        if (!v) return fallback;
        if (!v->is_number_integer()) fail(field, "must be a whole number");
        // An unsigned value past the signed range would wrap around to a small one: it reads as the
        // largest, which every range refuses.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
            return LLONG_MAX;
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
// The largest move (counts on either axis) one step may make.
constexpr int kLongestMove = 10000;
// What one simulated desktop and its run hold at most: every screen gets its own overlay windows and
// frame buffers while an effect is shown, so screens are few and no larger than an 8K display's
// drawable (in points).
constexpr std::size_t kMostRemotes = 8;
constexpr std::size_t kMostScreens = 8;
constexpr double kSmallestScreenSide = 100;
constexpr double kLargestScreenSide = 8192;
constexpr std::size_t kMostSteps = 10000;
// Values in all: a step holds at most six (the step and its members); the rest leaves room for notes
// of the scenario's writer.
constexpr std::size_t kMostValues = 16 * kMostSteps;
constexpr int kDeepestLevel = 16;
unsigned controlOf(const std::string& button) {
    if (button == "next") return 0xD9;
    if (button == "back") return 0xDB;
    if (button == "pointer") return 0xD8;
    return 0;
}

}  // namespace

std::vector<std::pair<int, int>> moveReports(int dx, int dy) {
    const int largest = std::max(std::abs(dx), std::abs(dy));
    const int n = std::max(1, (largest + kMoveReportCounts - 1) / kMoveReportCounts);
    std::vector<std::pair<int, int>> reports;
    for (int i = 0; i < n; ++i)
        reports.emplace_back(dx * (i + 1) / n - dx * i / n, dy * (i + 1) / n - dy * i / n);
    return reports;
}

std::optional<Spec> readScenarioFile(const std::string& path, std::string& error) {
    std::string text;
    if (!platform::readTextFile(path, text, platform::kDocumentFileLimit)) {
        error = "cannot read the scenario \"" + path + "\"";
        return std::nullopt;
    }
    // Reading stops at the first value past what a scenario holds: a level past kDeepestLevel (it
    // nests three levels: the slide show in the frontmost application), a list or object longer
    // than the longest list it may have, the timeline, or more values than kMostValues.
    auto read = platform::readBoundedJson<json>(text, {.deepest = kDeepestLevel,
                                                       .widestObject = kMostSteps,
                                                       .longestList = kMostSteps,
                                                       .mostValues = kMostValues});
    if (read.refusal == platform::JsonRefusal::TooDeep) {
        error =
            "the scenario \"" + path + "\" nests deeper than " + std::to_string(kDeepestLevel) + " levels";
        return std::nullopt;
    }
    if (read.refusal == platform::JsonRefusal::TooWide) {
        error = "the scenario \"" + path + "\"" + (read.detail.empty() ? "" : ": \"" + read.detail + "\"") +
                " holds at most " + std::to_string(kMostSteps) + " entries";
        return std::nullopt;
    }
    if (read.refusal == platform::JsonRefusal::TooManyValues) {
        error = "the scenario \"" + path + "\" holds more than " + std::to_string(kMostValues) + " values";
        return std::nullopt;
    }
    if (read.refusal == platform::JsonRefusal::Syntax) {
        error = "the scenario \"" + path + "\" is not JSON: " + read.detail;
        return std::nullopt;
    }
    const json doc = std::move(read.document);
    if (!doc.is_object()) {
        error = "the scenario \"" + path + "\" is not a JSON object";
        return std::nullopt;
    }
    Spec s;
    try {
        const Fields top(doc, "");
        const json& remotes = top.list("remotes", kMostRemotes);
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            const Fields r(remotes[i], top.item("remotes", i));
            RemoteSpec spec;
            const std::string model = r.text("model", "Lumenor");
            if (model != "Lumenor" && model != "Corvex")
                r.fail("model", "is \"Lumenor\" or \"Corvex\", not \"" + model + "\"");
            spec.kind = model == "Corvex" ? sim::RemoteKind::Corvex : sim::RemoteKind::Lumenor;
            spec.name = model;
            const std::string via = r.text("via", "receiver");
            if (via != "receiver" && via != "direct") r.fail("via", "is \"receiver\" or \"direct\"");
            spec.viaReceiver = via == "receiver";
            spec.battery = static_cast<int>(r.whole("battery", 80, 0, 100));
            s.remotes.push_back(spec);
        }
        // Two or more of one model are told apart by their number among that model: "Lumenor 2".
        for (const char* model : {"Lumenor", "Corvex"}) {
            const auto count = std::count_if(s.remotes.begin(), s.remotes.end(),
                                             [&](const RemoteSpec& r) { return r.name == model; });
            if (count < 2) continue;
            int n = 0;
            for (auto& r : s.remotes)
                if (r.name == model) r.name += " " + std::to_string(++n);
        }
        double x = 0;
        std::uint32_t id = 1;
        const json& screenList = top.list("screens", kMostScreens);
        for (std::size_t i = 0; i < screenList.size(); ++i) {
            const Fields sc(screenList[i], top.item("screens", i));
            platform::desktop::Screen screen;
            screen.displayId = id++;
            const double w = sc.number("width", 1920.0, kSmallestScreenSide, kLargestScreenSide);
            const double h = sc.number("height", 1080.0, kSmallestScreenSide, kLargestScreenSide);
            screen.frame = {{x, 0}, w, h};
            screen.visibleFrame = screen.frame;
            x += w;
            s.screens.push_back(screen);
        }
        if (top.has("timer")) {
            const Fields t(top.at("timer"), "timer");
            TimerSpec timer;
            timer.minutes = static_cast<int>(t.whole("minutes", 15, 1, 999));
            timer.oneScreen = t.flag("oneScreen", false);
            s.timer = timer;
        }
        if (top.has("frontmost")) {
            const Fields f(top.at("frontmost"), "frontmost");
            FrontmostSpec front;
            front.bundleIdentifier = f.text("bundleIdentifier", "");
            if (front.bundleIdentifier.empty()) f.fail("bundleIdentifier", "is needed");
            front.name = f.text("name", front.bundleIdentifier);
            if (f.has("slideShow")) {
                const Fields show(f.at("slideShow"), f.name("slideShow"));
                SlideShowSpec spec;
                spec.slides = static_cast<int>(show.whole("slides", 1, 1, 10000));
                spec.playing = show.flag("playing", false);
                front.slideShow = spec;
            }
            s.frontmost = front;
        }
        if (top.has("updatePackages")) {
            // A folder named relative to the scenario file's own.
            const std::filesystem::path folder = top.text("updatePackages", "");
            const auto full = folder.is_absolute() ? folder : std::filesystem::path(path).parent_path() / folder;
            std::error_code ec;
            if (folder.empty() || !std::filesystem::is_directory(full, ec))
                top.fail("updatePackages", "must name a folder (\"" + full.string() + "\" is none)");
            s.updatePackages = full.string();
        }
        s.updaterTool = top.flag("updaterTool", true);
        if (!s.updaterTool && s.updatePackages.empty())
            top.fail("updaterTool", "needs an update server (\"updatePackages\")");
        s.updatePackagesSigned = top.flag("updatePackagesSigned", false);
        if (s.updatePackagesSigned && s.updatePackages.empty())
            top.fail("updatePackagesSigned", "needs an update server (\"updatePackages\")");
        if (s.updatePackagesSigned && !s.updaterTool)
            top.fail("updaterTool", "cannot leave out the tool of the program's own bundles (\"updatePackagesSigned\")");
        const bool slideShow = s.frontmost && s.frontmost->slideShow;
        const json& timeline = top.list("timeline", kMostSteps);
        for (std::size_t i = 0; i < timeline.size(); ++i) {
            const Fields t(timeline[i], top.item("timeline", i));
            Step step;
            step.at = std::chrono::milliseconds(t.whole("at", 0, 0, kLongestMs));
            const std::string action = t.text("action", "");
            if (action == "startSlideShow" || action == "endSlideShow") {
                if (!slideShow) t.fail("action", "needs a slide show (\"frontmost.slideShow\")");
                step.kind = action == "startSlideShow" ? StepKind::StartSlideShow : StepKind::EndSlideShow;
                s.timeline.push_back(step);
                continue;
            }
            if (action == "openMenu" || action == "clickMenuRow") {
                step.kind = action == "openMenu" ? StepKind::OpenMenu : StepKind::ClickMenuRow;
                if (step.kind == StepKind::ClickMenuRow) {
                    step.title = t.text("title", "");
                    if (step.title.empty() || step.title.size() > 100) t.fail("title", "names a row of the menu");
                }
                // The slide a click may start is part of the step.
                step.span = std::chrono::milliseconds(400);
                s.timeline.push_back(step);
                continue;
            }
            if (action == "checkForUpdates") {
                if (s.updatePackages.empty()) t.fail("action", "needs an update server (\"updatePackages\")");
                step.kind = StepKind::CheckForUpdates;
                s.timeline.push_back(step);
                continue;
            }
            if (action == "click") {
                step.kind = StepKind::Click;
                step.title = t.text("title", "");
                if (step.title.empty() || step.title.size() > 100) t.fail("title", "names a button of a window");
                s.timeline.push_back(step);
                continue;
            }
            if (action != "press" && action != "release" && action != "hold" && action != "move")
                t.fail("action",
                       "is \"press\", \"release\", \"hold\", \"move\", \"startSlideShow\", \"endSlideShow\", "
                       "\"openMenu\", \"clickMenuRow\", \"checkForUpdates\" or \"click\"");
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
                // Held past its long-press time, the remote reports the button's long press, which
                // the release then ends.
                if (const unsigned longControl = sim::longPressControl(step.control);
                    longControl && step.heldFor > sim::kLongPressTime) {
                    Step longPress = release;
                    longPress.kind = StepKind::LongPress;
                    longPress.at = step.at + sim::kLongPressTime;
                    s.timeline.push_back(longPress);
                    release.control = longControl;
                }
                s.timeline.push_back(release);
                continue;
            }
            s.timeline.push_back(step);
        }
    } catch (const std::exception& e) {
        error = "the scenario \"" + path + "\": " + e.what();
        return std::nullopt;
    }
    return s;
}

}  // namespace scenario
