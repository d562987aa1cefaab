#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UI/PZVornMenuBaseControl.h"

// The minutes row of the timer pages. At rest a caption sits above a value line ("7 min left", or
// "Click to edit"); a click swaps both for an edit field taking 1 to maxTimeValue-1 minutes.
// Leaving the field commits (an empty entry or 0 keeps the value from before) and the action goes
// out twice per edit: "ControlBeganEditing" when the field takes the focus, "ControlEndedEditing"
// at the commit. Flipped. Call awakeFromNib once the control is owned by a shared_ptr.
class PZVornMenuTimerControl : public PZVornMenuBaseControl,
                               public PZMenuTimerTextFieldDelegate {
  public:
    using Rect = platform::Rect;
    static constexpr std::uint64_t kMaxTimeValue = 1000;

    explicit PZVornMenuTimerControl(Rect frame);
    ~PZVornMenuTimerControl() override;
    void awakeFromNib();
    bool isFlipped() const override { return true; }

    std::uint64_t timeValue() const { return timeValue_; }
    // Values of maxTimeValue and more become 0 (none).
    void setTimeValue(std::uint64_t value);
    std::uint64_t maxTimeValue() const { return maxTimeValue_; }
    // Ignored above 1000.
    void setMaxTimeValue(std::uint64_t max);
    std::uint64_t savedTimeValue() const { return savedTimeValue_; }
    std::uint64_t originalTimeValue() const { return originalTimeValue_; }
    const std::string& timeFormatString() const { return timeFormatString_; }
    void setTimeFormatString(std::string format) { timeFormatString_ = std::move(format), updateSettingField(); }

    void setActive(bool active);
    void setEnabled(bool enabled) override;
    bool editing() const { return editing_; }

    void setLabelText(const std::string& text);
    void setLabelText(const std::string& text, Rect rect);
    void setSettingText(const std::string& text);
    void setSettingText(const std::string& text, Rect rect);
    void setCustomText(const std::string& placeholder);
    void setCustomText(const std::string& placeholder, Rect rect);
    void setCustomAttributedText(platform::AttributedString placeholder, Rect rect);
    void updateSettingField();

    // Starts editing when not editing and the control holds no value; true when it did.
    bool beginEditingIfNil();
    // No minutes: none typed while editing, no value at rest.
    bool currentTextIsNil() const;
    // Commits the entry in progress, if any.
    void endEditing();

    const std::shared_ptr<platform::ui::TextField>& labelField() const { return labelField_; }
    const std::shared_ptr<platform::ui::TextField>& settingField() const { return settingField_; }
    const std::shared_ptr<PZMenuTimerTextField>& customTimeField() const { return customTimeField_; }
    PZMenuTimerTextField* editingTextField() const { return editingTextField_; }

    Rect activeRect() const { return activeRect_; }
    void setTrackingAreaWithRect(Rect rect);
    void removeTrackingArea();
    bool isPointInActiveArea(platform::Point point) const;
    bool inControl() const { return inControl_; }
    bool inActiveArea() const { return inActiveArea_; }
    void setupConstraints();

    // Told about the pointer entering and leaving (optional).
    std::function<void(PZVornMenuTimerControl&)> mouseEntering, mouseExiting;

    void becomingFirstResponder(PZMenuTimerTextField& field) override;
    void controlTextDidEndEditing(platform::ui::TextField& field, platform::ui::TextMovement movement) override;

    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;
    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;
    void mouseMoved(const platform::ui::Event& event) override;

  private:
    void startEditing();
    std::shared_ptr<platform::ui::TextField> makeLine(const std::string& text, Rect rect,
                                                      std::optional<platform::Font> font);
    void replaceSubview(std::shared_ptr<platform::ui::View> old, const std::shared_ptr<platform::ui::View>& now);

    std::uint64_t timeValue_ = 0, maxTimeValue_ = kMaxTimeValue, savedTimeValue_ = 0, originalTimeValue_ = 0;
    std::string timeFormatString_ = "%lu min left";
    bool editing_ = false;
    std::shared_ptr<platform::ui::TextField> labelField_, settingField_;
    std::shared_ptr<PZMenuTimerTextField> customTimeField_;
    PZMenuTimerTextField* editingTextField_ = nullptr;
    Rect activeRect_;
    std::uint64_t trackingArea_ = 0;
    bool inControl_ = false, inActiveArea_ = false;
};
