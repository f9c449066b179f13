// An image view shows one picture as its content mode says, or plays a list
// of pictures (each shown for an equal share of animationDuration,
// animationRepeatCount times, 0 = for ever) on the application clock. It
// can fetch its picture from a URL through the shared remote image cache.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_run_loop.h"
#include "fnd_value.h"
#include "ui_image.h"
#include "ui_view.h"

namespace ui
{

class RemoteImageRequest;

class ImageView : public View
{
  public:
    explicit ImageView(const Rect &frame = {});
    // Framed to the picture's size.
    explicit ImageView(ImagePtr image);
    ~ImageView() override;
    const char *className() const override { return "UIImageView"; }

    const ImagePtr &image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr &highlightedImage() const { return highlighted_image_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<ImagePtr> &animationImages() const { return animation_images_; }
    void setAnimationImages(std::vector<ImagePtr> images);
    // 0: one thirtieth of a second per picture.
    double animationDuration() const { return animation_duration_; }
    void setAnimationDuration(double seconds) { animation_duration_ = seconds; }
    int animationRepeatCount() const { return animation_repeat_count_; }
    void setAnimationRepeatCount(int count) { animation_repeat_count_ = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return static_cast<bool>(frame_timer_); }
    // The picture shown now.
    ImagePtr displayedImage() const { return layer()->contents(); }

    // Shows placeholder, then the picture at url once loaded (from the
    // shared cache when it holds it); success or failure is called on the
    // main run loop. A later call or setImage abandons the earlier load.
    void setImageWithUrl(const std::string &url, ImagePtr placeholder,
                         std::function<void(const ImagePtr &)> success = {},
                         std::function<void(const fnd::Error &)> failure = {});

    Size sizeThatFits(Size size) const override;
    std::string displayedImageName() const override;

  private:
    void refresh();
    void showFrame();

    ImagePtr image_;
    ImagePtr highlighted_image_;
    bool highlighted_ = false;
    std::vector<ImagePtr> animation_images_;
    double animation_duration_ = 0;
    int animation_repeat_count_ = 0;
    size_t frames_shown_ = 0;
    std::shared_ptr<fnd::Timer> frame_timer_;
    std::shared_ptr<RemoteImageRequest> request_;
};

using ImageViewPtr = std::shared_ptr<ImageView>;

} // namespace ui
