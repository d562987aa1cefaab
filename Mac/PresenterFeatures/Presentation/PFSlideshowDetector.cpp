#include "Presentation/PFSlideshowDetector.h"

#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PFPresentationMonitor.h"
#include "platform/desktop/WindowList.h"

using platform::Rect;
using platform::Value;
namespace desktop = platform::desktop;

namespace {

bool opaque(const WindowDescription& w) {
    return windowNumber(w, desktop::kCGWindowAlpha).value_or(0) > 0.99;
}
bool atLayer0(const WindowDescription& w) {
    return windowNumber(w, desktop::kCGWindowLayer) == 0.0;
}
bool titled(const WindowDescription& w) {
    auto name = windowName(w);
    return name && !name->empty();
}
std::string title(const WindowDescription& w) {
    return windowName(w).value_or("");
}
bool coversScreen(const WindowDescription& w, const ScreenFrames& screens) {
    return windowScreenIndex(w, screens) != -1;
}

}  // namespace

PFSlideshowDetector::PFSlideshowDetector(PFPresentationDetector& detector)
    : detector_(detector), monitor_(detector.getMonitor()) {}

bool PFSlideshowDetector::record(const WindowDescription& window) {
    monitor_.setLastSlideshowWindow(window, false);
    return true;
}

bool PFSlideshowDetector::slideshowWithinWindows(const Value::Array& windows,
                                                 const Rect& powerPoint2011AudienceBounds) {
    const auto n = currentScreenFrames().size();
    switch (detector_.currentAppOrTabInFocus()) {
        case 2:
            return findPowerpoint2011SlideshowWithinWindows(windows, n, powerPoint2011AudienceBounds);
        case 3:
            return findPowerpoint2016SlideshowWithinWindows(windows, n);
        case 8:
            return findPreviewSlideshowWithinWindows(windows);
        case 12:
            return findAdobeAcrobatSlideshowWithinWindows(windows);
        case 13:
            return findPreziClassicDesktopSlideshowWithinWindows(windows);
        case 14:
            return findPreziNextDesktopSlideshowWithinWindows(windows);
        default:
            return false;
    }
}

bool PFSlideshowDetector::findPowerpoint2011SlideshowWithinWindows(const Value::Array& windows, std::size_t n,
                                                                   const Rect& audienceScreenBounds) {
    if (windows.size() < n + 1) return false;
    for (std::size_t i = 0; i < n + 1; ++i) {
        const auto& w = windows[i].dictionary();
        if (!opaque(w) || !checkPowerPoint2016SlideShowSubstringInTitle(title(w))) continue;
        // Recorded in the window-list space like every slide-show window.
        auto found = w;
        found[desktop::kCGWindowBounds] =
            Value(convertRectToDict(convertRectCGtoNS(audienceScreenBounds, currentScreenFrames())));
        return record(found);
    }
    return false;
}

bool PFSlideshowDetector::findPowerpoint2016SlideshowWithinWindows(const Value::Array& windows,
                                                                   std::size_t n) {
    if (windows.size() < 2 * n) return false;
    Value::Array candidates;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const auto& w = windows[i].dictionary();
        if (opaque(w) && windowOnScreen(w) && atLayer0(w) && titled(w)) candidates.push_back(windows[i]);
    }
    const std::size_t k = std::min<std::size_t>(n, 2);
    if (candidates.size() < k) return false;
    auto audience = lookForPowerPoint2016AudienceWindowWithinWindows(candidates, n);
    if (!audience) return false;
    if (k >= 2 && !lookForPowerPoint2016SpeakerWindowWithinWindows(candidates, n)) return false;
    return record(*audience);
}

std::optional<WindowDescription> PFSlideshowDetector::lookForPowerPoint2016AudienceWindowWithinWindows(
    const Value::Array& windows, std::size_t) const {
    const auto screens = currentScreenFrames();
    for (const auto& v : windows) {
        const auto& w = v.dictionary();
        if (opaque(w) && atLayer0(w) && checkPowerPoint2016SlideShowSubstringInTitle(title(w)) &&
            coversScreen(w, screens))
            return w;
    }
    return std::nullopt;
}

bool PFSlideshowDetector::lookForPowerPoint2016SpeakerWindowWithinWindows(const Value::Array& windows,
                                                                          std::size_t) const {
    const auto screens = currentScreenFrames();
    for (const auto& v : windows) {
        const auto& w = v.dictionary();
        if (opaque(w) && atLayer0(w) && checkPowerPoint2016PresenterViewSubstringInTitle(title(w)) &&
            coversScreen(w, screens))
            return true;
    }
    return false;
}

bool PFSlideshowDetector::checkPowerPoint2016SlideShowSubstringInTitle(const std::string& title) {
    static const std::vector<std::string> texts = {"PowerPoint Slide Show - ",
                                                   "Diaporama PowerPoint - ",
                                                   "PowerPoint-Bildschirmpräsentation - ",
                                                   "Presentación de PowerPoint - ",
                                                   "Presentazione di PowerPoint - ",
                                                   "PowerPoint-lysbildefremvisning - ",
                                                   "PowerPoint-bildspel - ",
                                                   "PowerPoint-diavoorstelling - ",
                                                   "PowerPoint 投影片放映 - ",
                                                   "PowerPoint 幻灯片放映 - ",
                                                   "การนำเสนอสไลด์ PowerPoint - ",
                                                   "PowerPoint スライド ショー - ",
                                                   "PowerPoint 슬라이드 쇼 - ",
                                                   "Apresentação de slides do PowerPoint - ",
                                                   "Apresentação do PowerPoint - ",
                                                   "PowerPoint-slideshow - ",
                                                   "PowerPoint-diaesitys - ",
                                                   "Προβολή παρουσίασης PowerPoint - ",
                                                   "Демонстрация PowerPoint - ",
                                                   "Pokaz slajdów programu PowerPoint - "};
    return titleContainsAny(title, texts);
}

bool PFSlideshowDetector::checkPowerPoint2016PresenterViewSubstringInTitle(const std::string& title) {
    // One text per language of the slide-show titles. (A browser's Slides suffix has no place here: a
    // PowerPoint window titled with it is no presenter view.)
    static const std::vector<std::string> texts = {"PowerPoint Presenter View - ",
                                                   "Mode Présentateur PowerPoint - ",
                                                   "PowerPoint-Referentenansicht - ",
                                                   "Vista Moderador de PowerPoint: ",
                                                   "Visualizzazione relatore di PowerPoint - ",
                                                   "PowerPoint-presentasjonsvisning - ",
                                                   "Föredragshållarvyn i PowerPoint - ",
                                                   "Weergave voor PowerPoint-presentator - ",
                                                   "PowerPoint 簡報者檢視畫面 - ",
                                                   "PowerPoint 演示者视图 - ",
                                                   "มุมมองของผู้นำเสนอ PowerPoint - ",
                                                   "PowerPoint 発表者ツール - ",
                                                   "PowerPoint 발표자 보기 - ",
                                                   "Modo de Exibição do Apresentador do PowerPoint - ",
                                                   "Vista de Apresentador do PowerPoint - ",
                                                   "PowerPoint-præsentationsvisning - ",
                                                   "PowerPointin esittäjänäkymä - ",
                                                   "Προβολή παρουσιαστή του PowerPoint - ",
                                                   "Режим докладчика PowerPoint - ",
                                                   "Widok prezentera programu PowerPoint — "};
    return titleContainsAny(title, texts);
}

bool PFSlideshowDetector::findPreviewSlideshowWithinWindows(const Value::Array& windows) {
    const auto screens = currentScreenFrames();
    for (const auto& v : windows) {
        const auto& w = v.dictionary();
        if (titled(w) && coversScreen(w, screens) && windowOnScreen(w)) return record(w);
    }
    return false;
}

bool PFSlideshowDetector::findAdobeAcrobatSlideshowWithinWindows(const Value::Array& windows) {
    if (windows.empty()) return false;
    const auto& w = windows.front().dictionary();
    const auto screens = currentScreenFrames();
    auto it = w.find(desktop::kCGWindowBounds);
    const auto bounds = convertRectCGtoNS(convertDictToRect(it == w.end() ? nullptr : &it->second), screens);
    std::optional<Rect> fitting;
    for (const auto& s : screens)
        if (s.origin.x == bounds.origin.x && s.origin.y == bounds.origin.y && s.width == bounds.width &&
            s.height < bounds.height)
            fitting = s;
    if (!titled(w) || !fitting || !windowOnScreen(w)) return false;
    WindowDescription found{
        {desktop::kCGWindowName, Value(title(w))},
        {desktop::kCGWindowBounds, Value(convertRectToDict(convertRectCGtoNS(*fitting, screens)))}};
    if (auto owner = w.find(desktop::kCGWindowOwnerPID); owner != w.end())
        found[desktop::kCGWindowOwnerPID] = owner->second;
    return record(found);
}

bool PFSlideshowDetector::findPreziClassicDesktopSlideshowWithinWindows(const Value::Array& windows) {
    const auto screens = currentScreenFrames();
    for (const auto& v : windows) {
        const auto& w = v.dictionary();
        if (opaque(w) && titled(w) && windowNumber(w, desktop::kCGWindowSharingState) == 1.0 &&
            coversScreen(w, screens))
            return record(w);
    }
    return false;
}

bool PFSlideshowDetector::findPreziNextDesktopSlideshowWithinWindows(const Value::Array& windows) {
    const auto screens = currentScreenFrames();
    for (const auto& v : windows) {
        const auto& w = v.dictionary();
        if (opaque(w) && coversScreen(w, screens) && windowOnScreen(w) && titled(w)) return record(w);
    }
    return false;
}
