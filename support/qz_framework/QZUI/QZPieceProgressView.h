// Horizontal progress bars with two levels (a progress and a second
// progress, say played and buffered) drawn from picture pieces: the track,
// the second bar and the bar each a left cap, a stretched middle and a right
// cap, stacked track first. The two bar kinds (the framework's
// QZTwoProgressView and the application's LXProgressView) differ only in
// how a value sizes the pieces. Main thread only.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "ui_image_view.h"
#include "ui_view.h"

class QZPieceProgressView : public ui::View
{
  public:
    // The pieces, in the order a piece list gives them.
    enum Piece {
        ProgressLeft,
        ProgressMiddle,
        ProgressRight,
        SecondLeft,
        SecondMiddle,
        SecondRight,
        BackgroundLeft,
        BackgroundMiddle,
        BackgroundRight,
        kPieceCount
    };

    const ui::ImageViewPtr &piece(Piece which) const { return pieces_[which]; }
    float progress() const { return progress_; }
    float secondProgress() const { return second_; }
    virtual void setProgress(float value) = 0;
    virtual void setSecondProgress(float value) = 0;

    // Adds each bar whose left cap exists, its middle right of the left cap
    // and its right cap right of the middle.
    void drawElements();
    // Replaces the subviews with the pieces, laid out.
    virtual void setImages(const std::vector<ui::ImageViewPtr> &pieces);

  protected:
    // Nine empty pieces.
    explicit QZPieceProgressView(const ui::Rect &frame);
    // Takes the nine pieces of the list; false, keeping the old ones, when
    // the list is short and short lists are refused.
    bool takePieces(const std::vector<ui::ImageViewPtr> &pieces, bool repeatFirstWhenShort);
    // All three pieces of a bar zero wide (positions and heights kept).
    void collapse(Piece left);
    static void setX(ui::View &v, double x);
    static void setWidth(ui::View &v, double width);

    std::array<ui::ImageViewPtr, kPieceCount> pieces_;
    float progress_ = 0;
    float second_ = 0;
};

// The framework's bar, for pictures made at twice the screen's resolution:
// pieces taken at half their size, 7-point caps, rounded corners.
class QZTwoProgressView : public QZPieceProgressView
{
  public:
    QZTwoProgressView();
    explicit QZTwoProgressView(const ui::Rect &frame) : QZPieceProgressView(frame) {}
    // Null when the list does not hold nine pieces.
    static std::shared_ptr<QZTwoProgressView>
    initWithImages(const std::vector<ui::ImageViewPtr> &pieces);
    const char *className() const override { return "QZTwoProgressView"; }

    void setImages(const std::vector<ui::ImageViewPtr> &pieces) override;
    void setProgress(float value) override;
    void setSecondProgress(float value) override;
    void setProgress(float value, float second);
    // The two values differ by less than 0.0001.
    bool isEqual() const;

    static constexpr double kCap = 7;
};
