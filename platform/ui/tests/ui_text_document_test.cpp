// Long texts in the preview: encodings read by their marks, the cutting
// into blocks of whole lines, and a text of megabytes shown a few screens
// at a time, whose start is there at once and whose labels stay few
// wherever it is scrolled.
#include <gtest/gtest.h>

#include <string>

#include "fnd_dispatch.h"
#include "temp_dir.h"
#include "ui_test_support.h"
#include "ui_text_document.h"

using namespace ui;

namespace
{

const TextMetrics kMetrics{400, 8, 16, 20};

// The blocks the cutter makes of bytes fed in pieces of step bytes.
std::vector<TextBlock> cutInPieces(const std::string &bytes, TextEncoding encoding, size_t step)
{
    TextBlockCutter cutter(encoding, kMetrics, 0);
    std::vector<TextBlock> blocks;
    for (size_t at = 0; at < bytes.size(); at += step)
        cutter.feed(std::string_view(bytes).substr(at, step), blocks);
    cutter.finish(blocks);
    return blocks;
}

// Lines "line N: ..." of about 60 bytes, count of them.
std::string numberedLines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "line " + std::to_string(i) + ": a plain line of text for the preview\n";
    return text;
}

class TextDocumentTest : public uitest::UiTest
{
  protected:
    // Turns the main run loop until the worker indexed the whole text.
    void waitIndexed(TextDocumentView &view)
    {
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return view.isIndexed(); }, 60));
    }
    TempDir dir;
};

} // namespace

TEST(TextFormat, MarksNameTheEncodingElseUtf8ElseLatin1)
{
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        size_t mark;
        std::string text;
    } cases[] = {
        {"plain 中文", TextEncoding::Utf8, 0, "plain 中文"},
        {"\xEF\xBB\xBFmarked", TextEncoding::Utf8, 3, "marked"},
        {std::string("\xFF\xFE" "a\0\x2D\x4E", 6), TextEncoding::Utf16LE, 2, "a中"},
        {std::string("\xFE\xFF\0a\x4E\x2D", 6), TextEncoding::Utf16BE, 2, "a中"},
        // A character beyond the first plane, as a surrogate pair.
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), TextEncoding::Utf16LE, 2, "\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE\0\0a\0\0\0", 8), TextEncoding::Utf32LE, 4, "a"},
        {std::string("\0\0\xFE\xFF\0\0\0a", 8), TextEncoding::Utf32BE, 4, "a"},
        // GB 2312 bytes without a mark are no UTF-8: one byte a character.
        {"\xD6\xD0", TextEncoding::Latin1, 0, "\xC3\x96\xC3\x90"},
        // A head cut inside a character is still UTF-8.
        {"ab\xE4\xB8", TextEncoding::Utf8, 0, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        TextFormat format = detectTextFormat(c.bytes);
        EXPECT_EQ(format.encoding, c.encoding) << c.text;
        EXPECT_EQ(format.markLength, c.mark) << c.text;
        EXPECT_EQ(decodeText(std::string_view(c.bytes).substr(format.markLength), format.encoding),
                  c.text);
    }
    // A lone surrogate and an odd last byte are replaced, never dropped.
    EXPECT_EQ(decodeText(std::string("\x00\xD8" "b\0c", 5), TextEncoding::Utf16LE),
              "\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(TextBlockCutter, BlocksOfWholeLinesCoverTheTextInAnyPieces)
{
    const std::string text = numberedLines(500);
    const std::vector<TextBlock> whole = cutInPieces(text, TextEncoding::Utf8, text.size());
    ASSERT_GT(whole.size(), 3u);
    uint64_t at = 0;
    for (const TextBlock &block : whole) {
        EXPECT_EQ(block.offset, at);
        EXPECT_LE(block.length, TextBlockCutter::kBlockBytes);
        EXPECT_EQ(text[block.offset + block.length - 1], '\n') << "a block ends a line";
        EXPECT_GT(block.height, 0);
        at += block.length;
    }
    EXPECT_EQ(at, text.size());
    for (size_t step : {1u, 7u, 4096u, 5000u}) {
        const std::vector<TextBlock> pieces = cutInPieces(text, TextEncoding::Utf8, step);
        ASSERT_EQ(pieces.size(), whole.size()) << step;
        for (size_t i = 0; i < whole.size(); i++)
            EXPECT_EQ(pieces[i].offset, whole[i].offset) << step;
    }
}

TEST(TextBlockCutter, ALineLongerThanABlockIsCutBetweenCharacters)
{
    // One line of three-byte characters, and one of UTF-16 surrogate pairs.
    std::string chinese;
    while (chinese.size() < 3 * TextBlockCutter::kBlockBytes)
        chinese += "中";
    for (const TextBlock &block : cutInPieces(chinese, TextEncoding::Utf8, 1000))
        EXPECT_EQ(blockText(std::string_view(chinese).substr(block.offset, block.length),
                            TextEncoding::Utf8)
                      .find("\xEF\xBF\xBD"),
                  std::string::npos);
    std::string pairs;
    // One byte off the pairs' rhythm, so that a plain cut would split one.
    pairs += std::string("a\0", 2);
    while (pairs.size() < 3 * TextBlockCutter::kBlockBytes)
        pairs += std::string("\x3D\xD8\x00\xDE", 4);
    for (const TextBlock &block : cutInPieces(pairs, TextEncoding::Utf16LE, 999))
        EXPECT_EQ(blockText(std::string_view(pairs).substr(block.offset, block.length),
                            TextEncoding::Utf16LE)
                      .find("\xEF\xBF\xBD"),
                  std::string::npos);
}

TEST(TextBlockCutter, TheEstimateCountsWrappedAndEmptyLines)
{
    // 100 narrow characters of 8 points wrap in 400 points into 2 lines;
    // an empty line is one; 30 wide ones of 16 points take 2.
    std::string wide;
    for (int i = 0; i < 30; i++)
        wide += "中";
    EXPECT_EQ(estimateTextHeight(std::string(100, 'x') + "\n\n" + wide, kMetrics), 5 * 20);
    EXPECT_EQ(estimateTextHeight("", kMetrics), 20);
}

TEST_F(TextDocumentTest, AFileOfMegabytesShowsItsStartAtOnceAndFewLabelsWherever)
{
    const int lines = 120000; // about 7 MiB
    const std::string text = numberedLines(lines);
    const std::string path = dir.write("long.txt", text);
    auto view = TextDocumentView::open({0, 0, 1024, 704}, path);
    // The start, before any worker answered.
    ASSERT_FALSE(view->shownBlocks().empty());
    EXPECT_EQ(view->shownBlocks().front().first, 0u);
    EXPECT_EQ(view->shownBlocks().front().second->text().rfind("line 0: a plain line", 0), 0u);
    EXPECT_LE(view->blocks().size() * TextBlockCutter::kBlockBytes,
              TextDocumentView::kFirstPart + TextBlockCutter::kBlockBytes);
    waitIndexed(*view);
    uint64_t covered = 0;
    for (const TextBlock &block : view->blocks())
        covered += block.length;
    EXPECT_EQ(covered, text.size());

    // Wherever it shows, a few screens of text are laid out, and what is
    // in sight is the file's text there.
    auto shownBytes = [&] {
        size_t bytes = 0;
        for (const auto &[i, label] : view->shownBlocks())
            bytes += label->text().size();
        return bytes;
    };
    for (double share : {0.5, 0.999, 0.25}) {
        const double y = share * (view->contentSize().height - view->bounds().height());
        view->setContentOffset({0, y});
        const auto shown = view->shownBlocks();
        ASSERT_FALSE(shown.empty()) << share;
        EXPECT_LE(shown.size(), 12u) << share;
        EXPECT_LE(shownBytes(), 12 * TextBlockCutter::kBlockBytes) << share;
        EXPECT_LE(view->subviews().size(), 14u) << share;
        for (const auto &[i, label] : shown) {
            EXPECT_EQ(label->text(), view->textOfBlock(i));
            EXPECT_EQ(label->frame().height(), view->blocks()[i].height);
        }
        bool inSight = false;
        for (const auto &[i, label] : shown)
            inSight = inSight || label->frame().intersects(view->bounds());
        EXPECT_TRUE(inSight) << share;
    }
    // The last line is reachable.
    view->setContentOffset({0, view->contentSize().height - view->bounds().height()});
    EXPECT_NE(view->shownBlocks().back().second->text().find(
                  "line " + std::to_string(lines - 1) + ":"),
              std::string::npos);
}

TEST_F(TextDocumentTest, TheWorkerStopsWhenTheViewGoes)
{
    const std::string path = dir.write("long.txt", numberedLines(120000));
    {
        auto view = TextDocumentView::open({0, 0, 1024, 704}, path);
        ASSERT_FALSE(view->isIndexed());
    }
    // Its blocks, handed over after the view went, find no taker.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; }, 60));
    fnd::RunLoop::main().advance(10);
}

TEST_F(TextDocumentTest, UnreadableAndEmptyFilesShowNothing)
{
    for (const std::string &path : {dir.file("missing.txt"), dir.write("empty.txt", "")}) {
        auto view = TextDocumentView::open({0, 0, 1024, 704}, path);
        EXPECT_TRUE(view->isIndexed());
        EXPECT_TRUE(view->blocks().empty());
        EXPECT_TRUE(view->shownBlocks().empty());
    }
}
