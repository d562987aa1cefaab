#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Actions/VelmoraKeystrokeCaptureTextFieldView.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"

// The visible side of the keystroke capture field: a one-line text showing the recorded
// combination (or its placeholder), whose place on screen the capture follows for its clicks.
class PZKeystrokeCaptureFieldView : public platform::ui::TextField {
  public:
    explicit PZKeystrokeCaptureFieldView(platform::Rect frame);
    VelmoraKeystrokeCaptureTextFieldView& capture() { return capture_; }
    // Shows the capture's text and tells it where the field is on screen now.
    void refresh();

  protected:
    void viewDidMoveToWindow() override;

  private:
    VelmoraKeystrokeCaptureTextFieldView capture_;
};

// The page that chooses what holding the next (hold type 0) or back (hold type 1) button does:
// one radio row per action the current remote's model offers, stored in that remote's settings,
// and a custom keystroke recorded in a capture field.
class PZUserMenuCustomViewController : public PZUserMenuBaseViewController {
  public:
    static constexpr int kNoActionTag = 0, kFastTag = 1, kBlankTag = 2, kScrollTag = 3, kVolumeTag = 4,
                         kPresentationTag = 5, kCustomTag = 6;
    PZUserMenuCustomViewController(int holdType, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    ~PZUserMenuCustomViewController() override;
    std::string analyticsName() const override { return holdType_ == 0 ? "Hold Next" : "Hold Back"; }

    int holdType() const { return holdType_; }
    void updateMenuForModel(std::uint64_t modelId);
    std::vector<std::shared_ptr<platform::ui::View>> getViewsForModel(std::uint64_t modelId) const;
    void applyUserDefaults();
    void onCustomRadioButton(PZVornMenuButton& row);
    void selectButtonForTag(int tag, bool clearCustomText);
    void clearButtonsAndClearCustomText(bool clear);
    bool wasValidKeystrokeEntered() const;
    // A keystroke is being recorded, or the key press now under way has just been recorded: that
    // key is the field's, not the menu's (Escape recorded does not also close the menu).
    bool keystrokeKeepsKey() const;
    void showCustomTextPlaceHolder(bool show);

    // The capture field's and the custom row's callbacks.
    void textFieldWasClicked();
    void validKeyCombination();
    void textEditingDidEnd();
    void hoveringIn();
    void hoveringOut();

    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuWillSlideOut() override;
    void menuDidSlideOut() override;
    void viewDidLayout() override;

    PZVornMenuButton& rowForTag(int tag) const { return *rows_.at(std::size_t(tag)); }
    platform::ui::TextField& infoText() const { return *infoText_; }
    platform::ui::TextField& customText() const { return *customText_; }
    PZKeystrokeCaptureFieldView& customTextButton() const { return *customTextButton_; }
    platform::ui::StackView& stackView() const { return *stackView_; }
    double customViewHeight() const { return customViewHeight_; }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    struct Forwarder;
    const char* actionKey() const;
    const char* keystrokeKey() const;
    const char* modifiersKey() const;

    int holdType_;
    double customViewHeight_ = 0;
    bool recordedThisTurn_ = false;
    std::shared_ptr<Forwarder> forwarder_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, infoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, infoText_, customText_;
    std::array<std::shared_ptr<PZVornMenuButton>, 7> rows_;
    std::shared_ptr<PZKeystrokeCaptureFieldView> customTextButton_;
};
