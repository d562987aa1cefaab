#include "UI/PZUserMenuBaseViewController.h"

#include "Utils/TamberAdditions.h"

PZUserMenuBaseViewController::PZUserMenuBaseViewController(
    std::string nibName, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : nibName_(std::move(nibName)), menuLevel_(level), parent_(parent), topViewColor_(vornSilverColor()) {}

PZUserMenuBaseViewController::~PZUserMenuBaseViewController() = default;

const std::shared_ptr<platform::ui::View>& PZUserMenuBaseViewController::view() {
    if (!view_) {
        view_ = loadView();
        viewDidLoad();
        awakeFromNib();
    }
    return view_;
}

void PZUserMenuBaseViewController::viewDidLoad() { view_->setTranslatesAutoresizingMaskIntoConstraints(false); }

void PZUserMenuBaseViewController::publishHeight(const std::string& key, double height, double& stored) {
    viewHeight_ = height;
    exposeValue(key, [&stored] { return platform::Value(stored); });
    if (stored == height) return;
    changeValueForKey(key, [&] { stored = height; });
}

void PZUserMenuBaseViewController::layoutTextField(platform::ui::TextField& field, double maxLayoutWidth) {
    field.setPreferredMaxLayoutWidth(maxLayoutWidth);
    platform::Rect r = field.frame();
    r.height = 500;
    const platform::Size size = field.cellSizeForBounds({{0, 0}, r.width, r.height});
    if (size.height != field.frame().height) {
        platform::Rect f = field.frame();
        f.width = size.width;
        f.height = size.height;
        field.setFrame(f);
        field.invalidateIntrinsicContentSize();
    }
}

void PZUserMenuTopView::drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    context.fillPath({{258, 0}, {269, 10}, {280, 0}}, color_);
}
