// Geometry and text: transforms and their inverses, and text measured in
// the pinned face at 72 dpi without hinting, so that widths are whole
// multiples of the size for CJK text and equal on every run.
#include <gtest/gtest.h>

#include <cmath>

#include "ui_font.h"
#include "ui_geometry.h"
#include "ui_text_view.h"

using namespace ui;

TEST(UiGeometry, TransformsComposeAndInvert)
{
    AffineTransform t = AffineTransform::scale(2, 3).concat(AffineTransform::translation(10, 20));
    Point p = t.apply(Point{1, 1});
    EXPECT_EQ(p, (Point{12, 23}));
    Point back = t.inverted().apply(p);
    EXPECT_NEAR(back.x, 1, 1e-9);
    EXPECT_NEAR(back.y, 1, 1e-9);
    // A transform that cannot be inverted gives the identity, not NaNs.
    EXPECT_TRUE(AffineTransform::scale(0, 1).inverted().isIdentity());
    Rect box = AffineTransform::rotation(M_PI / 2).apply(Rect(0, 0, 10, 20));
    EXPECT_NEAR(box.width(), 20, 1e-9);
    EXPECT_NEAR(box.height(), 10, 1e-9);
}

TEST(UiGeometry, RectsIntersectAndContainHalfOpen)
{
    Rect r(0, 0, 10, 10);
    EXPECT_TRUE(r.contains({0, 0}));
    EXPECT_FALSE(r.contains({10, 5}));
    EXPECT_EQ(r.intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    EXPECT_TRUE(r.intersection(Rect(20, 20, 1, 1)).isEmpty());
    EXPECT_EQ(insetRect(r, {1, 2, 3, 4}), Rect(2, 1, 4, 6));
}

TEST(UiText, EveryFaceIsThePinnedFamily)
{
    EXPECT_STREQ(pinnedFontFamily(), "WenQuanYi Micro Hei");
    // Two different face names measure the same.
    EXPECT_EQ(measureText("Hello", Font::named("Helvetica", 20)),
              measureText("Hello", Font::named("Arial", 20)));
    EXPECT_GT(measureText("Hello", Font::boldSystemFont(20)).width, 0);
}

TEST(UiText, CjkCharactersAreOneEmWide)
{
    // The face's CJK advance is one em; at 72 dpi a point is a pixel.
    EXPECT_EQ(measureText("中文测试", Font::systemFont(20)).width, 80);
    EXPECT_EQ(measureText("离线下载", Font::systemFont(15)).width, 60);
}

TEST(UiText, MeasuresLinesBaselineAndWrapping)
{
    Font font = Font::systemFont(16);
    Size one = measureText("abc def ghi", font);
    EXPECT_GT(one.width, 0);
    EXPECT_EQ(one.height, std::ceil(font.lineHeight()));
    EXPECT_EQ(measureText("", font), (Size{0, 0}));

    TextLayout single("abc def ghi", font);
    EXPECT_EQ(single.lineCount(), 1);
    EXPECT_GT(single.baseline(), font.pointSize * 0.5);
    EXPECT_LT(single.baseline(), one.height);

    // Word wrap within a width breaks between words.
    TextLayout words("abc def ghi", font, measureText("abc def", font).width + 1);
    EXPECT_EQ(words.lineCount(), 2);
    // CJK text wraps by character.
    TextLayout chars("中文测试中文测试", font, 16 * 3, LineBreakMode::CharacterWrap);
    EXPECT_EQ(chars.lineCount(), 3);
    EXPECT_LE(chars.size().width, 48);
    // A line limit cuts the lines shown.
    TextLayout limited("中文测试中文测试", font, 16 * 3, LineBreakMode::CharacterWrap, 2);
    EXPECT_EQ(limited.lineCount(), 2);
    // Truncating to one line keeps the width.
    TextLayout tail("中文测试中文测试", font, 40, LineBreakMode::TruncateTail, 1);
    EXPECT_EQ(tail.lineCount(), 1);
    EXPECT_LE(tail.size().width, 40);
    // Line feeds start lines even without a width.
    EXPECT_EQ(TextLayout("a\nb\nc", font).lineCount(), 3);
}

TEST(UiText, BadUtf8IsMeasuredNotRejected)
{
    EXPECT_GT(measureText(std::string("ab\xff\xfe"
                                      "cd"),
                          Font::systemFont(12))
                  .width,
              0);
}

// A text view wraps its text in its width and its caret moves by the lines
// shown; what it inserts keeps its line breaks.
TEST(UiText, ATextViewWrapsAndItsCaretMovesByLines)
{
    // Six characters of one em (20 points) to a line.
    auto view = std::make_shared<TextView>(Rect(0, 0, 130 + 2 * TextView::kInset, 200));
    view->setFont(Font::systemFont(20));
    view->setText("中文测试中文测试中文");
    ASSERT_TRUE(view->becomeFirstResponder());
    view->moveCaret(TextMovement::Start, false);
    view->moveCaret(TextMovement::Down, false);
    EXPECT_EQ(view->selectedRange(), (TextRange{6, 0}));
    view->moveCaret(TextMovement::LineEnd, true);
    EXPECT_EQ(view->selectedRange(), (TextRange{6, 4}));
    view->insertText("x\ny");
    EXPECT_EQ(view->text(), "中文测试中文x\ny");
    // From after the "y" of the last line to the line above it.
    view->moveCaret(TextMovement::Up, false);
    EXPECT_LE(view->selectedRange().location, 7u);
    view->resignFirstResponder();
}
