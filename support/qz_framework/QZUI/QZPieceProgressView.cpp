/*
 * Stacks nine picture pieces as three bars and turns two values from 0 to 1 into piece positions
 * and widths. takePieces fills the shared array, drawElements adds and places the pieces, and the
 * setters of QZTwoProgressView then move and resize the middle and right pieces of their bar. The
 * second setter also reads the first value and may hide the first bar's right cap, so the order of
 * the two calls matters.
 */
#include "QZPieceProgressView.h"

#include <algorithm>
#include <cmath>

#include "UIView+QZUI.h"

QZPieceProgressView::QZPieceProgressView(const ui::Rect &frame) : ui::View(frame)
{
    // Empty image views instead of nulls let the setters and collapse dereference pieces before
    // any pictures have been given.
    for (auto &piece : pieces_)
        piece = std::make_shared<ui::ImageView>();
}

bool QZPieceProgressView::takePieces(const std::vector<ui::ImageViewPtr> &pieces,
                                     bool repeatFirstWhenShort)
{
    if (pieces.empty() || (pieces.size() < kPieceCount && !repeatFirstWhenShort))
        return false;
    // Missing slots share the first piece's view object, not a copy of it. Pieces beyond the ninth
    // are ignored.
    for (size_t i = 0; i < kPieceCount; i++)
        pieces_[i] = i < pieces.size() ? pieces[i] : pieces.front();
    return true;
}

void QZPieceProgressView::setX(ui::View &v, double x)
{
    UIViewX::setLeft(v, x);
}

void QZPieceProgressView::setWidth(ui::View &v, double width)
{
    UIViewX::setWidth(v, width);
}

void QZPieceProgressView::drawElements()
{
    // Later subviews lie on top, so the track goes in first and the progress last. The offsets
    // left + 1 and left + 2 rely on the enum listing each bar as left, middle, right.
    for (Piece left : {BackgroundLeft, SecondLeft, ProgressLeft}) {
        auto &l = pieces_[left];
        auto &m = pieces_[left + 1];
        auto &r = pieces_[left + 2];
        if (!l)
            continue;
        addSubview(l);
        addSubview(m);
        addSubview(r);
        // Positions are added to the ones the pieces already have. With a 7 wide left cap and a
        // 100 wide middle, all starting at 0, the middle moves to 7 and the right cap to 107.
        setX(*m, UIViewX::left(*m) + UIViewX::right(*l));
        setX(*r, UIViewX::left(*r) + UIViewX::right(*m));
    }
}

void QZPieceProgressView::setImages(const std::vector<ui::ImageViewPtr> &pieces)
{
    UIViewX::clearSubviews(*this);
    takePieces(pieces, true);
    drawElements();
}

void QZPieceProgressView::collapse(Piece left)
{
    for (int i = 0; i < 3; i++)
        setWidth(*pieces_[left + i], 0);
}

// QZTwoProgressView.

QZTwoProgressView::QZTwoProgressView() : QZPieceProgressView({})
{
    setClipsToBounds(true);
    layer()->setCornerRadius(4);
}

std::shared_ptr<QZTwoProgressView>
QZTwoProgressView::initWithImages(const std::vector<ui::ImageViewPtr> &pieces)
{
    auto view = std::make_shared<QZTwoProgressView>();
    if (!view->takePieces(pieces, false))
        return nullptr;
    const auto &bl = view->pieces_[BackgroundLeft];
    const auto &bm = view->pieces_[BackgroundMiddle];
    const auto &br = view->pieces_[BackgroundRight];
    const double width = UIViewX::width(*bl) + UIViewX::width(*bm) + UIViewX::width(*br);
    // Track pieces 14, 172 and 14 wide with a middle 16 high give a view of 100 by 8.
    view->setFrame({0, 0, width / 2, UIViewX::height(*bm) / 2});
    view->drawElements();
    return view;
}

void QZTwoProgressView::setImages(const std::vector<ui::ImageViewPtr> &pieces)
{
    // Tested before anything is removed, so a short list leaves the current bar intact.
    if (pieces.size() < kPieceCount)
        return;
    UIViewX::clearSubviews(*this);
    for (const auto &piece : pieces)
        UIViewX::setSize(*piece, {UIViewX::width(*piece) / 2, UIViewX::height(*piece) / 2});
    takePieces(pieces, false);
    // The middle of the track takes what the caps leave: 186 in a 200 wide view with 7 wide caps.
    // This precedes drawElements, which places the right cap by the middle's width.
    setWidth(*pieces_[BackgroundMiddle], UIViewX::width(*this) -
                                             UIViewX::width(*pieces_[BackgroundLeft]) -
                                             UIViewX::width(*pieces_[BackgroundRight]));
    drawElements();
}

bool QZTwoProgressView::isEqual() const
{
    return std::fabs(progress_ - second_) < 0.0001f;
}

void QZTwoProgressView::setProgress(float value)
{
    progress_ = value;
    if (value == 0) {
        collapse(ProgressLeft);
        return;
    }
    const double L = UIViewX::width(*pieces_[ProgressLeft]);
    // In a 200 wide view with a 7 wide left cap, 0.5 gives W = 100, a middle of 86 from 7 to 93
    // and no right cap. At 1 the middle is 186 wide and the right cap fills 193 to 200. Values too
    // small for two caps leave the middle at 0.
    const double W = UIViewX::width(*this) * value;
    auto &m = *pieces_[ProgressMiddle];
    auto &r = *pieces_[ProgressRight];
    setX(m, L);
    setWidth(m, std::max(0.0, W - 2 * kCap));
    setX(r, L + UIViewX::width(m));
    setWidth(r, value > 0.98f ? kCap : 0);
}

void QZTwoProgressView::setSecondProgress(float value)
{
    second_ = value;
    if (value == 0) {
        collapse(SecondLeft);
        return;
    }
    const double L = UIViewX::width(*pieces_[SecondLeft]);
    double W = UIViewX::width(*this) * value;
    // One extra point while the two values differ: 0.8 of 200 becomes 161, so the middle is 147
    // wide and the right cap ends at 161.
    if (!isEqual())
        W += 1;
    auto &m = *pieces_[SecondMiddle];
    auto &r = *pieces_[SecondRight];
    setX(m, L);
    setWidth(m, std::max(0.0, W - 2 * kCap));
    setX(r, L + UIViewX::width(m));
    // Only the bar that reaches further shows a right end, so a second bar that is ahead also
    // hides the progress bar's cap.
    setWidth(r, progress_ < second_ ? kCap : 0);
    if (progress_ < second_)
        setWidth(*pieces_[ProgressRight], 0);
}

void QZTwoProgressView::setProgress(float value, float second)
{
    // Both values are stored first because setSecondProgress compares them. It runs last so that
    // it can hide a right cap that setProgress has just shown, as with 0.99 and 1.
    progress_ = value;
    second_ = second;
    setProgress(value);
    setSecondProgress(second);
}
