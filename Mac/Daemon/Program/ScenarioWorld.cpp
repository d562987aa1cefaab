#include <algorithm>
#include <cstdio>

#include "Presentation/PFPresentationMonitor.h"
#include "Program/ScenarioParts.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZTimerWindowController.h"
#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/Workspace.h"
#include "simulator/BleAttachment.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"

namespace scenario {

namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;
namespace products = sim::products;

namespace {

// The one document of a scenario's slide show, and the title of its windows.
constexpr const char* kDocumentName = "Presentation";

}  // namespace

// The timers switched on with a countdown of that length (a preset of that length, else the
// custom entry), as the menu's timer page stores them.
void World::setUpTimer(const TimerSpec& timer) {
    auto& settings = PZSettings::sharedInstance();
    auto user = settings.userSettings();
    if (!user) return;
    platform::Value timers = user->objectForKey(kTimerValuesArrayKey);
    if (!timers.isArray() || timers.array().empty()) return;
    auto& list = timers.mutableArray();
    std::size_t index = list.size() - 1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (const auto* m = list[i].find(kTimerRemainingTimeKey); m && m->integerValue() == timer.minutes) {
            index = i;
            break;
        }
    list[index].mutableDictionary()[kTimerRemainingTimeKey] = platform::Value(std::int64_t{timer.minutes});
    user->setObject(kTimerValuesArrayKey, timers);
    user->setObject(kTimerIndexKey, platform::Value(static_cast<std::int64_t>(index)));
    user->setObject(kTimerEnabledKey, platform::Value(true));
    settings.setBool(timer.oneScreen, PZTimerWindowController::kVisibleWithOneScreenKey);
}

World::~World() {
    addressNames_.clear();
    attachments_.clear();
    bleLinks_.clear();
}

std::optional<std::string> World::remoteNameAt(const std::string& address) {
    for (const auto& [name, key] : addressNames_)
        if (address == key || (address.size() > key.size() && address.compare(0, key.size(), key) == 0 &&
                               address[key.size()] == ':'))
            return name;
    return std::nullopt;
}

void World::setUp(const Spec& spec) {
    if (!spec.screens.empty()) desktop::setScreens(spec.screens);
    // The simulated pointer where a person's is when the run begins, at the middle of the main screen
    // (not at its corner, where the simulation starts it); a real display's stays where it is.
    if (const auto main = desktop::mainScreen())
        desktop::placeSimulatedPointer(
            {main->frame.origin.x + main->frame.width / 2,
             main->frame.origin.y + main->frame.height - 1 - main->frame.height / 2});
    if (spec.timer) setUpTimer(*spec.timer);
    if (!spec.frontmost) return;
    desktop::RunningApplication app;
    app.bundleIdentifier = spec.frontmost->bundleIdentifier;
    app.localizedName = spec.frontmost->name;
    frontName_ = app.localizedName;
    frontPid_ = desktop::Workspace::shared().launchApplication(app);
    desktop::Workspace::shared().setFrontmostApplication(app.bundleIdentifier);
    if (!spec.frontmost->slideShow) return;
    slideShow_ = spec.frontmost->slideShow;
    scripting::Model model;
    model.documents = {{.name = kDocumentName, .slideCount = slideShow_->slides, .currentSlide = 1}};
    scripting::setApplication(frontPid_, model);
    showSlideShow(slideShow_->playing);
}

void World::plug(const std::vector<RemoteSpec>& remotes) {
    std::uint32_t port = 0x14100000;
    addressNames_.clear();
    // Each remote its own unit number, as two real ones have: the first keeps the simulator's.
    std::uint32_t unitId = 0x5A17C0DE;
    for (const auto& spec : remotes) {
        const bool corvex = spec.kind == sim::RemoteKind::Corvex;
        auto remote = sim::PresenterRemote::create(spec.kind, sim::RemoteModel::kDirect, unitId++);
        if (spec.viaReceiver) {
            auto receiver = std::make_shared<sim::ReceiverModel>(corvex ? products::kCorvexReceiverPid
                                                                        : products::kLumenorReceiverPid);
            receiver->pair(remote, 0, true);
            sim::HidAttachment::Options o;
            o.productId = receiver->productId();
            o.product = "USB Receiver";
            o.transport = "USB";
            o.serialNumber = "RX-" + std::to_string(receivers_.size() + 1);
            o.registryPath =
                "IOService:/XHC1@14/USB Receiver@" + std::to_string(port++) + "/IOUSBHostInterface@2/Rx";
            addressNames_.emplace_back(spec.name, o.registryPath);
            receivers_.push_back(receiver);
            // A firmware update restarts the remote: its receiver sees the link go down and up.
            sim::relinkOnRestart(remote, receiver, 0);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            attachments_.push_back(sim::HidAttachment::plug(receiver, o));
        } else {
            sim::BleAttachment::Options ble;
            ble.productId = corvex ? products::kCorvexBlePid : products::kLumenorBlePid;
            ble.name = corvex ? products::kCorvexName : products::kLumenorName;
            const auto n = bleLinks_.size() + 1;
            ble.serialNumber = "LE-000" + std::to_string(n);
            ble.address = "c4-9a-00-00-00-0" + std::to_string(n);
            addressNames_.emplace_back(spec.name, "/Bluetooth/" + ble.address);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            bleLinks_.push_back(sim::BleAttachment::plug(remote, ble));
        }
        std::printf("Plugged a %s %s\n", spec.name.c_str(),
                    spec.viaReceiver ? "behind its receiver" : "directly");
        models_.push_back(remote);
    }
    std::fflush(stdout);
}

// Its document window and, while the show plays, the play window over the first screen and the
// presenter's window on the second. The window server and the application's scripting list the
// same windows.
void World::showSlideShow(bool playing) {
    slideShowPlaying_ = playing;
    const auto screens = desktop::screens();
    const double mainHeight = screens.empty() ? 0 : screens.front().frame.height;
    std::vector<desktop::WindowInfo> list;
    std::vector<scripting::Window> windows;
    auto add = [&](std::uint32_t id, platform::Rect bounds, int layer) {
        desktop::WindowInfo w;
        w.number = id;
        w.ownerPid = frontPid_;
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
    scripting::updateApplication(frontPid_, [&](scripting::Model& m) {
        m.windows = windows;
        m.playing = playing;
        if (playing) m.playingFromSlide = m.documents.empty() ? 1 : m.documents.front().currentSlide;
    });
}

std::string World::slidePosition() const {
    int current = 1;
    if (auto app = scripting::application(frontPid_); app && !app->documents.empty())
        current = app->documents.front().currentSlide;
    return "slide " + std::to_string(current) + " of " + std::to_string(slideCount());
}

void World::turnSlide(int by) {
    if (!slideShow_ || !slideShowPlaying_) return;
    scripting::updateApplication(frontPid_, [by](scripting::Model& m) {
        if (m.documents.empty()) return;
        auto& document = m.documents.front();
        document.currentSlide = std::clamp(document.currentSlide + by, 1, document.slideCount);
    });
    std::printf("  the slide show is on %s\n", slidePosition().c_str());
}

bool World::presentationEndPending() const {
    return slideShow_ && !slideShowPlaying_ && PFPresentationMonitor::instance().isPresentationMode();
}

}  // namespace scenario
