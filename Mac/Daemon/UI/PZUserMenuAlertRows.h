#pragma once

#include <memory>

#include "UI/PZMenuViews.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornPhoneButton.h"

// The parts the two alert pages (countdown alerts and time-of-day alerts) share: the coloured title
// band (its text after the return chevron), one row of an entry control with its on/off button, and the information band.
namespace menu_alert_rows {

inline void makeTitleBand(std::shared_ptr<PZMenuColorView>& band, std::shared_ptr<platform::ui::TextField>& text) {
    band = std::make_shared<PZMenuColorView>();
    text = PZUserMenuBaseViewController::makeLabel("", std::nullopt, platform::Color::grey(1, 1));
    band->addSubview(text);
    PZUserMenuBaseViewController::place(*text, PZUserMenuBaseViewController::kHeaderTextLeft, 16, 200);
    band->addConstraint(band->heightAnchor().constraintEqualToConstant(50));
}

template <class Control>
std::shared_ptr<PZVornMenuButton> makeAlertRow(std::shared_ptr<Control>& control,
                                               std::shared_ptr<PZVornPhoneButton>& toggle) {
    auto row = std::make_shared<PZVornMenuButton>(platform::Rect{{0, 0}, 300, 68});
    row->awakeFromNib();
    control = std::make_shared<Control>(platform::Rect{{0, 0}, 230, 68});
    row->addSubview(control);
    control->awakeFromNib();
    PZUserMenuBaseViewController::place(*control, 0, 0, 230, 68);
    toggle = std::make_shared<PZVornPhoneButton>(platform::Rect{{0, 0}, 68, 68});
    row->addSubview(toggle);
    toggle->awakeFromNib();
    PZUserMenuBaseViewController::place(*toggle, 232, 0, 68, 68);
    return row;
}

inline void makeInfoBand(std::shared_ptr<PZMenuColorView>& band, std::shared_ptr<platform::ui::TextField>& text) {
    band = std::make_shared<PZMenuColorView>();
    text = PZUserMenuBaseViewController::makeLabel("", std::nullopt, platform::Color::grey(1, 1), 260);
    band->addSubview(text);
    PZUserMenuBaseViewController::place(*text, 20, 16, 260);
    band->addConstraint(band->bottomAnchor().constraintEqualToAnchor(text->bottomAnchor(), -16));
}

}  // namespace menu_alert_rows
