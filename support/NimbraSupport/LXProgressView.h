// The application's two-level bar from picture pieces: the middle piece
// stretches between the caps, and the bar's right cap hides while the
// second progress runs ahead of it. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "QZPieceProgressView.h"

class LXProgressView : public QZPieceProgressView
{
  public:
    explicit LXProgressView(const ui::Rect &frame = {}) : QZPieceProgressView(frame) {}
    // A short list repeats its first piece for the missing ones; null for an
    // empty list.
    static std::shared_ptr<LXProgressView>
    initWithImages(const std::vector<ui::ImageViewPtr> &pieces);
    const char *className() const override { return "LXProgressView"; }

    void setProgress(float value) override;
    void setSecondProgress(float value) override;

  private:
    void size(Piece left, float value);
};
