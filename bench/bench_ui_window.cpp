// Laying out and rendering one 300 x 500 pt window at twice the scale: 40 rows of a vertical stack
// view, each a label beside a control (push button, check box, slider or entry field) placed by
// visual-format constraints, and a wrapped information text every tenth row. Each iteration lays the
// whole tree out again (intrinsic sizes measured anew), draws every view again and composes the
// picture, as a menu page does when its content changes. The median is the figure; the target is
// under 8 ms (one 60 Hz frame with room to spare).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Slider.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

namespace {

namespace ui = platform::ui;
using platform::Color;
using platform::Rect;

constexpr int kRows = 40;
const platform::Font kLabelFont{"BrownPro-Regular", 9};
const platform::Font kInfoFont{"BrownPro-Regular", 8};

std::shared_ptr<ui::View> controlRow(int i) {
    auto row = std::make_shared<ui::View>();
    row->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto label = ui::TextField::label({}, "Setting number " + std::to_string(i + 1));
    label->setFont(kLabelFont);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    std::shared_ptr<ui::View> control;
    switch (i % 4) {
        case 0: {
            auto button = std::make_shared<ui::Button>();
            button->setTitle("Apply");
            button->setFont(kLabelFont);
            control = button;
            break;
        }
        case 1: {
            auto box = std::make_shared<ui::Button>();
            box->setButtonType(ui::ButtonType::Switch);
            box->setTitle("On");
            box->setFont(kLabelFont);
            control = box;
            break;
        }
        case 2: control = std::make_shared<ui::Slider>(); break;
        default: {
            auto field = std::make_shared<ui::TextField>();
            field->setStringValue(std::to_string(5 * i) + " min");
            field->setFont(kLabelFont);
            control = field;
            break;
        }
    }
    control->setTranslatesAutoresizingMaskIntoConstraints(false);
    row->addSubview(label);
    row->addSubview(control);
    const std::map<std::string, ui::View*> views{{"label", label.get()}, {"control", control.get()}};
    for (const char* format : {"H:|-12-[label]-8-[control(==110)]-12-|", "V:|-1-[label(==11)]-1-|", "V:[control(==11)]"})
        row->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat(format, views));
    row->addConstraint(control->centerYAnchor().constraintEqualToAnchor(row->centerYAnchor()));
    return row;
}

std::shared_ptr<ui::View> infoRow() {
    auto text = std::make_shared<ui::TextView>(Rect{});
    text->setTranslatesAutoresizingMaskIntoConstraints(false);
    platform::ParagraphStyle style;
    style.lineSpacing = 0;
    style.maximumLineHeight = 10;
    auto info = ui::plainText(
        "The remote moves your slides on and back; hold its pointer button to show the effect on the screen.",
        kInfoFont, Color::grey(0.3, 1));
    info.runs[0].attributes.paragraphStyle = style;
    text->setText(info);
    text->setPreferredMaxLayoutWidth(276);
    return text;
}

struct Page {
    std::unique_ptr<ui::Window> window;
    std::shared_ptr<ui::StackView> stack;
    std::vector<ui::View*> all;
};

void collect(ui::View& v, std::vector<ui::View*>& out) {
    out.push_back(&v);
    for (const auto& child : v.subviews()) collect(*child, out);
}

Page makePage() {
    Page page;
    page.window = std::make_unique<ui::Window>(Rect{{0, 0}, 300, 500}, ui::Window::kBorderlessStyle,
                                               ui::Window::kBufferedBacking, false);
    page.window->setBackgroundColor(Color::grey(0.12, 1));
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 300, 500});
    page.window->setContentView(content);
    page.stack = std::make_shared<ui::StackView>();
    page.stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    page.stack->setOrientation(ui::LayoutOrientation::Vertical);
    page.stack->setSpacing(0);
    page.stack->setAlignment(ui::LayoutAttribute::Width);
    std::vector<std::shared_ptr<ui::View>> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(i % 10 == 9 ? infoRow() : controlRow(i));
    page.stack->setViews(rows, ui::StackViewGravity::Top);
    content->addSubview(page.stack);
    const std::map<std::string, ui::View*> views{{"stack", page.stack.get()}};
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("H:|[stack]|", views));
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|[stack]", views));
    collect(*content, page.all);
    return page;
}

void BM_LayoutAndRenderWindow(benchmark::State& state) {
    Page page = makePage();
    ui::Image picture = page.window->picture(2);
    if (picture.width != 600 || picture.height != 1000) state.SkipWithError("wrong picture size");
    if (const char* path = std::getenv("VELMORA_BENCH_PICTURE")) ui::writePNG(picture, path);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        page.stack->setNeedsLayout(true);
        for (ui::View* v : page.all) v->setNeedsDisplay(true);
        page.window->picture(picture, 2);
        benchmark::DoNotOptimize(picture.rgba.data());
        samples.push_back(bench::us(bench::Clock::now() - t0));
    }
    state.counters["median_ms"] = bench::median(samples) / 1000;
    state.counters["views"] = double(page.all.size());
}
BENCHMARK(BM_LayoutAndRenderWindow)->Unit(benchmark::kMillisecond)->MinTime(2);

// The layout pass alone, and the picture alone with nothing to lay out or redraw.
void BM_LayoutOnly(benchmark::State& state) {
    Page page = makePage();
    page.window->picture(2);
    for (auto _ : state) {
        page.stack->setNeedsLayout(true);
        page.stack->layoutSubtreeIfNeeded();
    }
}
BENCHMARK(BM_LayoutOnly)->Unit(benchmark::kMillisecond);

void BM_ComposeOnly(benchmark::State& state) {
    Page page = makePage();
    ui::Image picture = page.window->picture(2);
    for (auto _ : state) {
        page.window->picture(picture, 2);
        benchmark::DoNotOptimize(picture.rgba.data());
    }
}
BENCHMARK(BM_ComposeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
