// A plain text file of any length shown in a scroll view. The text is cut
// into blocks of whole lines, a few KiB each, indexed by their place in the
// file; only the blocks in sight (and a screen on either side) are read,
// laid out and kept as labels, so that the time to show the text's start,
// the cost of a scroll and the memory held do not grow with the file.
// The file's first part is indexed at once, the rest on a worker that hands
// its blocks to the main run loop; until a block is laid out its height is
// an estimate from its characters.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui_font.h"
#include "ui_label.h"
#include "ui_scroll_view.h"

namespace ui
{

// How a text file's bytes are read: by its byte-order mark; without one,
// UTF-8 when its start is UTF-8 (bad bytes later are drawn replaced), else
// Latin-1, one byte a character.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Latin1 };

struct TextFormat {
    TextEncoding encoding = TextEncoding::Utf8;
    size_t markLength = 0; // bytes of the byte-order mark
};

// The format of a text whose first bytes are head.
TextFormat detectTextFormat(std::string_view head);
// Bytes of a text in encoding as UTF-8; a sequence that is not valid in it
// becomes U+FFFD.
std::string decodeText(std::string_view bytes, TextEncoding encoding);

// What an estimate of a block's height needs: the width the text wraps in,
// the advance of a narrow and of a wide (CJK) character, the line height.
struct TextMetrics {
    double width = 0;
    double narrow = 0;
    double wide = 0;
    double lineHeight = 0;
};

// A run of a text's bytes shown by one label: whole lines, unless a line
// is longer than a block (then cut between two characters).
struct TextBlock {
    uint64_t offset = 0; // in the file
    uint32_t length = 0;
    double height = 0; // estimated until measured
    bool measured = false;
};

// Cuts a text's bytes, fed in order from offset start, into blocks of at
// most kBlockBytes, each with its estimated height.
class TextBlockCutter
{
  public:
    static constexpr size_t kBlockBytes = 4096;

    TextBlockCutter(TextEncoding encoding, const TextMetrics &metrics, uint64_t start);
    // Appends the blocks that the bytes complete to out.
    void feed(std::string_view bytes, std::vector<TextBlock> &out);
    // At the text's end: the bytes held back, as the last block.
    void finish(std::vector<TextBlock> &out);
    // Where the bytes held back start: the end of the last block given.
    uint64_t pendingOffset() const { return pending_offset_; }

  private:
    void cut(size_t length, std::vector<TextBlock> &out);
    // Where a block of the pending bytes ends: after the last line feed
    // within a block's size, else at the last character boundary.
    size_t blockEnd() const;
    size_t unit() const;
    bool isLineFeedAt(size_t at) const;
    bool isCharacterBoundary(size_t at) const;

    TextEncoding encoding_;
    TextMetrics metrics_;
    std::string pending_;
    uint64_t pending_offset_;
};

// The estimated height of text laid out with metrics.
double estimateTextHeight(const std::string &utf8, const TextMetrics &metrics);
// A block's bytes as its label shows them: the line feed that ends it
// dropped.
std::string blockText(std::string_view bytes, TextEncoding encoding);

class TextDocumentView : public ScrollView
{
  public:
    // At most this much of a file is shown.
    static constexpr uint64_t kMaxBytes = 64 << 20;
    // The part indexed before the view is shown.
    static constexpr size_t kFirstPart = 64 << 10;
    static constexpr double kMargin = 20;

    // Shows the text file at path (its first part indexed now, the rest on
    // a worker).
    static std::shared_ptr<TextDocumentView> open(const Rect &frame, const std::string &path);
    ~TextDocumentView() override;
    const char *className() const override { return "QLTextDocumentView"; }

    Font font() const { return Font::systemFont(17); }
    TextEncoding encoding() const { return format_.encoding; }
    // The blocks indexed so far; whether the whole text (up to kMaxBytes)
    // is.
    const std::vector<TextBlock> &blocks() const { return blocks_; }
    bool isIndexed() const { return indexed_; }
    // The labels that show blocks now, by block.
    std::vector<std::pair<size_t, LabelPtr>> shownBlocks() const;
    // The text of block i as shown.
    std::string textOfBlock(size_t i) const;

    void layoutSubviews() override;

  protected:
    void contentOffsetDidChange() override;

  private:
    struct File;
    explicit TextDocumentView(const Rect &frame);
    void start(const std::string &path);
    void indexRest(uint64_t from);
    void appendBlocks(std::vector<TextBlock> blocks, bool last);
    TextMetrics measureMetrics() const;
    double textWidth() const;
    // Lays out the blocks in sight and a screen on either side, keeping the
    // first block in sight where it is, and drops the labels of the others.
    void tile();
    // A label for block i, which gives the block its measured height.
    void show(size_t i);
    void updateTops();
    size_t blockAt(double y) const;

    std::shared_ptr<File> file_;
    TextFormat format_;
    std::vector<TextBlock> blocks_;
    // The top of each block, and the text's height, in content coordinates
    // below the margin.
    std::vector<double> tops_;
    bool tops_dirty_ = true;
    std::map<size_t, LabelPtr> labels_;
    // What the estimates were made with.
    TextMetrics metrics_;
    bool indexed_ = false;
    bool tiling_ = false;
    // Set when the view goes: the worker stops at its next read.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace ui
