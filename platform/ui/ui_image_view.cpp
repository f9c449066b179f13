/*
 * Chooses what the view's layer shows: the plain or highlighted picture, a frame of a running
 * animation, or a picture loaded by URL. The picture setters store their value and go through
 * refresh(), which leaves the layer alone while frame_timer_ exists, so showFrame() has it to
 * itself until stopAnimating(). URL loads end in setImage(), which also drops the pending request.
 */
#include "ui_image_view.h"

#include "ui_remote_image.h"

namespace ui
{

ImageView::ImageView(const Rect &frame) : View(frame)
{
    setUserInteractionEnabled(false);
}

ImageView::ImageView(ImagePtr image) : ImageView(image ? Rect(Point{}, image->size()) : Rect())
{
    setImage(std::move(image));
}

ImageView::~ImageView()
{
    if (frame_timer_)
        frame_timer_->invalidate();
}

void ImageView::setImage(ImagePtr image)
{
    image_ = std::move(image);
    request_.reset();
    refresh();
}

void ImageView::setHighlightedImage(ImagePtr image)
{
    highlighted_image_ = std::move(image);
    refresh();
}

void ImageView::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    refresh();
}

void ImageView::refresh()
{
    if (isAnimating())
        return;
    layer()->setContents(highlighted_ && highlighted_image_ ? highlighted_image_ : image_);
}

void ImageView::setAnimationImages(std::vector<ImagePtr> images)
{
    // Stopping first keeps a running timer from meeting an empty list, where showFrame() would
    // take a remainder by zero.
    stopAnimating();
    animation_images_ = std::move(images);
}

void ImageView::startAnimating()
{
    stopAnimating();
    if (animation_images_.empty())
        return;
    size_t count = animation_images_.size();
    // Twelve pictures with no duration set take 12 / 30 = 0.4 s, so the timer ticks every 1/30 s.
    double duration = animation_duration_ > 0 ? animation_duration_ : count / 30.0;
    frames_shown_ = 0;
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    frame_timer_ =
        fnd::RunLoop::main().addTimer(duration / count, true, [this, weak](fnd::Timer &) {
            if (weak.lock())
                showFrame();
        });
    showFrame();
}

void ImageView::showFrame()
{
    size_t count = animation_images_.size();
    // With 4 pictures and a repeat count of 2, frames 0 to 7 are shown and the next tick stops, so
    // the last picture gets its full share of time.
    if (animation_repeat_count_ > 0 && frames_shown_ >= count * size_t(animation_repeat_count_)) {
        stopAnimating();
        return;
    }
    layer()->setContents(animation_images_[frames_shown_ % count]);
    frames_shown_++;
}

void ImageView::stopAnimating()
{
    if (!frame_timer_)
        return;
    frame_timer_->invalidate();
    // The timer must be gone before refresh(), which returns early while isAnimating().
    frame_timer_.reset();
    refresh();
}

void ImageView::setImageWithUrl(const std::string &url, ImagePtr placeholder,
                                std::function<void(const ImagePtr &)> success,
                                std::function<void(const fnd::Error &)> failure)
{
    if (ImagePtr cached = RemoteImageCache::shared().imageForKey(url)) {
        setImage(cached);
        if (success)
            fnd::RunLoop::main().post([success, cached] { success(cached); });
        return;
    }
    // Must come before the new request is stored, because setImage() resets request_.
    setImage(std::move(placeholder));
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    request_ = RemoteImageRequest::start(
        url, [this, weak, success, failure](const ImagePtr &image, const fnd::Error &error) {
            // Holds the view through the callbacks; once the view is gone, neither is called.
            auto self = weak.lock();
            if (!self)
                return;
            if (image) {
                setImage(image);
                if (success)
                    success(image);
            } else if (failure) {
                failure(error);
            }
        });
}

Size ImageView::sizeThatFits(Size) const
{
    return image_ ? image_->size() : Size{};
}

std::string ImageView::displayedImageName() const
{
    ImagePtr shown = displayedImage();
    return shown ? shown->name() : "";
}

} // namespace ui
