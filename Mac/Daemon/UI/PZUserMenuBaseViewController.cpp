#include "UI/PZUserMenuBaseViewController.h"

#include <algorithm>
#include <cmath>

#include "Devices/PZDeviceUIRep.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"

PZUserMenuBaseViewController::PZUserMenuBaseViewController(
    std::string nibName, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : nibName_(std::move(nibName)), menuLevel_(level), parent_(parent), topViewColor_(vornSilverColor()) {}

PZUserMenuBaseViewController::~PZUserMenuBaseViewController() = default;

namespace {
std::function<void(const PZUserMenuBaseViewController&)>& pageViewLoadObserver() {
    static std::function<void(const PZUserMenuBaseViewController&)> observer;
    return observer;
}
}  // namespace

void PZUserMenuBaseViewController::setViewLoadObserverForTesting(
    std::function<void(const PZUserMenuBaseViewController&)> observer) {
    pageViewLoadObserver() = std::move(observer);
}

const std::shared_ptr<platform::ui::View>& PZUserMenuBaseViewController::view() {
    if (!view_) {
        view_ = loadView();
        viewDidLoad();
        awakeFromNib();
        if (const auto& observer = pageViewLoadObserver()) observer(*this);
    }
    return view_;
}

void PZUserMenuBaseViewController::viewDidLoad() { view_->setTranslatesAutoresizingMaskIntoConstraints(false); }

void PZUserMenuBaseViewController::publishHeight(const std::string& key, double height, double& stored) {
    viewHeight_ = height;
    exposeValue(key, [&stored] { return platform::Value(stored); });
    // A layout the window makes to follow the height may come out a rounding step off: the same
    // height, not a new one to follow again.
    if (std::fabs(stored - height) < 0.01) return;
    changeValueForKey(key, [&] { stored = height; });
}

void PZUserMenuBaseViewController::layoutTextField(platform::ui::TextField& field, double maxLayoutWidth) {
    field.setPreferredMaxLayoutWidth(maxLayoutWidth);
    // A field laid out by constraints takes its size from its intrinsic size, which already wraps
    // at the preferred width: measuring it at its current (solved) width would make the two
    // disagree and the layout pass run again and again.
    const bool byConstraints = !field.translatesAutoresizingMaskIntoConstraints();
    platform::Rect r = field.frame();
    r.height = 500;
    if (byConstraints) r.width = maxLayoutWidth;
    const platform::Size size = field.cellSizeForBounds({{0, 0}, r.width, r.height});
    if (std::fabs(size.height - field.frame().height) > 0.01) {
        if (!byConstraints) {
            platform::Rect f = field.frame();
            f.width = size.width;
            f.height = size.height;
            field.setFrame(f);
        }
        field.invalidateIntrinsicContentSize();
    }
}

void PZUserMenuTopView::drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    // 22 points wide and 10 high, its base on the pages' edge.
    const double h = bounds().height;
    if (down_)
        context.fillPath({{tipX_ - 11, h}, {tipX_, h - 10}, {tipX_ + 11, h}}, color_);
    else
        context.fillPath({{tipX_ - 11, 0}, {tipX_, 10}, {tipX_ + 11, 0}}, color_);
}

void PZUserMenuTopView::pointAt(double tipX, bool down) {
    tipX = std::clamp(tipX, 11.0, std::max(11.0, bounds().width - 11));
    if (tipX == tipX_ && down == down_) return;
    tipX_ = tipX;
    down_ = down;
    setNeedsDisplay(true);
}

std::shared_ptr<platform::ui::TextField> PZUserMenuBaseViewController::makeLabel(const std::string& text,
                                                                               std::optional<platform::Font> font,
                                                                               platform::Color color,
                                                                               double wrapWidth) {
    auto label = platform::ui::TextField::label({{0, 0}, wrapWidth > 0 ? wrapWidth : 260, 20}, text);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(font);
    label->setTextColor(color);
    label->setDrawsBackground(false);
    if (wrapWidth > 0) {
        label->setLineBreakMode(platform::LineBreakMode::WordWrapping);
        label->setPreferredMaxLayoutWidth(wrapWidth);
    } else {
        label->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
    }
    return label;
}

void PZUserMenuBaseViewController::place(platform::ui::View& view, double x, double y, double width,
                                         double height) {
    auto* super = view.superview();
    if (!super) return;
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    std::vector<platform::ui::ConstraintPtr> c{view.leadingAnchor().constraintEqualToAnchor(super->leadingAnchor(), x),
                                               // Anchor constants run up the screen: y points down is -y.
                                               view.topAnchor().constraintEqualToAnchor(super->topAnchor(), -y)};
    if (width >= 0) c.push_back(view.widthAnchor().constraintEqualToConstant(width));
    if (height >= 0) c.push_back(view.heightAnchor().constraintEqualToConstant(height));
    super->addConstraints(c);
}

std::shared_ptr<PZMenuPageView> PZUserMenuBaseViewController::makePageView(
    const std::shared_ptr<platform::ui::StackView>& stack) {
    auto root = std::make_shared<PZMenuPageView>([this] { viewDidLayout(); });
    root->setColor(platform::Color::rgba(0, 0, 0, 1));
    stack->setOrientation(platform::ui::LayoutOrientation::Vertical);
    stack->setAlignment(platform::ui::LayoutAttribute::Width);
    stack->setSpacing(0);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(stack);
    root->addConstraints({root->widthAnchor().constraintEqualToConstant(kPageWidth),
                          stack->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()),
                          stack->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor()),
                          stack->topAnchor().constraintEqualToAnchor(root->topAnchor()),
                          // The row of pages may make the root taller than this page; the stack
                          // keeps the height of its rows (the page's height).
                          root->bottomAnchor().constraintLessThanOrEqualToAnchor(stack->bottomAnchor())});
    return root;
}

std::shared_ptr<platform::ObservableDictionary> PZUserMenuBaseViewController::deviceSettings() {
    auto device = PZDeviceUIRep::sharedInstance().currentDevice2();
    return device ? device->settings() : nullptr;
}

void PZUserMenuBaseViewController::makeHeaderBand(std::shared_ptr<PZMenuColorView>& band,
                                                  std::shared_ptr<platform::ui::TextField>& text) {
    band = std::make_shared<PZMenuColorView>();
    text = makeLabel("", std::nullopt, platform::Color::grey(1, 1));
    band->addSubview(text);
    place(*text, kHeaderTextLeft, 16, 200);
    band->addConstraint(band->heightAnchor().constraintEqualToConstant(50));
    addReturnButton(*band);
}

void PZUserMenuBaseViewController::makeInfoBand(std::shared_ptr<PZMenuColorView>& band,
                                                std::shared_ptr<platform::ui::TextField>& text) {
    band = std::make_shared<PZMenuColorView>();
    text = makeLabel("", std::nullopt, platform::Color::grey(1, 1), 260);
    band->addSubview(text);
    place(*text, 20, 16, 260);
    band->addConstraint(band->bottomAnchor().constraintEqualToAnchor(text->bottomAnchor(), -16));
}

void PZUserMenuBaseViewController::addReturnButton(platform::ui::View& header) {
    returnButton_ = std::make_shared<PZVornMenuButton>(platform::Rect{{0, 0}, kHeaderTextLeft, 50});
    header.addSubview(returnButton_);
    returnButton_->awakeFromNib();
    returnButton_->setType(4);
    returnButton_->setImageNamed("back-dark");
    returnButton_->setupConstraints();
    place(*returnButton_, 0, 0);
    returnButton_->setAction([this](platform::ui::Control&) {
        if (returnAction_) returnAction_();
    });
}
