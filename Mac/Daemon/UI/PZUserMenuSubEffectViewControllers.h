#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/PZUserMenuPreviewViews.h"
#include "UI/PZUserMenuSubBaseMenuController.h"

// The settings of one pointer effect of the current remote (highlight, magnifier, laser): they load
// when the page slides in and are written back as they change; while the page shows, the remote's
// top button runs this effect so it can be tried on the screen.
class PZUserMenuSubEffectViewController : public PZUserMenuSubBaseMenuController {
  public:
    // What tells the three pages apart.
    struct Traits {
        const char* nibName;
        const char* analyticsName;
        const char* header;
        const char* pane;
        const char* heightKey;
        SecondRow secondRow;
        std::int64_t sizeMinimum, sizeMaximum;
        const char* sizeKey;
        bool sizeIsFloatingPoint;
        const char* colorKey;
        const char* positionKey;
        const char* cursorKey;
        const char* freezeKey;
        unsigned temporarySelection;
        const char* toolTips[4];  // second-row picture, size picture, size slider, second-row slider
    };
    // The preview is the slider value times this.
    static constexpr float scaleMultiplyFactor = 1.4f;

    std::string analyticsName() const override { return traits_.analyticsName; }
    const Traits& traits() const { return traits_; }
    // The page's own height (its stack of rows).
    double subViewHeight() const { return subViewHeight_; }

    void onSizeSliderChanged() override;
    void sizeSliderEnded() override;
    void onCursorChange() override;
    void onFreezeEffectsChange() override;

    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuWillSlideOut() override;
    void menuDidSlideOut() override;

  protected:
    PZUserMenuSubEffectViewController(const Traits& traits, int level,
                                      const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;
    void viewDidLayout() override;

    virtual std::shared_ptr<platform::ui::View> makePreview() = 0;
    virtual void setPreviewDiameter(float diameter) = 0;
    // Loads the second row and the preview's colour or contrast from the settings.
    virtual void loadSecondRow(const platform::ObservableDictionary* settings) = 0;
    void loadSizeRow(const platform::ObservableDictionary* settings);
    void loadSwitches(const platform::ObservableDictionary* settings);
    static std::optional<platform::Color> storedColor(const platform::ObservableDictionary* settings, const char* key);
    // Stores a colour and the slider position that shows it.
    void storeColor(const platform::Color& color, std::int64_t position);

  private:
    void postTemporarySelection(unsigned selection);
    const Traits& traits_;
    double subViewHeight_ = 0;
};

class PZUserMenuSubHighlightViewController : public PZUserMenuSubEffectViewController {
  public:
    PZUserMenuSubHighlightViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    PZUserMenuHighlightVignetteView& vignetteView() const { return *vignetteView_; }
    // The highlight's fixed grey at the contrast's strength.
    static platform::Color highlightColor(double contrastPercent);

    void onContrastSliderChanged() override;
    void contrastSliderEnded() override;
    void onFreezeEffectsChange() override;
    void menuWillSlideIn() override;

  protected:
    std::shared_ptr<platform::ui::View> makePreview() override;
    void setPreviewDiameter(float diameter) override;
    void loadSecondRow(const platform::ObservableDictionary* settings) override;

  private:
    std::shared_ptr<PZUserMenuHighlightVignetteView> vignetteView_;
};

// The magnifier and laser pages: a colour row whose knob picks the preview's ring or glow colour.
class PZUserMenuSubColorEffectViewController : public PZUserMenuSubEffectViewController {
  public:
    void onColorSliderChanged() override;
    void colorSliderEnded() override;

  protected:
    using PZUserMenuSubEffectViewController::PZUserMenuSubEffectViewController;
    void awakeFromNib() override;
    void loadSecondRow(const platform::ObservableDictionary* settings) override;
    virtual void setPreviewColor(std::optional<platform::Color> color) = 0;
};

class PZUserMenuSubMagnifyViewController : public PZUserMenuSubColorEffectViewController {
  public:
    PZUserMenuSubMagnifyViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    PZUserMenuHighlightMagView& magView() const { return *magView_; }

  protected:
    std::shared_ptr<platform::ui::View> makePreview() override;
    void setPreviewDiameter(float diameter) override;
    void setPreviewColor(std::optional<platform::Color> color) override;
    void viewDidLayout() override;

  private:
    std::shared_ptr<PZUserMenuHighlightMagView> magView_;
};

class PZUserMenuSubCircleViewController : public PZUserMenuSubColorEffectViewController {
  public:
    PZUserMenuSubCircleViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    PZUserMenuHighlightCircleView& circleView() const { return *circleView_; }

  protected:
    std::shared_ptr<platform::ui::View> makePreview() override;
    void setPreviewDiameter(float diameter) override;
    void setPreviewColor(std::optional<platform::Color> color) override;

  private:
    std::shared_ptr<PZUserMenuHighlightCircleView> circleView_;
};
