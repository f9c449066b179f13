/*
 * Lays out each progress fill as left cap, stretched middle and right cap, and decides on a change
 * of either value whether the main fill's right cap shows.
 */
#include "LXProgressView.h"

#include <algorithm>

#include "UIView+QZUI.h"

std::shared_ptr<LXProgressView>
LXProgressView::initWithImages(const std::vector<ui::ImageViewPtr> &pieces)
{
    auto view = std::make_shared<LXProgressView>();
    if (!view->takePieces(pieces, true))
        return nullptr;
    const auto &bl = view->pieces_[BackgroundLeft];
    const auto &bm = view->pieces_[BackgroundMiddle];
    const auto &br = view->pieces_[BackgroundRight];
    view->setFrame({0, 0, UIViewX::width(*bl) + UIViewX::width(*bm) + UIViewX::width(*br),
                    UIViewX::height(*bm)});
    view->drawElements();
    return view;
}

void LXProgressView::size(Piece left, float value)
{
    if (value == 0) {
        collapse(left);
        return;
    }
    // W is the whole fill, caps included. In a bar 200 wide with caps of 10, a value of 0.5 gives
    // W 100, a middle of 80 and the right cap at 90. At 0.05 the middle clamps to 0 and the fill
    // stays 20 wide, just its two caps.
    const double L = UIViewX::width(*pieces_[left]);
    const double W = UIViewX::width(*this) * value;
    auto &m = *pieces_[left + 1];
    auto &r = *pieces_[left + 2];
    setX(m, L);
    setWidth(m, std::max(0.0, W - L - UIViewX::width(r)));
    setX(r, L + UIViewX::width(m));
}

void LXProgressView::setProgress(float value)
{
    progress_ = value;
    size(ProgressLeft, value);
    pieces_[ProgressRight]->setHidden(second_ > progress_);
}

void LXProgressView::setSecondProgress(float value)
{
    second_ = value;
    size(SecondLeft, value);
    pieces_[ProgressRight]->setHidden(progress_ < second_);
}
