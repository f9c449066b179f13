/*
 * Keeps a button's looks in maps keyed by control state bits and turns them into a label, an image
 * view and a painted background. Setters store one entry and call update(), which marks drawing
 * and layout stale and pushes the current values into whichever subviews exist. The subviews are
 * made lazily, by layoutSubviews() or their accessors, so the maps remain the source of truth.
 * Layout goes from bounds to content rectangle to an aligned image and title pair.
 */
#include "ui_button.h"

#include <algorithm>

#include "ui_graphics.h"

namespace ui
{

Button::Button(ButtonType type, const Rect &frame) : Control(frame), type_(type)
{
    // The normal entry is written here and never erased, so a colour lookup finds at least this
    // one.
    title_colors_[ControlStateNormal] =
        type == ButtonType::RoundedRect ? Color::rgba(0.2, 0.31, 0.52) : Color::whiteColor();
    if (type == ButtonType::RoundedRect)
        title_colors_[ControlStateHighlighted] = Color::whiteColor();
}

// Tries the exact state bits, then the highlighted entry if that bit is set, then the normal one;
// null when none exists. Highlighted and selected together are 1 | 4 = 5, so the keys tried are 5,
// 1, 0; selected alone tries 4, 0. An entry holding an empty title or a null image counts as found
// and stops the fallback.
template <typename T> const T *Button::lookup(const std::map<unsigned, T> &map, unsigned state)
{
    auto it = map.find(state);
    if (it == map.end() && (state & ControlStateHighlighted))
        it = map.find(ControlStateHighlighted); // highlighted while selected
    if (it == map.end())
        it = map.find(ControlStateNormal);
    return it == map.end() ? nullptr : &it->second;
}

void Button::setTitle(const std::string &title, unsigned state)
{
    // An empty title is stored like any other, so it blanks that state instead of falling back to
    // the normal title.
    titles_[state] = title;
    update();
}

void Button::setTitleColor(const Color &color, unsigned state)
{
    title_colors_[state] = color;
    update();
}

void Button::setTitleShadowColor(const Color &color, unsigned state)
{
    shadow_colors_[state] = color;
    update();
}

void Button::setImage(ImagePtr image, unsigned state)
{
    images_[state] = std::move(image);
    update();
}

void Button::setBackgroundImage(ImagePtr image, unsigned state)
{
    backgrounds_[state] = std::move(image);
    update();
}

std::optional<std::string> Button::titleForState(unsigned state) const
{
    auto it = titles_.find(state);
    return it == titles_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

ImagePtr Button::imageForState(unsigned state) const
{
    auto it = images_.find(state);
    return it == images_.end() ? nullptr : it->second;
}

ImagePtr Button::backgroundImageForState(unsigned state) const
{
    auto it = backgrounds_.find(state);
    return it == backgrounds_.end() ? nullptr : it->second;
}

std::string Button::currentTitle() const
{
    const std::string *t = lookup(titles_, state());
    return t ? *t : "";
}

Color Button::currentTitleColor() const
{
    const Color *c = lookup(title_colors_, state());
    return c ? *c : Color::whiteColor();
}

ImagePtr Button::currentImage() const
{
    const ImagePtr *i = lookup(images_, state());
    return i ? *i : nullptr;
}

ImagePtr Button::currentBackgroundImage() const
{
    const ImagePtr *i = lookup(backgrounds_, state());
    return i ? *i : nullptr;
}

LabelPtr Button::titleLabel()
{
    if (!title_label_) {
        title_label_ = std::make_shared<Label>();
        title_label_->setFont(Font::boldSystemFont(15));
        title_label_->setLineBreakMode(LineBreakMode::TruncateMiddle);
        addSubview(title_label_);
        // Runs after title_label_ is assigned, because update() skips a label that does not exist
        // yet; this gives the new one its text and colours.
        update();
    }
    return title_label_;
}

ImageViewPtr Button::imageView()
{
    if (!image_view_) {
        image_view_ = std::make_shared<ImageView>();
        image_view_->setContentMode(ContentMode::Center);
        insertSubview(image_view_, 0);
        update();
    }
    return image_view_;
}

void Button::setContentEdgeInsets(const EdgeInsets &insets)
{
    content_insets_ = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(const EdgeInsets &insets)
{
    title_insets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets &insets)
{
    image_insets_ = insets;
    setNeedsLayout();
}

void Button::stateDidChange()
{
    Control::stateDidChange();
    update();
}

void Button::update()
{
    setNeedsDisplay();
    setNeedsLayout();
    if (title_label_) {
        title_label_->setText(currentTitle());
        title_label_->setTextColor(currentTitleColor());
        const Color *shadow = lookup(shadow_colors_, state());
        title_label_->setShadowColor(shadow ? *shadow : Color::clear());
    }
    if (image_view_) {
        image_view_->setImage(currentImage());
        // A picture without its own highlighted form darkens while pressed.
        bool dim = adjusts_image_ && isHighlighted() && !imageForState(ControlStateHighlighted);
        // imageForState() matches the highlighted key exactly, so a normal image shown as fallback
        // is dimmed. The other branch restores full opacity once the press ends.
        image_view_->setAlpha(dim ? 0.6 : 1);
    }
}

Size Button::titleSize() const
{
    std::string title = currentTitle();
    // The fallback is the font titleLabel() gives a new label, so the measured size does not
    // change when the label is created.
    Font font = title_label_ ? title_label_->font() : Font::boldSystemFont(15);
    return measureText(title, font);
}

Rect Button::contentRectForBounds(const Rect &bounds) const
{
    return insetRect(bounds, content_insets_);
}

namespace
{

// A box of size placed in area as the control's alignments say.
Rect align(Size size, const Rect &area, HorizontalAlignment h, VerticalAlignment v)
{
    // The two axes are set independently, and only Fill changes the size. A box 40 wide in an area
    // from x 10 to 110 starts at 10 for Left, 70 for Right and 40 for Center.
    Rect r(Point{}, size);
    switch (h) {
    case HorizontalAlignment::Left:
        r.origin.x = area.minX();
        break;
    case HorizontalAlignment::Right:
        r.origin.x = area.maxX() - size.width;
        break;
    case HorizontalAlignment::Fill:
        r.origin.x = area.minX(), r.size.width = area.width();
        break;
    case HorizontalAlignment::Center:
        r.origin.x = area.midX() - size.width / 2;
        break;
    }
    switch (v) {
    case VerticalAlignment::Top:
        r.origin.y = area.minY();
        break;
    case VerticalAlignment::Bottom:
        r.origin.y = area.maxY() - size.height;
        break;
    case VerticalAlignment::Fill:
        r.origin.y = area.minY(), r.size.height = area.height();
        break;
    case VerticalAlignment::Center:
        r.origin.y = area.midY() - size.height / 2;
        break;
    }
    return r;
}

} // namespace

// Places the image at the left end of the pair. With content from 0 to 200, an image 30 wide and a
// title 70 wide, the centred pair starts at 50, so the image spans 50 to 80 and the title starts
// at 80.
Rect Button::imageRectForContentRect(const Rect &content)
{
    ImagePtr image = currentImage();
    if (!image)
        return {content.minX(), content.midY(), 0, 0};
    Size is = image->size();
    Size ts = currentTitle().empty() ? Size{} : titleSize();
    // Image and title side by side, the pair aligned as one box.
    Rect pair = align({std::min(content.width(), is.width + ts.width), is.height}, content,
                      contentHorizontalAlignment(), contentVerticalAlignment());
    Rect r(pair.minX(), content.midY() - is.height / 2, std::min(is.width, content.width()),
           is.height);
    if (contentVerticalAlignment() != VerticalAlignment::Center)
        r.origin.y = pair.minY();
    return insetRect(r, image_insets_);
}

Rect Button::titleRectForContentRect(const Rect &content)
{
    Size ts = titleSize();
    ImagePtr image = currentImage();
    Size is = image ? image->size() : Size{};
    Rect pair = align({std::min(content.width(), is.width + ts.width), ts.height}, content,
                      contentHorizontalAlignment(), contentVerticalAlignment());
    double x = pair.minX() + is.width;
    // The title gets what is left after the image, never less than zero. With content from 0 to
    // 120, an image 30 wide and a title 100 wide, the pair is capped at 120, x is 30 and the title
    // is cut to 90.
    Rect r(x, pair.minY(), std::max(0.0, std::min(ts.width, content.maxX() - x)), ts.height);
    if (contentHorizontalAlignment() == HorizontalAlignment::Fill)
        r.size.width = std::max(0.0, content.maxX() - x);
    return insetRect(r, title_insets_);
}

void Button::layoutSubviews()
{
    // Subviews are created before any frame is set, and only when there is something to show,
    // since frames are given only to those that exist.
    if (!currentTitle().empty())
        titleLabel();
    if (currentImage())
        imageView();
    Rect content = contentRectForBounds(bounds());
    if (image_view_)
        image_view_->setFrame(imageRectForContentRect(content));
    if (title_label_)
        title_label_->setFrame(titleRectForContentRect(content));
}

// Ignores the proposed size and returns the natural one. An image of 30 by 30, a title of 70 by 18
// and content insets of 5 give 110 by 40; a background of 120 by 32 then raises that to 120 by 40.
// Title and image insets are not counted.
Size Button::sizeThatFits(Size) const
{
    ImagePtr image = currentImage();
    Size is = image ? image->size() : Size{};
    Size ts = titleSize();
    Size s{is.width + ts.width + content_insets_.left + content_insets_.right,
           std::max(is.height, ts.height) + content_insets_.top + content_insets_.bottom};
    if (ImagePtr bg = currentBackgroundImage())
        s = {std::max(s.width, bg->size().width), std::max(s.height, bg->size().height)};
    return s;
}

void Button::draw(GraphicsContext &context, const Rect &rect)
{
    // A background image replaces the rounded rectangle entirely, whatever the button type.
    if (ImagePtr bg = currentBackgroundImage()) {
        context.drawImage(*bg, rect);
        return;
    }
    if (type_ == ButtonType::RoundedRect) {
        context.setFillColor(isHighlighted() ? Color::rgba(0.2, 0.45, 0.9) : Color::whiteColor());
        context.setStrokeColor(Color::white(0.6));
        context.beginPath();
        // Half a unit in, so that a stroke one unit wide, centred on the path, stays within rect.
        context.addRoundedRect(rect.insetBy(0.5, 0.5), 9);
        context.fillPath();
        context.beginPath();
        context.addRoundedRect(rect.insetBy(0.5, 0.5), 9);
        context.strokePath();
    }
}

std::string Button::displayedImageName() const
{
    if (ImagePtr image = currentImage())
        return image->name();
    ImagePtr bg = currentBackgroundImage();
    return bg ? bg->name() : "";
}

} // namespace ui
