/*
 * Builds a table row's view tree once, in the constructor, then adds or drops the optional parts
 * (accessory, backgrounds, delete control, confirmation button) as its state changes. Setters only
 * record state and attach or detach views; layoutSubviews works out the frames from whichever
 * parts exist at that moment. Selection and editing changes force that layout at once, while the
 * other setters leave it for the next pass. Taps on the two editing buttons leave the cell through
 * stored callbacks, so the cell itself knows nothing of the table or its data.
 */
#include "ui_table_view_cell.h"

#include <algorithm>

#include "ui_graphics.h"

namespace ui
{

namespace
{

const Color kSelectedBlue = Color::rgba(0.02, 0.45, 0.93);
const Color kSelectedGray = Color::rgba(0.75, 0.75, 0.75);
const Color kDeleteRed = Color::rgba(0.86, 0.16, 0.16);
constexpr double kMargin = 10;

// The static local is built on first use, so cells made during start-up don't depend on the
// initialization order of globals. The constructor reads it once, hence a later change leaves
// existing cells alone.
Color &appearanceBackground()
{
    static Color color = Color::whiteColor();
    return color;
}

ViewPtr filledView(const Color &color)
{
    auto view = std::make_shared<View>();
    view->setBackgroundColor(color);
    return view;
}

} // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), reuse_identifier_(std::move(reuseIdentifier)), style_(style),
      content_(std::make_shared<View>()), text_label_(std::make_shared<Label>()),
      image_view_(std::make_shared<ImageView>())
{
    setBackgroundColor(appearanceBackground());
    addSubview(content_);
    content_->addSubview(image_view_);
    content_->addSubview(text_label_);
    text_label_->setFont(Font::boldSystemFont(style == TableViewCellStyle::Default ? 20 : 17));
    text_label_->setHighlightedTextColor(Color::whiteColor());
    // detail_label_ stays null in the Default style; code that touches it must test the pointer or
    // the style first.
    if (style != TableViewCellStyle::Default) {
        detail_label_ = std::make_shared<Label>();
        detail_label_->setFont(Font::systemFont(style == TableViewCellStyle::Subtitle ? 14 : 17));
        detail_label_->setTextColor(
            style == TableViewCellStyle::Value1 ? Color::rgba(0.22, 0.33, 0.53) : Color::gray());
        detail_label_->setHighlightedTextColor(Color::whiteColor());
        content_->addSubview(detail_label_);
    }
}

void TableViewCell::setAppearanceBackgroundColor(const Color &color)
{
    appearanceBackground() = color;
}

Color TableViewCell::appearanceBackgroundColor()
{
    return appearanceBackground();
}

// The old glyph is always discarded and a new one made, so repeated calls never stack labels.
// DetailDisclosureButton shares the chevron with DisclosureIndicator and differs only in its blue
// colour.
void TableViewCell::setAccessoryType(TableViewCellAccessory type)
{
    accessory_type_ = type;
    if (accessory_glyph_) {
        accessory_glyph_->removeFromSuperview();
        accessory_glyph_.reset();
    }
    if (type != TableViewCellAccessory::None) {
        accessory_glyph_ = std::make_shared<Label>();
        accessory_glyph_->setText(type == TableViewCellAccessory::Checkmark ? "✓" : "›");
        accessory_glyph_->setTextColor(
            type == TableViewCellAccessory::DisclosureIndicator ? Color::gray() : kSelectedBlue);
        accessory_glyph_->setFont(Font::boldSystemFont(20));
        accessory_glyph_->setTextAlignment(TextAlignment::Center);
        addSubview(accessory_glyph_);
    }
    setNeedsLayout();
}

void TableViewCell::setAccessoryView(ViewPtr view)
{
    if (accessory_view_)
        accessory_view_->removeFromSuperview();
    accessory_view_ = std::move(view);
    if (accessory_view_)
        addSubview(accessory_view_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(ViewPtr view)
{
    if (background_view_)
        background_view_->removeFromSuperview();
    background_view_ = std::move(view);
    // Index 0 puts it beneath everything, including the selected look, which goes in directly
    // below the content.
    if (background_view_)
        insertSubview(background_view_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(ViewPtr view)
{
    if (selected_background_)
        selected_background_->removeFromSuperview();
    selected_background_ = std::move(view);
    // Attaches the new view straight away if the cell is on. Passing null while it is on brings
    // back the standard look.
    updateSelectedLook();
}

void TableViewCell::setSelected(bool selected, bool)
{
    selected_ = selected;
    updateSelectedLook();
}

void TableViewCell::setHighlighted(bool highlighted, bool)
{
    highlighted_ = highlighted;
    updateSelectedLook();
}

void TableViewCell::updateSelectedLook()
{
    // Either flag is enough: when a touch ends and highlighted_ clears, a cell that is also
    // selected keeps its look.
    bool on = (selected_ || highlighted_) && selection_style_ != TableViewCellSelectionStyle::None;
    ViewPtr look = selected_background_;
    if (!look && on) {
        // The standard look, made when first needed.
        look = filledView(selection_style_ == TableViewCellSelectionStyle::Gray ? kSelectedGray
                                                                                : kSelectedBlue);
        selected_background_ = look;
    }
    // Still null only when the cell is off and holds no look, so there is nothing to detach.
    if (!look)
        return;
    // The superview tells whether the look is already in place, which makes repeated calls with
    // the same state harmless to the view order.
    if (on && !look->superview())
        insertSubviewBelow(look, content_.get());
    else if (!on && look->superview())
        look->removeFromSuperview();
    text_label_->setHighlighted(on);
    if (detail_label_)
        detail_label_->setHighlighted(on);
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::setSeparatorColor(const Color &color)
{
    separator_ = color;
    setNeedsDisplay();
}

void TableViewCell::setEditing(bool editing, TableViewCellEditingStyle style, bool)
{
    // Insert and None get no control, though editing_ is still set for them.
    bool deletable = editing && style == TableViewCellEditingStyle::Delete;
    editing_ = editing;
    if (deletable && !delete_control_) {
        delete_control_ = std::make_shared<Button>(ButtonType::Custom);
        delete_control_->setBackgroundColor(kDeleteRed);
        delete_control_->setTitle("−");
        // The handler captures a plain this because the cell owns the button; a shared pointer
        // would form a cycle. It reads on_delete_control_ at tap time, so the callback may be set
        // before or after the control appears.
        delete_control_->addHandler(
            [this](Control &) {
                if (on_delete_control_)
                    on_delete_control_();
            },
            ControlEventTouchUpInside);
        addSubview(delete_control_);
    } else if (!deletable && delete_control_) {
        delete_control_->removeFromSuperview();
        delete_control_.reset();
    }
    if (!editing)
        hideDeleteConfirmation();
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::showDeleteConfirmation(const std::string &title, std::function<void()> commit)
{
    // Clears any earlier button and its commit, so at most one confirmation exists.
    hideDeleteConfirmation();
    on_confirm_ = std::move(commit);
    confirm_ = std::make_shared<Button>(ButtonType::Custom);
    confirm_->setBackgroundColor(kDeleteRed);
    confirm_->setTitle(title);
    confirm_->setTitleColor(Color::whiteColor());
    confirm_->addHandler(
        [this](Control &) {
            // The commit may reload the table and retire this cell.
            auto commit = std::move(on_confirm_);
            // Hiding nulls on_confirm_, so the commit must already have been moved to the local.
            // It runs last, with no use of the cell after it.
            hideDeleteConfirmation();
            if (commit)
                commit();
        },
        ControlEventTouchUpInside);
    addSubview(confirm_);
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation()
{
    if (!confirm_)
        return;
    confirm_->removeFromSuperview();
    confirm_.reset();
    on_confirm_ = nullptr;
    setNeedsLayout();
}

// Resets only selection, highlight and confirmation. Texts, image, accessory and callbacks
// survive, so whoever refills the cell must set each of them again.
void TableViewCell::prepareForReuse()
{
    setSelected(false);
    setHighlighted(false);
    hideDeleteConfirmation();
}

// Takes space from both edges and gives the content what remains. A 320 by 44 cell with a delete
// control and a chevron has left = 38 and right = 320 - 20 - 10 = 290, so the content is 252 wide.
void TableViewCell::layoutSubviews()
{
    Rect b = bounds();
    double left = 0, right = b.width();
    if (background_view_)
        background_view_->setFrame(b);
    if (selected_background_)
        selected_background_->setFrame(b);
    if (delete_control_) {
        delete_control_->setFrame({8, (b.height() - 24) / 2, 24, 24});
        left = kEditingControlWidth;
    }
    // The confirmation button takes precedence over the accessory. A title 50 wide gives w = 66,
    // placing the button from 246 to 312, 8 short of the edge.
    if (confirm_) {
        double w = std::max(64.0, confirm_->sizeThatFits({}).width + 16);
        right -= w + 8;
        confirm_->setFrame({right, (b.height() - 30) / 2, w, 30});
    } else if (ViewPtr accessory = accessory_view_ ? accessory_view_ : accessory_glyph_) {
        Size s =
            accessory_view_ ? accessory_view_->frame().size : Size{kAccessoryWidth, b.height()};
        right -= s.width + kMargin;
        accessory->setFrame({right, (b.height() - s.height) / 2, s.width, s.height});
    }
    content_->setFrame({left, 0, std::max(0.0, right - left), b.height()});

    Rect c = content_->bounds();
    double x = kMargin;
    if (image_view_->image()) {
        Size s = image_view_->image()->size();
        // The frame is a square of the image's longer edge, capped at the row height: 57 by 57 in
        // a 44 high row gives 44, and the labels then start at 54.
        double side = std::min(c.height(), std::max(s.width, s.height));
        image_view_->setFrame({0, (c.height() - side) / 2, side, side});
        x = side + kMargin;
    } else {
        image_view_->setFrame({});
    }
    double w = std::max(0.0, c.width() - x - kMargin);
    switch (style_) {
    case TableViewCellStyle::Default:
        text_label_->setFrame({x, 0, w, c.height()});
        break;
    // The constructor made detail_label_ for every style but Default, and style_ has no setter, so
    // it can be used unchecked here and below.
    case TableViewCellStyle::Value1:
    case TableViewCellStyle::Value2:
        text_label_->setFrame({x, 0, w / 2, c.height()});
        detail_label_->setFrame({x + w / 2, 0, w / 2, c.height()});
        detail_label_->setTextAlignment(style_ == TableViewCellStyle::Value1 ? TextAlignment::Right
                                                                             : TextAlignment::Left);
        break;
    // At height 44 the detail label ends at 24.2 + 17.6 = 41.8, above the separator, which starts
    // at 43.
    case TableViewCellStyle::Subtitle:
        text_label_->setFrame({x, 2, w, c.height() * 0.55});
        detail_label_->setFrame({x, c.height() * 0.55, w, c.height() * 0.4});
        break;
    }
}

// Paints only the separator, inside the bottom unit of the bounds, and always at full width
// whatever rect was asked for.
void TableViewCell::draw(GraphicsContext &context, const Rect &)
{
    Rect b = bounds();
    context.setFillColor(separator_);
    context.fillRect({0, b.height() - 1, b.width(), 1});
}

} // namespace ui
