#pragma once

#include <memory>

#include "UI/PZMenuViews.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornPhoneButton.h"

// One row of the two alert pages (countdown alerts and time-of-day alerts): an entry control with its
// on/off button.
namespace menu_alert_rows {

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

}  // namespace menu_alert_rows
