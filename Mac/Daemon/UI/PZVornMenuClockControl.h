#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "UI/PZMenuViews.h"
#include "UI/PZVornMenuBaseControl.h"

// A time of day on a 12-hour clock: hour and minute fields with a colon between, an AM/PM toggle
// (on = AM) and a caption. The value is minutes since midnight (0 to 1439), -1 when empty. The
// action goes out with "ControlBeganEditing" when a field takes the focus and "ControlEndedEditing"
// when a complete or cleared time, or an AM/PM change, is to be stored; a half-entered time is
// never reported. Flipped. Call awakeFromNib once the control is owned by a shared_ptr.
class PZVornMenuClockControl : public PZVornMenuBaseControl, public PZMenuTimerTextFieldDelegate {
  public:
    using Rect = platform::Rect;
    explicit PZVornMenuClockControl(Rect frame);
    void awakeFromNib();
    bool isFlipped() const override { return true; }

    std::int64_t timeValue() const;
    // Sends nothing. Values of 1440 and above are midnight; negative values empty the fields.
    void setTimeValue(std::int64_t value);
    void setActive(bool active);
    void setEnabled(bool enabled) override;
    // The "HH" and "MM" placeholders in the colour of the current lit state.
    void setupAttributedStrings();
    void setLabelText(const std::string& text);
    void endEditing();
    void onAMPMChange();

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::optional<platform::Color>& color() const { return color_; }
    void setColor(std::optional<platform::Color> c) { color_ = c; }

    const std::shared_ptr<platform::ui::TextField>& labelField() const { return labelField_; }
    const std::shared_ptr<PZMenuTimerTextField>& hourTimeField() const { return hourTimeField_; }
    const std::shared_ptr<PZMenuTimerTextField>& minuteTimeField() const { return minuteTimeField_; }
    const std::shared_ptr<platform::ui::TextField>& colonTimeField() const { return colonTimeField_; }
    const std::shared_ptr<PZVornMenuTextButton>& amPmButton() const { return amPmButton_; }
    PZMenuTimerTextField* editingTextField() const { return editingTextField_; }
    std::int64_t originalValue() const { return originalValue_; }
    Rect activeRect() const { return activeRect_; }

    void becomingFirstResponder(PZMenuTimerTextField& field) override;
    void controlTextDidEndEditing(platform::ui::TextField& field, platform::ui::TextMovement movement) override;

  private:
    std::shared_ptr<PZMenuTimerTextField> setupFieldWithRect(Rect rect, int format);

    std::shared_ptr<platform::ui::TextField> labelField_, colonTimeField_;
    std::shared_ptr<PZMenuTimerTextField> hourTimeField_, minuteTimeField_;
    std::shared_ptr<PZVornMenuTextButton> amPmButton_;
    PZMenuTimerTextField* editingTextField_ = nullptr;
    std::int64_t originalValue_ = 0;
    std::optional<platform::Color> color_;
    std::string label_;
    Rect activeRect_;
};
