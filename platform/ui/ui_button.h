// A button: title, title colour, image and background per state, falling
// back to the normal state's; a title label and an image view laid out in
// the content rectangle (bounds less contentEdgeInsets) side by side,
// each shifted by its own insets.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui_control.h"
#include "ui_image_view.h"
#include "ui_label.h"

namespace ui
{

enum class ButtonType { Custom, RoundedRect };

class Button : public Control
{
  public:
    explicit Button(ButtonType type = ButtonType::Custom, const Rect &frame = {});
    const char *className() const override
    {
        return type_ == ButtonType::RoundedRect ? "UIRoundedRectButton" : "UIButton";
    }
    ButtonType buttonType() const { return type_; }

    void setTitle(const std::string &title, unsigned state = ControlStateNormal);
    void setTitleColor(const Color &color, unsigned state = ControlStateNormal);
    void setTitleShadowColor(const Color &color, unsigned state = ControlStateNormal);
    void setImage(ImagePtr image, unsigned state = ControlStateNormal);
    void setBackgroundImage(ImagePtr image, unsigned state = ControlStateNormal);
    // What was set for exactly that state (nothing when not set).
    std::optional<std::string> titleForState(unsigned state) const;
    ImagePtr imageForState(unsigned state) const;
    ImagePtr backgroundImageForState(unsigned state) const;

    // For the current state, the normal state's when none was set for it.
    std::string currentTitle() const;
    Color currentTitleColor() const;
    ImagePtr currentImage() const;
    ImagePtr currentBackgroundImage() const;

    // Made on first use.
    LabelPtr titleLabel();
    ImageViewPtr imageView();

    EdgeInsets contentEdgeInsets() const { return content_insets_; }
    void setContentEdgeInsets(const EdgeInsets &insets);
    EdgeInsets titleEdgeInsets() const { return title_insets_; }
    void setTitleEdgeInsets(const EdgeInsets &insets);
    EdgeInsets imageEdgeInsets() const { return image_insets_; }
    void setImageEdgeInsets(const EdgeInsets &insets);
    bool adjustsImageWhenHighlighted() const { return adjusts_image_; }
    void setAdjustsImageWhenHighlighted(bool adjusts) { adjusts_image_ = adjusts; }

    // Layout hooks, in bounds coordinates.
    virtual Rect contentRectForBounds(const Rect &bounds) const;
    virtual Rect titleRectForContentRect(const Rect &contentRect);
    virtual Rect imageRectForContentRect(const Rect &contentRect);

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext &context, const Rect &rect) override;
    std::string displayedText() const override { return currentTitle(); }
    std::string displayedImageName() const override;

  protected:
    void stateDidChange() override;

  private:
    template <typename T> static const T *lookup(const std::map<unsigned, T> &map, unsigned state);
    void update();
    Size titleSize() const;

    ButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> title_colors_;
    std::map<unsigned, Color> shadow_colors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgrounds_;
    EdgeInsets content_insets_;
    EdgeInsets title_insets_;
    EdgeInsets image_insets_;
    bool adjusts_image_ = true;
    LabelPtr title_label_;
    ImageViewPtr image_view_;
};

using ButtonPtr = std::shared_ptr<Button>;

} // namespace ui
