/*
 * Lays out text labels from left to right in two ways. The group grows its own frame by each label
 * added, while the bar is a scroll view that holds disabled buttons styled from the framework's
 * configuration and widens its content instead. In both, a new label's place follows from the
 * widths already there, so labels are only appended at the right end.
 */
#include "QZLabelBar.h"

#include "QZFramework.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"

void QZLabelGroup::addLabel(const ui::LabelPtr &label, double maxWidth)
{
    // The width is fitted first, because it decides how far the group grows. A group 50 wide given
    // a label of 30 puts it at x = 50 and becomes 80 wide.
    qz_adjustsWidthToFitText(*label, maxWidth);
    const ui::Rect f = frame();
    const double w = label->frame().width();
    label->setFrame({f.width(), 0, w, f.height()});
    setFrame({f.origin.x, f.origin.y, f.width() + w, f.height()});
    addSubview(label);
}

ui::LabelPtr QZLabelGroup::addText(const std::string &text, const ui::Font &font,
                                   const ui::Color &color)
{
    auto label = std::make_shared<ui::Label>();
    label->setBackgroundColor(ui::Color::clear());
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    // Added last, since fitting needs the text and font already set.
    addLabel(label);
    return label;
}

QZLabelBar::QZLabelBar(const ui::Rect &frame) : ui::ScrollView(frame)
{
    setAlwaysBounceHorizontal(true);
    setShowsHorizontalScrollIndicator(false);
}

ui::ButtonPtr QZLabelBar::createLabelBtn(const std::string &text)
{
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    const _tagSQZValueConfig vc = skin.QZVC();
    const ui::Font font = ui::Font::systemFont(12);
    const QZEdgeInsetsF &in = vc.sLabelBtnInsets;
    const ui::Size size{ui::measureText(text, font).width + in.left, vc.fLabelBtnHeight};
    auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                               ui::Rect(0, 0, size.width, size.height));
    // Picture and text colour are optional; without them, or when the named image cannot be
    // loaded, the button keeps its defaults.
    if (skin.imgLabelBtnBK)
        if (ui::ImagePtr picture = ui::Image::named(*skin.imgLabelBtnBK))
            button->setBackgroundImage(qz_stretchToImageWithCapInsets(
                *picture, {in.top, in.left, in.bottom, in.right}, size));
    button->titleLabel()->setFont(font);
    button->setTitle(text);
    if (skin.clrLabelBarText)
        button->setTitleColor(*skin.clrLabelBarText);
    // The button only displays its text and takes no taps.
    button->setEnabled(false);
    return button;
}

void QZLabelBar::addLabel(const std::string &text)
{
    double x = 0;
    // Each earlier label counts its width plus a gap of 4: after labels of 40 and 30 the next
    // starts at 78. The content then ends at the new label, with no gap behind it.
    for (const auto &label : labelArray_)
        x += label->frame().width() + 4;
    ui::ButtonPtr button = createLabelBtn(text);
    const ui::Rect f = button->frame();
    button->setFrame({x, f.minY(), f.width(), f.height()});
    labelArray_.push_back(button);
    addSubview(button);
    setContentSize({x + f.width(), f.height()});
}

void QZLabelBar::clearLabels()
{
    while (!labelArray_.empty()) {
        // Taken out of the view before its entry is dropped; with the array empty, the next label
        // starts at 0 again.
        labelArray_.back()->removeFromSuperview();
        labelArray_.pop_back();
    }
}
