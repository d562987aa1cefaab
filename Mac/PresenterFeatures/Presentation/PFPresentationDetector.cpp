#include "Presentation/PFPresentationDetector.h"

#include "Presentation/BrowserContexts.h"
#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Presentation/PFSlideshowDetector.h"
#include "Presentation/PowerPoint2011Context.h"
#include "platform/core/Bundle.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/WindowList.h"

namespace desktop = platform::desktop;

namespace {

constexpr const char* kChrome = "com.google.Chrome";
constexpr const char* kSafari = "com.apple.Safari";
constexpr const char* kFirefox = "org.mozilla.firefox";
constexpr const char* kKeynote = "com.apple.iWork.Keynote";
constexpr const char* kPowerPoint = "com.microsoft.Powerpoint";

// Decodes one UTF-8 code point at i (advancing i); malformed bytes read as themselves.
char32_t decode(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    ++i;
    for (; extra > 0 && i < s.size(); --extra, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

// Letters and digits of the languages of the dialog words; spaces and punctuation separate words.
bool isWordCharacter(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;  // no-break space, Latin-1 signs
    if (cp >= 0x2000 && cp <= 0x2BFF) return false;            // punctuation, symbols, arrows
    if (cp >= 0x3000 && cp <= 0x303F) return false;            // CJK punctuation
    if (cp >= 0xFF00 && cp <= 0xFF0F) return false;            // full-width punctuation
    return true;
}

bool standsAlone(const std::string& title, std::size_t at, std::size_t length) {
    if (at > 0) {
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(title[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        if (isWordCharacter(decode(title, i))) return false;
    }
    if (at + length < title.size()) {
        std::size_t i = at + length;
        if (isWordCharacter(decode(title, i))) return false;
    }
    return true;
}

}  // namespace

PFPresentationDetector::PFPresentationDetector(PFPresentationMonitor& monitor)
    : monitor_(monitor), slideshowDetector_(std::make_unique<PFSlideshowDetector>(*this)) {}

PFPresentationDetector::~PFPresentationDetector() = default;

void PFPresentationDetector::checkIfSlideShowOngoing(Answer completion) {
    answerMissing_ = ScriptingBridgeContext::MissingAnswer::None;
    std::weak_ptr<bool> alive = alive_;
    checkIfFrontmostAppCanPresent([this, alive, completion = std::move(completion)](bool canPresent) {
        if (alive.expired()) return;  // the monitor that asked has gone with this detector
        const auto& app = monitor_.frontMostApp();
        const std::string id = app ? app->bundleIdentifier : std::string();
        // The contexts have already looked for a running presentation.
        if (id == kChrome || id == kSafari || id == kFirefox || id == kKeynote) return completion(canPresent);
        if (!canPresent) return completion(false);
        answerFromWindowList(completion);
    });
}

void PFPresentationDetector::answerFromWindowList(const Answer& completion) {
    const int pid = monitor_.frontMostApp() ? monitor_.frontMostApp()->processIdentifier : 0;
    const auto windows = monitor_.getWindowsForPID(pid);
    const auto screens = currentScreenFrames().size();
    auto context = currentAppOrTabInFocus_ == 2 && windows.size() >= screens + 1
                       ? monitor_.powerPoint2011Context()
                       : nullptr;
    if (!context) return completion(slideshowDetector_->slideshowWithinWindows(windows, platform::Rect{}));
    // PowerPoint 2011 is asked for its audience screen off the main thread, then the list is judged.
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<PowerPoint2011Context> asked = context;
    context->audienceScreenBounds(
        [this, alive, asked, pid, completion](std::optional<platform::Rect> bounds) {
            if (alive.expired()) return;
            if (!bounds) {
                if (auto c = asked.lock()) answerMissing_ = c->answerMissing();
                return completion(false);
            }
            completion(slideshowDetector_->slideshowWithinWindows(monitor_.getWindowsForPID(pid), *bounds));
        });
}

void PFPresentationDetector::checkIfFrontmostAppCanPresent(Answer completion) {
    if (!monitor_.isPresentationMode()) {
        auto front = desktop::Workspace::shared().frontmostApplication();
        // The program itself in front (its menu or a window of its own open) presents nothing: the
        // application the presenter came from is the one to watch.
        const std::string own = platform::Bundle::main().bundleIdentifier();
        if (front && !own.empty() && front->bundleIdentifier == own) {
            const auto before = desktop::previousFrontmostApplicationBundleIdentifier();
            auto apps = desktop::Workspace::shared().runningApplicationsWithBundleIdentifier(before);
            front = before.empty() || before == own || apps.empty() ? std::nullopt
                                                                    : std::optional(std::move(apps.front()));
        }
        monitor_.setFrontMostApp(std::move(front));
    }
    const auto& app = monitor_.frontMostApp();
    const std::string id = app ? app->bundleIdentifier : std::string();
    auto store = [this](AppOrTabCode code) { currentAppOrTabInFocus_ = code; };
    auto fromContext = [this, completion](AppOrTabCode code, bool presenting) {
        currentAppOrTabInFocus_ = code;
        completion(code != kAppOrTabNone && presenting);
    };
    if (id == kPowerPoint) {
        const auto code = getPowerPointAppInFocus();
        store(code);
        return completion(code != kAppOrTabNone);
    }
    if (id == kKeynote && checkIfDocumentLoaded(KeynoteContext::kKeynotePresenting)) {
        return detectKeynoteInFocus([this, completion](AppOrTabCode code, bool presenting) {
            currentAppOrTabInFocus_ = KeynoteContext::kKeynotePresenting;
            completion(code != kAppOrTabNone && presenting);
        });
    }
    for (const auto& [bundle, code] :
         {std::pair{"com.apple.Preview", 8}, std::pair{"com.adobe.Reader", 12},
          std::pair{"com.prezi.desktop", 13}, std::pair{"com.prezi.pitch.desktop", 14}}) {
        if (id == bundle && checkIfDocumentLoaded(code)) {
            store(code);
            return completion(true);
        }
    }
    if (id == kSafari) return getSafariAppInFocus(fromContext);
    if (id == kChrome) return getGoogleChromeAppInFocus(fromContext);
    if (id == kFirefox) return getMozillaFirefoxAppInFocus(fromContext);
    store(kAppOrTabNone);
    completion(false);
}

template <class Context>
void PFPresentationDetector::askContext(std::shared_ptr<Context> context, bool online,
                                        ContextAnswer completion) {
    // An application without a context answers as a context that found nothing.
    if (!context) return completion(kAppOrTabNone, false);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Context> asked = context;
    context->detectPresentation(
        [this, alive, asked, online, completion = std::move(completion)](
            AppOrTabCode code, std::optional<WindowDescription> window, std::optional<WindowDescription>) {
            if (alive.expired()) return;
            if (auto c = asked.lock()) answerMissing_ = c->answerMissing();
            if (window) monitor_.setLastSlideshowWindow(*window, online);
            completion(code, window.has_value());
        });
}

void PFPresentationDetector::detectKeynoteInFocus(ContextAnswer completion) {
    askContext(monitor_.keynoteContext(), false, std::move(completion));
}
void PFPresentationDetector::getSafariAppInFocus(ContextAnswer completion) {
    askContext(monitor_.safariContext(), true, std::move(completion));
}
void PFPresentationDetector::getGoogleChromeAppInFocus(ContextAnswer completion) {
    askContext(monitor_.chromeContext(), true, std::move(completion));
}
void PFPresentationDetector::getMozillaFirefoxAppInFocus(ContextAnswer completion) {
    askContext(monitor_.firefoxContext(), true, std::move(completion));
}

AppOrTabCode PFPresentationDetector::getPowerPointAppInFocus() {
    const auto& app = monitor_.frontMostApp();
    if (!app) return kAppOrTabNone;
    const auto info = app->infoDictionary();
    auto it = info.find("CFBundleGetInfoString");
    const std::string version =
        it != info.end() && it->second.isString() ? it->second.string() : std::string();
    if (version.rfind("16.", 0) == 0) return checkIfDocumentLoaded(3) ? 3 : kAppOrTabNone;
    if (version.rfind("14.", 0) == 0) return checkIfDocumentLoaded(2) ? 2 : kAppOrTabNone;
    return kAppOrTabNone;
}

bool PFPresentationDetector::checkIfDocumentLoaded(AppOrTabCode code) {
    const int pid = monitor_.frontMostApp() ? monitor_.frontMostApp()->processIdentifier : 0;
    const auto windows = monitor_.getVisibleWindowsForPID(pid);
    if (windows.empty()) return code == KeynoteContext::kKeynotePresenting;
    bool verdict = false;
    for (const auto& w : windows) {
        const auto title = windowName(w.dictionary());
        if (!title || title->empty()) continue;
        switch (code) {
            case 2:
                verdict = *title != "PowerPoint Presentation Gallery";
                break;
            case 3:
                verdict = *title != "Microsoft PowerPoint";
                break;
            case 7:
            case 8:
                verdict = !checkOpenWindowStringAsTitle(*title);
                break;
            case 12:
                verdict = *title != "Acrobat Reader" && !checkOpenWindowStringAsTitle(*title);
                break;
            case 13:
                if (*title != "Prezi Classic") return true;
                break;
            case 14:
                if (*title != "Prezi Next") return true;
                break;
            default:
                break;
        }
    }
    return verdict;
}

bool PFPresentationDetector::checkOpenWindowStringAsTitle(const std::string& title) {
    static const std::vector<std::string> words = {"Open",  "Ouvrir", "Öffnen",  "Abrir",   "Apri",  "Åpne",
                                                   "Öppna", "打開",   "打开",    "เปิด",     "開く",  "열기",
                                                   "Åbn",   "Avaa",   "Άνοιγμα", "Открыть", "Otwórz"};
    for (const auto& word : words)
        for (auto at = title.find(word); at != std::string::npos; at = title.find(word, at + 1))
            if (standsAlone(title, at, word.size())) return true;
    return false;
}

bool PFPresentationDetector::presentationAcceptsStartPresentation() const {
    return acceptsStartPresentation(currentAppOrTabInFocus_);
}

bool PFPresentationDetector::acceptsStartPresentation(AppOrTabCode code) {
    switch (code) {
        case 2:
        case 3:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            return true;
        default:
            return false;
    }
}
