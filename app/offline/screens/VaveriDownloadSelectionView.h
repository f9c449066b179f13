// The download version choice for a finished offline video: a panel that
// slides up from the bottom of the main screen with a column of two-line
// buttons ("高清", "标清" for the service's transcodes when the record has
// their URLs, and always "原始文件"), each with its size below its name. A
// choice hands that version's download URL to the delegate; the panel
// stays until the caller closes it or its cancel button hides it. Main
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NBTaskRecords.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view.h"

class VaveriDownloadSelectionViewDelegate
{
  public:
    virtual ~VaveriDownloadSelectionViewDelegate() = default;
    virtual void selectionViewDidSelected(const std::string &url) = 0;
};

// One two-line button: the tappable name over its size, blue while touched.
class NBSubtitleButton : public ui::View
{
  public:
    explicit NBSubtitleButton(const ui::Rect &frame = {}) : ui::View(frame) {}
    const char *className() const override { return "NBSubtitleButton"; }
    void awakeFromBuilder() override;
    void touchDown();
    void touchUp();

    std::weak_ptr<ui::Button> mainButton;
    std::weak_ptr<ui::Label> subtitleLabel;
    ui::ImageViewPtr backImage;

    static const ui::Color kTouchedColor;
    static const ui::Color kSubtitleColor;
};

class VaveriDownloadSelectionView : public ui::View
{
  public:
    explicit VaveriDownloadSelectionView(const ui::Rect &frame = {}) : ui::View(frame) {}
    const char *className() const override { return "VaveriDownloadSelectionView"; }
    void awakeFromBuilder() override;

    // Builds the buttons of downloadingCellData and sizes the panel.
    void redrawSelectionView();
    void selectAction(ui::Button &sender);
    void cancelAction();

    std::weak_ptr<VaveriDownloadSelectionViewDelegate> delegate;
    ui::ViewPtr contentView;
    std::weak_ptr<ui::View> selectView;
    std::weak_ptr<ui::ImageView> backImageView;
    ui::ButtonPtr cancelButton;
    std::weak_ptr<NBVaveriCellData> downloadingCellData;
    uint32_t uIndex = 0;
    bool bInBT = false;
    std::vector<std::shared_ptr<NBSubtitleButton>> arButtons;

    // Fixed height around the buttons: above them and below them.
    static constexpr double kTopSpace = 55;
    static constexpr double kBottomSpace = 28;
};

// Registers the layouts "VaveriDownloadSelectionView" and "NBSubtitleButton".
void registerSelectionViewLayouts();
