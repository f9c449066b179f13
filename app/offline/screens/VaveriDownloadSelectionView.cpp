/*
 * Offers the versions in which one offline record can be downloaded and reports the chosen URL to
 * a delegate. The layout builders create the panel and its two-line buttons, and awakeFromBuilder
 * then adds images or touch handlers. downloadingCellData must be set before redrawSelectionView,
 * which makes a button per version, stacks them and fits the panel to their height. A tap comes
 * back through selectAction, which tells the versions apart by button title. The record is held
 * weakly, so both steps do nothing once it is gone.
 */
#include "VaveriDownloadSelectionView.h"

#include "NBExtensions.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "VaveriScreenKit.h"
#include "ui_builder.h"

namespace
{

constexpr double kPanelWidth = 420;
constexpr double kButtonWidth = 360;
// These texts are both the visible titles and the keys that selectAction compares, so a title must
// be changed here and nowhere else.
const char *const kHigh = "高清";
const char *const kNormal = "标清";
const char *const kOriginal = "原始文件";

ui::LayoutBuilders::Objects buildSelectionView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<VaveriDownloadSelectionView>(ui::Rect(0, 0, kPanelWidth, 200));
    view->setBackgroundColor(ui::Color::clear());
    auto content = std::make_shared<ui::View>(ui::Rect(0, 0, kPanelWidth, 200));
    auto back = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kPanelWidth, 200));
    auto title = std::make_shared<ui::Label>(ui::Rect(20, 14, kPanelWidth - 140, 28));
    title->setText("选择下载版本");
    title->setFont(ui::Font::boldSystemFont(17));
    title->setTextColor(ui::Color::white(0.92));
    title->setBackgroundColor(ui::Color::clear());
    auto cancel = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                               ui::Rect(kPanelWidth - 100, 12, 80, 32));
    cancel->setTitle("取消");
    cancel->setTitleColor(ui::Color::white(0.25));
    // The column starts with no height; redrawSelectionView sets it once the buttons are stacked.
    auto select = std::make_shared<ui::View>(
        ui::Rect((kPanelWidth - kButtonWidth) / 2, VaveriDownloadSelectionView::kTopSpace,
                 kButtonWidth, 0));
    // The order is the stacking order: the background goes in first so that it lies beneath the
    // rest.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{back, title, cancel, select})
        content->addSubview(v);
    view->addSubview(content);
    view->contentView = content;
    view->backImageView = back;
    view->cancelButton = cancel;
    view->selectView = select;
    // The view holds the button and so its handler; a strong capture would form a cycle and the
    // panel would never be freed.
    std::weak_ptr<VaveriDownloadSelectionView> weak = view;
    cancel->addHandler(
        [weak](ui::Control &) {
            if (auto v = weak.lock())
                v->cancelAction();
        },
        ui::ControlEventTouchUpInside);
    return {view};
}

ui::LayoutBuilders::Objects buildSubtitleButton(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<NBSubtitleButton>(ui::Rect(0, 0, kButtonWidth, 60));
    auto back = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kButtonWidth, 60));
    // The background and the main button must follow the frame, because redrawSelectionView
    // replaces the height of 60 with that of the background image.
    back->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto main = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(0, 0, kButtonWidth, 60));
    main->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    main->setTitleColor(ui::Color::white(0.2));
    // The name sits above the size line.
    main->setTitleEdgeInsets({-14, 0, 14, 0});
    auto subtitle = std::make_shared<ui::Label>(ui::Rect(0, 32, kButtonWidth, 18));
    subtitle->setTextAlignment(ui::TextAlignment::Center);
    subtitle->setFont(ui::Font::systemFont(12));
    subtitle->setBackgroundColor(ui::Color::clear());
    // The label lies above the main button, so it has to let touches through or taps on the size
    // line would be lost.
    subtitle->setUserInteractionEnabled(false);
    subtitle->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    view->addSubview(back);
    // The view's mainButton and subtitleLabel are weak links, so being subviews is what keeps
    // these two alive after the builder returns.
    view->addSubview(main);
    view->addSubview(subtitle);
    view->backImage = back;
    view->mainButton = main;
    view->subtitleLabel = subtitle;
    return {view};
}

} // namespace

const ui::Color NBSubtitleButton::kTouchedColor = ui::Color::rgba(31 / 255.0, 146 / 255.0, 235 / 255.0);
const ui::Color NBSubtitleButton::kSubtitleColor =
    ui::Color::rgba(193 / 255.0, 193 / 255.0, 193 / 255.0);

void NBSubtitleButton::awakeFromBuilder()
{
    auto main = mainButton.lock();
    if (!main)
        return;
    std::weak_ptr<NBSubtitleButton> weak = std::static_pointer_cast<NBSubtitleButton>(shared());
    main->addHandler(
        [weak](ui::Control &) {
            if (auto b = weak.lock())
                b->touchDown();
        },
        ui::ControlEventTouchDown);
    // Each way a touch can end restores the resting look; without the outside and cancel events
    // the button would stay highlighted after a finger slid off.
    main->addHandler(
        [weak](ui::Control &) {
            if (auto b = weak.lock())
                b->touchUp();
        },
        ui::ControlEventTouchUpInside | ui::ControlEventTouchUpOutside |
            ui::ControlEventTouchCancel);
    // Sets the resting colours through the same routine that ends a touch, so the two cannot drift
    // apart.
    touchUp();
}

void NBSubtitleButton::touchDown()
{
    if (auto main = mainButton.lock())
        main->setBackgroundColor(kTouchedColor);
    if (auto label = subtitleLabel.lock())
        label->setTextColor(ui::Color::whiteColor());
}

void NBSubtitleButton::touchUp()
{
    if (auto main = mainButton.lock())
        main->setBackgroundColor(ui::Color::clear());
    if (auto label = subtitleLabel.lock())
        label->setTextColor(kSubtitleColor);
}

void VaveriDownloadSelectionView::awakeFromBuilder()
{
    // Gives the panel a background before any buttons exist; redrawSelectionView sets the image
    // again at the final height.
    if (auto back = backImageView.lock())
        back->setImage(VaveriScreenKit::stretched(ui::Image::named("setting_background.png"), 25));
    if (cancelButton)
        cancelButton->setBackgroundImage(
            VaveriScreenKit::stretched(qz_imageNamed("common_btn.png"), 10));
}

void VaveriDownloadSelectionView::redrawSelectionView()
{
    auto record = downloadingCellData.lock();
    auto column = selectView.lock();
    if (!record || !column)
        return;
    // One call adds at most three buttons: high, normal and original.
    arButtons.reserve(3);
    std::weak_ptr<VaveriDownloadSelectionView> weak =
        std::static_pointer_cast<VaveriDownloadSelectionView>(shared());
    // The lambda may capture by reference because it is used only within this call. The tap
    // handler inside it lives on with the button, so it copies the weak pointer instead. A button
    // that cannot be built is left out.
    auto add = [&](const char *title, uint64_t size) {
        auto button = std::dynamic_pointer_cast<NBSubtitleButton>(
            UIViewX::viewWithNib("NBSubtitleButton", shared()));
        auto main = button ? button->mainButton.lock() : nullptr;
        if (!main)
            return;
        main->setTitle(title);
        if (auto label = button->subtitleLabel.lock())
            label->setText(NBString::nb_stringWithFileSize(size));
        main->addHandler(
            [weak](ui::Control &sender) {
                if (auto v = weak.lock())
                    v->selectAction(static_cast<ui::Button &>(sender));
            },
            ui::ControlEventTouchUpInside);
        arButtons.push_back(button);
    };
    // The high and normal versions appear only when the record has a URL for them, while the
    // original is added without a check. The order of these calls is the order from top to bottom.
    if (!NBString::nullForString(record->strHighURLForDownload))
        add(kHigh, record->ullHighSize);
    if (!NBString::nullForString(record->strNormalURLForDownload))
        add(kNormal, record->ullNormalSize);
    add(kOriginal, record->ullTaskSize);

    double h = 0;
    for (size_t i = 0; i < arButtons.size(); i++) {
        // The test for a single button has to come first, since i == 0 holds there too. Two
        // buttons get the up and down images; three get up, middle and down.
        const char *name = arButtons.size() == 1    ? "setting_single_btn.png"
                           : i == 0                 ? "setting_up_btn.png"
                           : i + 1 == arButtons.size() ? "setting_down_btn.png"
                                                    : "setting_middle_btn.png";
        auto image = ui::Image::named(name);
        // The image decides the row height, so a missing image gives a row of height 0.
        const double height = image ? image->size().height : 0;
        auto &button = arButtons[i];
        button->backImage->setImage(image);
        // Each button starts where the one before ended: with three images 50 high, the tops are
        // 0, 50 and 100, and h ends at 150.
        button->setFrame({0, h, column->bounds().width(), height});
        column->addSubview(button);
        h += height;
    }
    UIViewX::setHeight(*column, h);
    const double panel = h + kTopSpace + kBottomSpace;
    if (contentView)
        UIViewX::setHeight(*contentView, panel);
    if (auto back = backImageView.lock()) {
        UIViewX::setHeight(*back, panel);
        back->setImage(VaveriScreenKit::stretched(ui::Image::named("setting_background.png"), 20));
    }
    // The content view, the background and this view all take the same height, so whoever places
    // the panel sees its full size.
    UIViewX::setHeight(*this, panel);
}

void VaveriDownloadSelectionView::selectAction(ui::Button &sender)
{
    auto record = downloadingCellData.lock();
    if (!record)
        return;
    // The title is the one that add() set for the normal state. Anything other than the high or
    // normal title, an empty one included, selects the original file.
    const std::string title = sender.titleForState(ui::ControlStateNormal).value_or("");
    NBText url = title == kHigh     ? record->strHighURLForDownload
                 : title == kNormal ? record->strNormalURLForDownload
                                    : record->strURL;
    // A missing URL reaches the delegate as an empty string, so the delegate has to be ready for
    // one. The panel is not hidden here.
    if (auto d = delegate.lock())
        d->selectionViewDidSelected(url.value_or(""));
}

void VaveriDownloadSelectionView::cancelAction()
{
    // The root controller hides the panel; the delegate is not told that nothing was chosen.
    if (auto root = VaveriScreenKit::rootVC())
        root->hideViewFromBottom();
}

void registerSelectionViewLayouts()
{
    ui::LayoutBuilders::registerBuilder("VaveriDownloadSelectionView", buildSelectionView);
    // This name must match the one redrawSelectionView passes to viewWithNib, which is how the
    // version buttons are made.
    ui::LayoutBuilders::registerBuilder("NBSubtitleButton", buildSubtitleButton);
}
