#include "Updates/PZDFUWindowController.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "UI/PZUserNotification.h"
#include "Updates/PZDFUWindow.h"
#include "Updates/PathUtils.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SystemInfo.h"

namespace {

PZDFUWindowController::PresenterFactory& presenterFactory() {
    static PZDFUWindowController::PresenterFactory f;
    return f;
}

std::string text(const std::string& key) { return platform::Bundle::main().localizedString(key, ""); }

std::string replacedAll(std::string s, const std::string& what, const std::string& with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
    return s;
}

bool regionalBrandWanted() { return platform::countryCode() == "JP"; }

constexpr const char* kOfferText = "Click here to change your\n|auto update settings|";

}  // namespace

void PZDFUWindowController::setPresenterFactoryForTesting(PresenterFactory factory) {
    presenterFactory() = std::move(factory);
}

std::vector<std::string> PZDFUWindowController::observationKeyPaths() {
    return {updatePercentKey, updateStateKey, deviceBusTypeKey, connectStateKey};
}

PZDFUWindowController::PZDFUWindowController(int type, const std::shared_ptr<PZDevice>& device)
    : updateType(type), noticeViewController_(std::make_unique<PZNotificationViewController>()) {
    presenter_ = presenterFactory() ? presenterFactory()() : std::make_unique<PZDFUWindow>(this);
    yellowString = text("UPDATE NOW");
    blackString = text("CLOSE");
    if (type != kTypeUpToDate) stack = {"notice", "accept", "close"};
    if (device) observe(device);
}

PZDFUWindowController::~PZDFUWindowController() {
    *alive_ = false;
    unobserve();
}

void PZDFUWindowController::observe(const std::shared_ptr<PZDevice>& device) {
    unobserve();
    device_ = device;
    observed_ = device.get();
    device->addObserver(this, observationKeyPaths(), platform::kObserveNew,
                        [this](const std::string& key, const platform::KeyValueChange&) { deviceChanged(key); });
}

void PZDFUWindowController::unobserve() {
    if (auto device = device_.lock(); device && observed_ == device.get()) device->removeObserver(this);
    observed_ = nullptr;
    device_.reset();
}

void PZDFUWindowController::refresh() {
    if (visible) presenter_->refresh(*this);
}

void PZDFUWindowController::showWindowWithType(int type, DoneBlock done) {
    onDone_ = std::move(done);
    updateType = type;
    switch (type) {
        case kTypeNone: return;
        case kTypeFirmware:
            showNotice(text("LUMENOR UPDATE"), "");
            offeringInfoSetup();
            yellowString = text("UPDATE NOW");
            stack = {"notice", "accept", "close"};
            break;
        case kTypePlain: break;
        case kTypeSoftware: {
            std::string title = text("VELMORA PRESENTATION\nSOFTWARE UPDATE");
            if (regionalBrandWanted()) title = replacedAll(title, "VELMORA", "TARNELLE");
            showNotice(std::move(title), "");
            offeringInfoSetup();
            yellowString = text("UPDATE NOW");
            stack = {"notice", "accept", "close"};
            break;
        }
        case kTypeUpToDate: {
            std::string upToDate = text("Your Velmora Presentation\nsoftware is up to date");
            if (regionalBrandWanted()) upToDate = replacedAll(upToDate, "Velmora", "Tarnelle");
            showNotice(text("SOFTWARE UPDATE"), std::move(upToDate));
            stack = {"notice", "close"};
            break;
        }
        default:
            yellowString = text("UPDATE NOW");
            stack = {"notice", "accept", "close"};
            break;
    }
    visible = true;
    refresh();
}

bool PZDFUWindowController::startFWUpdateWithFilename(const std::string& filename) {
    if (filename.empty()) return false;
    dfuFilename = filename;
    return startFWUpdateProcedure();
}

void PZDFUWindowController::showNotice(std::string title, std::string body) {
    noticeTitle = std::move(title);
    noticeText = std::move(body);
    noticeTextHasLink = false;
    noticeViewController_->setTitleString(noticeTitle);
    noticeViewController_->showInformationTextFieldWithString(noticeText);
}

void PZDFUWindowController::offeringInfoSetup() {
    noticeText = text(kOfferText);
    noticeTextHasLink = true;
    const platform::Font regular = brownProRegular(16).value_or(platform::Font{"Sans", 16});
    const platform::Font bold = brownProBold(16).value_or(platform::Font{"Sans Bold", 16});
    auto offer = htmlAttributedStringFromString(noticeText, '|', regular, bold, "about",
                                                platform::ParagraphStyle{platform::TextAlignment::Center, 2, 20});
    // The link's answer may draw the window anew, which drops the text view clicked: it comes once
    // the click is over.
    std::weak_ptr<bool> alive = alive_;
    noticeViewController_->showInfoViewWithAttributedString(std::move(offer), [this, alive] {
        platform::DispatchQueue::main().async([this, alive] {
            if (alive.lock()) onOfferLink();
        });
    });
}

void PZDFUWindowController::showPrompt(const char* title, const char* body, bool retry) {
    showNotice(text(title), text(body));
    if (retry) {
        yellowString = text("RETRY");
        stack = {"notice", "accept", "close"};
    } else {
        stack = {"notice", "receiver", "close"};
    }
    state = kStateWaiting;
    refresh();
}

void PZDFUWindowController::askForReceiverPlugin() {
    showPrompt("PLUG THE RECEIVER", "Please plug the receiver and press a button on your LUMENOR", false);
}

bool PZDFUWindowController::startFWUpdateProcedure() {
    auto device = device_.lock();
    const int bus = device ? device->busType() : 0;
    if (!device || (bus != 2 && bus != 3)) {
        askForReceiverPlugin();
        return true;
    }
    if (device->lowBattery()) {
        showPrompt("LOW BATTERY", "Plug LUMENOR charging cable to continue", true);
        return true;
    }
    if (device->outOfRange()) {
        showPrompt("OUT OF RANGE", "Your LUMENOR needs to be close to your computer to be updated", true);
        return true;
    }
    hideUpdatingText = false;
    doneConstraint = 240;
    hideUpdateCloseButton = true;
    checkmarkShown = false;
    circleWidth = 0;
    percentageDone = "0";
    titleString = text("LUMENOR UPDATING");
    descriptionString = text(device->isPluggedIn() ? "Do not unplug the cable" : "Do not plug the cable");
    stack = {"updating"};
    state = kStateUpdating;
    refresh();
    return performDFU();
}

std::vector<std::uint8_t> PZDFUWindowController::extractImage(const std::string& packagePath, std::string* problem) {
    auto fail = [problem](const std::string& why) {
        if (problem) *problem = why;
        return std::vector<std::uint8_t>();
    };
    platform::Process list("/usr/bin/unzip", {"-Z1", packagePath});
    std::string names;
    list.setStandardOutput(platform::Process::Stream::Pipe);
    list.setStandardError(platform::Process::Stream::Null);
    if (!list.launch()) return fail("unzip cannot be started: " + list.error());
    list.readToEnd(&names, nullptr);
    if (list.waitUntilExit() != platform::ProcessTermination{}) return fail("the package is no readable archive");
    std::vector<std::string> members;
    for (std::size_t start = 0; start < names.size();) {
        const auto end = names.find('\n', start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? names.size() : end + 1;
        if (!name.empty() && name.back() != '/') members.push_back(name);
    }
    std::vector<std::string> images;
    for (const auto& m : members) {
        std::string lower = m;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".bin") == 0) images.push_back(m);
    }
    if (images.empty() && members.size() == 1) images = members;
    if (images.size() != 1) return fail("the package holds no single firmware image");
    // unzip reads a member name as a pattern: one that could match others is not taken.
    if (images[0].find_first_of("*?[]\\") != std::string::npos || images[0].front() == '-')
        return fail("the image's name is not plain");
    platform::Process unzip("/usr/bin/unzip", {"-p", packagePath, images[0]});
    std::vector<std::uint8_t> bytes;
    unzip.setStandardOutput(platform::Process::Stream::Pipe);
    unzip.setStandardError(platform::Process::Stream::Null);
    if (!unzip.launch()) return fail("unzip cannot be started: " + unzip.error());
    // A small archive may expand without end: what passes the bound is not read further.
    if (!platform::readToEnd(unzip.standardOutputDescriptor(), kFirmwareImageLimit, bytes)) {
        const bool tooLarge = errno == EFBIG;
        unzip.terminate(SIGKILL);
        unzip.waitUntilExit();
        return fail(tooLarge ? "the image expands past " + std::to_string(kFirmwareImageLimit) + " bytes"
                             : "the image cannot be read");
    }
    if (unzip.waitUntilExit() != platform::ProcessTermination{}) return fail("the image cannot be read");
    return bytes;
}

bool PZDFUWindowController::performDFU() {
    auto device = device_.lock();
    if (updateType != kTypeFirmware || dfuFilename.empty() || !device) return false;
    std::string problem;
    auto image = extractImage(Velmora::VDeviceMgr::VUpdater::PathUtils::GetUpdatesFolder() + "/" + dfuFilename, &problem);
    if (image.empty()) {
        platform::logf(platform::LogLevel::Warning, "update window: %s", problem.c_str());
        return false;
    }
    // A transfer that refuses to start reports the error state through the device, and the
    // window shows it with its retry and close buttons: only a package without an image fails here.
    device->startDFUWithData(std::move(image));
    return true;
}

void PZDFUWindowController::setNotice(const std::string& titleKey, const std::string& textKey) {
    showNotice(text(titleKey), text(textKey));
    refresh();
}

void PZDFUWindowController::deviceChanged(const std::string& key) {
    auto device = device_.lock();
    if (!device) return;
    if (key == updatePercentKey) {
        percentageDone = std::to_string(device->updatePercentDone());
        refresh();
    } else if (key == updateStateKey) {
        handleDeviceState();
    } else if (key == deviceBusTypeKey) {
        if (state == kStateWaiting && !dfuFilename.empty()) startFWUpdateProcedure();
    } else if (key == connectStateKey) {
        if (state != kStateWaiting || dfuFilename.empty()) return;
        if (device->connectState() != 2 || device->busType() != 1) return;
        auto twin = PZDeviceUIRep::sharedInstance().deviceForModel(device->modelId(), device->unitId(), 2);
        if (!twin) return;
        deviceWasSwitchedFrom(*device, twin);
        startFWUpdateProcedure();
    }
}

void PZDFUWindowController::handleDeviceState() {
    auto device = device_.lock();
    if (!device) return;
    switch (device->updateState()) {
        case 2:
            showNotice(text("UPDATE ERROR"), text("There was an error updating your LUMENOR"));
            yellowString = text("RETRY");
            stack = {"notice", "accept", "close"};
            state = kStateWaiting;
            refresh();
            device->completeDFUUpdate();
            if (auto* analytics = PZAnalyticsReports::shared())
                analytics->onDFUCompletionEvent("failed", *device);
            break;
        case 3: {
            std::weak_ptr<bool> alive = alive_;
            platform::DispatchQueue::main().asyncAfter(std::chrono::seconds(1), [this, alive] {
                if (alive.lock()) doneSequence();
            });
            break;
        }
        default: break;
    }
}

void PZDFUWindowController::doneSequence() {
    hideUpdatingText = true;
    titleString = text("LUMENOR UPDATED");
    circleWidth = 50;
    refresh();
    std::weak_ptr<bool> alive = alive_;
    // The circle narrows, then the done content fades in (0.3 s each).
    platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(600), [this, alive] {
        if (!alive.lock()) return;
        hideUpdateCloseButton = false;
        doneConstraint = 190;
        checkmarkShown = true;
        refresh();
        auto device = device_.lock();
        if (!device) return;
        device->completeDFUUpdate();
        if (auto* analytics = PZAnalyticsReports::shared()) analytics->onDFUCompletionEvent("ok", *device);
    });
}

void PZDFUWindowController::deviceWasAdded(const std::shared_ptr<PZDevice>& device) {
    if (device_.lock() || !device) return;
    observe(device);
}

void PZDFUWindowController::deviceWasRemoved(const PZDevice& device) {
    if (observed_ != &device) return;
    const_cast<PZDevice&>(device).removeObserver(this);
    observed_ = nullptr;
    device_.reset();
}

void PZDFUWindowController::deviceWasSwitchedFrom(const PZDevice& from, const std::shared_ptr<PZDevice>& to) {
    deviceWasRemoved(from);
    deviceWasAdded(to);
}

void PZDFUWindowController::cleanup() {
    if (visible) presenter_->close(*this);
    visible = false;
    unobserve();
}

void PZDFUWindowController::onYellowButton() {
    if (!onDone_) return;
    auto done = onDone_;
    if (updateType == kTypeSoftware) cleanup();
    done(kCodeAccept);
}

void PZDFUWindowController::onBlackButton() {
    auto done = onDone_;
    auto device = device_.lock();
    if (done) {
        if (visible) presenter_->close(*this);
        visible = false;
    }
    state = kStateIdle;
    if (updateType == kTypeFirmware && device) device->completeDFUUpdate();
    if (done) done(kCodeClose);
}

void PZDFUWindowController::onUpdateCloseButton() {
    if (!onDone_) return;
    auto done = onDone_;
    if (updateType == kTypeFirmware) cleanup();
    done(kCodeUpdatingClose);
}

void PZDFUWindowController::onOfferLink() {
    // The automatic-update switch the link speaks of is on the settings window's about tab.
    if (const auto& openSettings = PZDeviceUIHooks::menuAdvancedSettings())
        openSettings("about");
    else
        platform::log(platform::LogLevel::Warning, "update window: no menu to open the settings window from");
    onBlackButton();
}
