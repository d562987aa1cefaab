#include "installer/ScriptedClicks.h"

#include <cstdlib>
#include <memory>

#include "UI/PZVornMenuButton.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;

namespace {

PZVornMenuButton* findButton(ui::View& view, const std::string& label) {
    if (auto* button = dynamic_cast<PZVornMenuButton*>(&view); button && button->label() == label) return button;
    for (const auto& sub : view.subviews())
        if (auto* found = findButton(*sub, label)) return found;
    return nullptr;
}

}  // namespace

std::vector<std::string> scriptedClicksFromEnvironment() {
    std::vector<std::string> labels;
    const char* text = std::getenv("VELMORA_INSTALLER_CLICKS");
    if (!text) return labels;
    std::string all = text;
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = std::min(all.find(';', start), all.size());
        if (end > start) labels.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return labels;
}

void startScriptedClicks(std::vector<std::string> labels) {
    if (labels.empty()) return;
    auto pending = std::make_shared<std::vector<std::string>>(std::move(labels));
    platform::Timer::scheduled(std::chrono::milliseconds(500), true, [pending](platform::Timer& timer) {
        if (pending->empty()) {
            timer.invalidate();
            return;
        }
        for (auto* window : ui::Window::windowList()) {
            if (!window->isVisible() || !window->contentView()) continue;
            if (auto* button = findButton(*window->contentView(), pending->front())) {
                const platform::Rect r = button->convertRectToWindow(button->bounds());
                platform::logf(platform::LogLevel::Info, "scripted click on \"%s\"", pending->front().c_str());
                pending->erase(pending->begin());
                ui::clickAt(window->convertPointToScreen({r.origin.x + r.width / 2, r.origin.y + r.height / 2}));
                return;
            }
        }
    });
}
