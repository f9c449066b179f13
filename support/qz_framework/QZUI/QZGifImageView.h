// An image view that plays an animated GIF. The stream is parsed here: each
// frame is cut out as a standalone one-frame GIF file (its own colour table
// in the global place), the kit's image decoder turns each into a picture,
// and the pictures are composited on a canvas of the logical screen by
// disposal method into full pictures that the image view's own animation
// plays, looping for ever. The playing time is the sum of the delays over
// the speed rate. Data that is not an animatable GIF shows as a still
// image. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_image_view.h"

class QZAnimatedGifFrame
{
  public:
    // The frame as a standalone GIF file; empty until its image was read.
    std::string data;
    // The frame's graphic control extension as written into data (8 bytes).
    std::string header;
    // Hundredths of a second.
    double delay = 0;
    int32_t disposalMethod = 0;
    // Position and size on the logical screen, in pixels.
    ui::Rect area;
};

using QZGifFrames = std::vector<std::shared_ptr<QZAnimatedGifFrame>>;

class QZGifImageView : public ui::ImageView
{
  public:
    // Null for a file that cannot be read.
    static std::shared_ptr<QZGifImageView> initWithGIFFile(const std::string &path);
    // Null for data under 4 bytes.
    static std::shared_ptr<QZGifImageView> initWithGIFData(std::string_view data);
    // "GIF8": GIF87a and GIF89a alike.
    static bool isGifImage(std::string_view data);
    // The frames of an animatable GIF; empty for other data.
    static QZGifFrames getGifFrames(std::string_view data);
    // The parse alone: one frame per graphic control extension, in stream
    // order. Reads stop at the end of the data; bad data gives fewer frames,
    // never a read outside it.
    static QZGifFrames decodeGIF(std::string_view data);
    // The most pixels a decoder fills for one picture of the data: its
    // logical screen or its largest image, whichever is larger.
    static uint64_t largestPicturePixels(std::string_view data);

    const char *className() const override { return "QZGifImageView"; }

    const QZGifFrames &GIF_frames() const { return frames_; }
    // Rebuilds the animation from the new frames.
    void setGIF_frames(QZGifFrames frames);
    float fSpeedRate() const { return speedRate_; }
    // 0 or less (or not a number) counts as 1; restarts the animation.
    void setFSpeedRate(float rate);

    std::optional<std::string> getFrameAsDataAtIndex(size_t index) const;
    ui::ImagePtr getFrameAsImageAtIndex(size_t index) const;

    // The most composited pixels kept for one view (logical screen size
    // times frame count): a larger animation shows as a still image, and a
    // logical screen or an image larger than this alone shows nothing.
    static constexpr uint64_t kMaxCompositedPixels = 64ull << 20;

  private:
    QZGifImageView() = default;
    // Composites the frames; false when there is nothing to animate.
    bool loadImageData();

    QZGifFrames frames_;
    float speedRate_ = 1;
};
