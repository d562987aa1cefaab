#pragma once

#include <memory>
#include <string>

#include "UI/PZMenuViews.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornPhoneButton.h"
#include "UI/PZVornSlider.h"
#include "platform/core/Observable.h"
#include "platform/ui/Controls.h"

// What the three pointer-effect sub-pages share: the rows (header, preview, contrast or colour, size,
// cursor control, freeze, info), the cursor and freeze switches with their pictures, the info text,
// and the slider stores, made once per drag. Rows a page lacks stay null and are skipped.
class PZUserMenuSubBaseMenuController : public PZUserMenuBaseViewController {
  public:
    enum class SecondRow { Contrast, Color };
    ~PZUserMenuSubBaseMenuController() override;

    // Slider actions: each step of a drag lands here; the store waits for the next turn of the run
    // loop after the last step, which during a drag is after the release.
    virtual void onSizeSliderChanged();
    virtual void onColorSliderChanged();
    virtual void onContrastSliderChanged();
    virtual void sizeSliderEnded() {}
    virtual void colorSliderEnded() {}
    virtual void contrastSliderEnded() {}
    virtual void onCursorChange();
    virtual void onFreezeEffectsChange();

    void cursorControlChangedForKey(const std::string& key);
    void freezeEffectChangedForKey(const std::string& key);
    void updateCursorControl();
    void updateFreezeEffect();
    void updateInfoText();

    unsigned sizeSliderValue() const { return sizeSliderValue_; }
    // The size slider shows this value.
    void setSizeSliderValue(unsigned value);

    PZMenuColorView* headerView() const { return headerView_.get(); }
    platform::ui::TextField* headerText() const { return headerText_.get(); }
    PZMenuColorView* pictView() const { return pictView_.get(); }
    PZVornSlider* contrastSlider() const { return contrastSlider_.get(); }
    platform::ui::ImageView* contrastSliderPictView() const { return contrastSliderPictView_.get(); }
    PZColorSlider* colorSlider() const { return colorSlider_.get(); }
    platform::ui::ImageView* colorSliderPictView() const { return colorSliderPictView_.get(); }
    PZVornSlider* sizeSliderControl() const { return sizeSliderControl_.get(); }
    platform::ui::ImageView* sizePictView() const { return sizePictView_.get(); }
    PZVornPhoneButton* cursorControlButton() const { return cursorControlButton_.get(); }
    platform::ui::TextField* cursorControlText() const { return cursorControlText_.get(); }
    platform::ui::ImageView* cursorControlPictView() const { return cursorControlPictView_.get(); }
    PZVornPhoneButton* freezeEffectButton() const { return freezeEffectButton_.get(); }
    platform::ui::TextField* freezeEffectText() const { return freezeEffectText_.get(); }
    platform::ui::ImageView* freezeEffectPictView() const { return freezeEffectPictView_.get(); }
    platform::ui::TextField* infoText() const { return infoText_.get(); }
    platform::ui::StackView* stackView() const { return stackView_.get(); }

  protected:
    PZUserMenuSubBaseMenuController(std::string nibName, int level,
                                    const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    // The rows, built in code: the preview (made by the page) and the page's second row.
    std::shared_ptr<platform::ui::View> buildRows(const std::shared_ptr<platform::ui::View>& preview,
                                                  SecondRow second);
    void awakeFromNib() override;
    void viewDidLayout() override;

    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, pictView_, contrastView_, colorView_, sizeView_, cursorControlView_,
        freezeEffectView_, infoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, cursorControlText_, freezeEffectText_, infoText_;
    std::shared_ptr<platform::ui::ImageView> contrastSliderPictView_, colorSliderPictView_, sizePictView_,
        cursorControlPictView_, freezeEffectPictView_;
    std::shared_ptr<PZVornSlider> contrastSlider_, sizeSliderControl_;
    std::shared_ptr<PZColorSlider> colorSlider_;
    std::shared_ptr<PZVornPhoneButton> cursorControlButton_, freezeEffectButton_;

  private:
    void scheduleEnded(const char* selector, void (PZUserMenuSubBaseMenuController::*ended)());
    void refreshInfoRow();
    unsigned sizeSliderValue_ = 0;
};
