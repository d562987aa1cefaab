#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PZDevice;
class PZDFUWindowController;
class PZNotificationViewController;

// Draws the update window from its controller's fields; the controller calls it after every change.
class PZDFUWindowPresenter {
  public:
    virtual ~PZDFUWindowPresenter() = default;
    virtual void refresh(const PZDFUWindowController& window) = 0;
    virtual void close(const PZDFUWindowController& window) = 0;
};

// The small floating window through which the update controller offers a firmware or software
// update, says the software is up to date, and runs the user side of a firmware update: the
// receiver, battery and range prerequisites, the image taken out of the downloaded package, the
// transfer on the device object, its progress, and a check mark or an error with a retry.
class PZDFUWindowController {
  public:
    using DoneBlock = std::function<void(int code)>;
    using PresenterFactory = std::function<std::unique_ptr<PZDFUWindowPresenter>()>;

    enum Type { kTypeNone = 0, kTypeFirmware = 1, kTypePlain = 2, kTypeSoftware = 3, kTypeUpToDate = 4 };
    enum State { kStateIdle = 0, kStateUpdating = 2, kStateWaiting = 4 };
    // Answers passed to the done block.
    enum Code { kCodeClose = 0, kCodeAccept = 1, kCodeUpdatingClose = 2 };

    PZDFUWindowController(int type, const std::shared_ptr<PZDevice>& device);
    ~PZDFUWindowController();
    PZDFUWindowController(const PZDFUWindowController&) = delete;
    PZDFUWindowController& operator=(const PZDFUWindowController&) = delete;

    static std::vector<std::string> observationKeyPaths();
    // What draws the windows (the toolkit's window unless a test records instead).
    static void setPresenterFactoryForTesting(PresenterFactory factory);

    void showWindowWithType(int type, DoneBlock done);
    bool startFWUpdateWithFilename(const std::string& filename);
    void retryFWUpdate() { startFWUpdateProcedure(); }
    bool isUpdating() const { return state == kStateUpdating; }
    bool wasDeviceRemoved() const { return state == kStateWaiting && !device_.lock(); }
    void deviceWasAdded(const std::shared_ptr<PZDevice>& device);
    void deviceWasRemoved(const PZDevice& device);
    void deviceWasSwitchedFrom(const PZDevice& from, const std::shared_ptr<PZDevice>& to);
    void cleanup();
    // Replaces the notice's title and text (keys of the strings table).
    void setNotice(const std::string& titleKey, const std::string& textKey);

    void onYellowButton();
    void onBlackButton();
    void onUpdateCloseButton();
    // The offer's link: the settings window's about page, then as the close button.
    void onOfferLink();

    // The user-facing side of the transfer, also run again on retry and when the remote becomes
    // reachable through its receiver.
    bool startFWUpdateProcedure();
    bool performDFU();
    // The firmware image of a package: the one image member of the archive, never all members
    // run together. Empty when the archive holds no single image, cannot be read, or the image
    // expands past kFirmwareImageLimit (a remote's firmware is a small fraction of it).
    static constexpr std::size_t kFirmwareImageLimit = 16u << 20;
    static std::vector<std::uint8_t> extractImage(const std::string& packagePath, std::string* problem = nullptr);
    void handleDeviceState();

    std::shared_ptr<PZDevice> device() const { return device_.lock(); }
    // The notice's content view: the window's title and text, the offer's link among them.
    PZNotificationViewController& noticeViewController() const { return *noticeViewController_; }

    // What the window shows.
    int updateType = kTypeNone;
    int state = kStateIdle;
    bool visible = false;
    std::string dfuFilename;
    std::string noticeTitle, noticeText;  // the notice area
    bool noticeTextHasLink = false;       // the offer text with its settings link
    std::string titleString, descriptionString;
    std::string yellowString, blackString;
    std::string percentageDone = "0";
    bool hideUpdatingText = false, hideUpdateCloseButton = false;
    bool checkmarkShown = false;
    double circleWidth = 0, doneConstraint = 0;
    // The views stacked in the window, top to bottom: "notice", "accept", "close", "receiver",
    // "updating".
    std::vector<std::string> stack;

  private:
    void observe(const std::shared_ptr<PZDevice>& device);
    void unobserve();
    void deviceChanged(const std::string& key);
    void refresh();
    void showPrompt(const char* title, const char* text, bool retry);
    // The notice's title and plain text (looked up already).
    void showNotice(std::string title, std::string text);
    // The offer's text with its link to the automatic-update switch.
    void offeringInfoSetup();
    void askForReceiverPlugin();
    void doneSequence();

    std::weak_ptr<PZDevice> device_;
    const PZDevice* observed_ = nullptr;
    DoneBlock onDone_;
    std::unique_ptr<PZNotificationViewController> noticeViewController_;
    std::unique_ptr<PZDFUWindowPresenter> presenter_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
