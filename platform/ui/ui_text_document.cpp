/*
 * Shows a text file as a scrolling column of labels, reading from the file only the bytes it
 * needs. start detects the encoding and has a TextBlockCutter index the first part; indexRest goes
 * on from there on a worker with a cutter of its own, and both deliver through appendBlocks. tile,
 * run on new blocks, layout and scrolling, turns block heights into tops, makes labels for the
 * blocks in reach and removes the others. Heights start as estimates and are replaced by measured
 * ones when show makes a label, so tile corrects the scroll position as they change. The open File
 * is shared by the view and the worker, which otherwise works on copies and holds the view only
 * weakly.
 */
#include "ui_text_document.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "fnd_dispatch.h"

namespace ui
{

namespace
{

// What the worker reads at a time, and how many blocks it hands over at a
// time (the main run loop lays out nothing for them until they show).
constexpr size_t kReadBytes = 256 << 10;
// The count is checked only after a whole read has been cut, so a batch can be larger than this.
constexpr size_t kBatchBlocks = 64;

const char kReplacement[] = "\xEF\xBF\xBD";

// Surrogates and values above U+10FFFF have no UTF-8 form, so the decoders can pass in what they
// read unchecked and get the replacement character.
void appendCodePoint(std::string &out, gunichar c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out += kReplacement;
        return;
    }
    // g_unichar_to_utf8 asks for room for six bytes and writes no terminator, so the returned
    // length is needed.
    char buffer[6];
    out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
}

// Builds the value from its most significant byte down, whichever end that is at: the
// little-endian bytes 0A 00 are read as 00, then 0A, giving 0x000A. The caller makes sure that
// size bytes follow at.
uint32_t unitAt(std::string_view bytes, size_t at, size_t size, bool big)
{
    uint32_t value = 0;
    for (size_t i = 0; i < size; i++) {
        uint32_t byte = static_cast<unsigned char>(bytes[at + (big ? i : size - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

std::string decodeUtf16(std::string_view bytes, bool big)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) {
        uint32_t unit = unitAt(bytes, i, 2, big);
        // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The extra step of 2 skips the low half; when the next unit is no
        // low surrogate, it is left to be decoded by itself.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= bytes.size()) {
            uint32_t low = unitAt(bytes, i + 2, 2, big);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendCodePoint(out, unit); // a lone surrogate is replaced
    }
    // An odd byte at the end cannot form a unit and counts as one bad character.
    if (i < bytes.size())
        out += kReplacement;
    return out;
}

std::string decodeUtf32(std::string_view bytes, bool big)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4)
        appendCodePoint(out, unitAt(bytes, i, 4, big));
    if (i < bytes.size())
        out += kReplacement;
    return out;
}

std::string decodeLatin1(std::string_view bytes)
{
    std::string out;
    // Characters from 0x80 to 0xFF take two bytes in UTF-8, so twice the input is the most that
    // can be needed.
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        appendCodePoint(out, static_cast<unsigned char>(c));
    return out;
}

} // namespace

TextFormat detectTextFormat(std::string_view head)
{
    struct Mark {
        std::string_view bytes;
        TextEncoding encoding;
    };
    // UTF-32's little-endian mark begins with UTF-16's: it is tried first.
    static const Mark marks[] = {
        {std::string_view("\xEF\xBB\xBF", 3), TextEncoding::Utf8},
        {std::string_view("\xFF\xFE\x00\x00", 4), TextEncoding::Utf32LE},
        {std::string_view("\x00\x00\xFE\xFF", 4), TextEncoding::Utf32BE},
        {std::string_view("\xFF\xFE", 2), TextEncoding::Utf16LE},
        {std::string_view("\xFE\xFF", 2), TextEncoding::Utf16BE},
    };
    // A head shorter than a mark cannot match it, since substr then returns fewer bytes.
    for (const Mark &mark : marks)
        if (head.substr(0, mark.bytes.size()) == mark.bytes)
            return {mark.encoding, mark.bytes.size()};
    const char *end = nullptr;
    if (g_utf8_validate(head.data(), static_cast<gssize>(head.size()), &end))
        return {TextEncoding::Utf8, 0};
    // The head may end inside a character.
    const size_t rest = head.size() - static_cast<size_t>(end - head.data());
    // After the valid part, g_utf8_get_char_validated returns -2 for a character that is cut off
    // rather than wrong. Such a character lacks at least one of its at most four bytes, so a rest
    // of four or more is a real error and the text is taken as Latin-1.
    if (rest < 4 && g_utf8_get_char_validated(end, static_cast<gssize>(rest)) == gunichar(-2))
        return {TextEncoding::Utf8, 0};
    return {TextEncoding::Latin1, 0};
}

std::string decodeText(std::string_view bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return decodeUtf16(bytes, encoding == TextEncoding::Utf16BE);
    case TextEncoding::Utf32LE:
    case TextEncoding::Utf32BE:
        return decodeUtf32(bytes, encoding == TextEncoding::Utf32BE);
    case TextEncoding::Latin1:
        return decodeLatin1(bytes);
    case TextEncoding::Utf8:
        break;
    }
    gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

// Drops one line ending at most, LF or CR LF. The label would draw it as an extra empty line,
// while earlier line feeds in the block are wanted. A block holding just a line feed becomes empty
// text.
std::string blockText(std::string_view bytes, TextEncoding encoding)
{
    std::string text = decodeText(bytes, encoding);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

double estimateTextHeight(const std::string &utf8, const TextMetrics &metrics)
{
    double lines = 0;
    double line = 0;
    auto endLine = [&] {
        // Each line takes its summed advances divided by the width, rounded up: 25 narrow
        // characters of 10 in a width of 100 give 250 / 100, so 3 lines. An empty line still
        // counts as one, and without a width nothing wraps.
        lines += metrics.width > 0 ? std::max(1.0, std::ceil(line / metrics.width)) : 1;
        line = 0;
    };
    for (const char *p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == '\n')
            endLine();
        else
            line += g_unichar_iswide(c) ? metrics.wide : metrics.narrow;
    }
    // The last line has no line feed after it, so it is counted here; empty text therefore is one
    // line high.
    endLine();
    return lines * metrics.lineHeight;
}

// ---- cutting a text into blocks ------------------------------------------------------------

TextBlockCutter::TextBlockCutter(TextEncoding encoding, const TextMetrics &metrics, uint64_t start)
    : encoding_(encoding), metrics_(metrics), pending_offset_(start)
{
}

// The bytes in one code unit. Blocks end on multiples of it, and feeding starts after the
// byte-order mark, so pending_ starts at a whole unit.
size_t TextBlockCutter::unit() const
{
    switch (encoding_) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return 2;
    case TextEncoding::Utf32LE:
    case TextEncoding::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

// Compares a whole unit, not a byte: in UTF-16LE the character U+010A is stored as 0A 01 and must
// not end a line.
bool TextBlockCutter::isLineFeedAt(size_t at) const
{
    const bool big = encoding_ == TextEncoding::Utf16BE || encoding_ == TextEncoding::Utf32BE;
    return unitAt(pending_, at, unit(), big) == '\n';
}

// In UTF-8 a byte of the form 10xxxxxx continues a character, so for C3 A9 there is no boundary
// before A9. In UTF-16 only the place after a high surrogate is refused, as its low half may
// follow.
bool TextBlockCutter::isCharacterBoundary(size_t at) const
{
    if (at == 0 || at >= pending_.size())
        return true;
    switch (encoding_) {
    case TextEncoding::Utf8:
        return (static_cast<unsigned char>(pending_[at]) & 0xC0) != 0x80;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        uint32_t before = unitAt(pending_, at - 2, 2, encoding_ == TextEncoding::Utf16BE);
        return before < 0xD800 || before > 0xDBFF;
    }
    default:
        return true;
    }
}

size_t TextBlockCutter::blockEnd() const
{
    const size_t step = unit();
    const size_t limit = std::min(kBlockBytes, pending_.size()) / step * step;
    // Searches backwards so that the block holds as many whole lines as fit. With the last line
    // feed at byte 3999 the result is 4000: the line feed belongs to the block it ends.
    for (size_t at = limit; at >= step; at -= step)
        if (isLineFeedAt(at - step))
            return at;
    // One line longer than a block: cut it between two characters.
    for (size_t at = limit; at > 0; at -= step)
        if (isCharacterBoundary(at))
            return at;
    // Reached when no boundary was found, as in a long run of UTF-8 continuation bytes. A full
    // block is returned, so that the loops in feed and finish still make progress.
    return limit;
}

void TextBlockCutter::cut(size_t length, std::vector<TextBlock> &out)
{
    // This view points into pending_, so the height has to be estimated before the erase below.
    std::string_view bytes(pending_.data(), length);
    TextBlock block;
    block.offset = pending_offset_;
    block.length = static_cast<uint32_t>(length);
    block.height = estimateTextHeight(blockText(bytes, encoding_), metrics_);
    out.push_back(block);
    pending_.erase(0, length);
    pending_offset_ += length;
}

void TextBlockCutter::feed(std::string_view bytes, std::vector<TextBlock> &out)
{
    pending_.append(bytes);
    // A remainder of up to kBlockBytes is held back, even when it ends in a line feed, because
    // more lines may still fit into the same block. Only finish gives it out.
    while (pending_.size() > kBlockBytes)
        cut(blockEnd(), out);
}

void TextBlockCutter::finish(std::vector<TextBlock> &out)
{
    while (pending_.size() > kBlockBytes)
        cut(blockEnd(), out);
    if (!pending_.empty())
        cut(pending_.size(), out);
}

// ---- the view ------------------------------------------------------------------------------

// The file, open while the view or its worker reads it (a new copy written
// over its path later does not change what is shown).
struct TextDocumentView::File {
    // The descriptor is closed when the last owner, the view or the worker, lets go of the File.
    int fd = -1;
    uint64_t shown = 0; // the bytes shown: the file's size, at most kMaxBytes

    ~File()
    {
        if (fd >= 0)
            close(fd);
    }
    // Up to length bytes at offset (fewer at the end or on an error).
    std::string read(uint64_t offset, size_t length) const
    {
        std::string out(length, '\0');
        size_t got = 0;
        while (got < length) {
            // pread takes its own offset and leaves the descriptor's position alone, so the main
            // thread and the worker can read the same file at once. A short read is continued, and
            // an interrupted one is tried again.
            ssize_t n = pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }
};

TextDocumentView::TextDocumentView(const Rect &frame) : ScrollView(frame)
{
    setBackgroundColor(Color::rgba(1, 1, 1));
}

TextDocumentView::~TextDocumentView()
{
    // The worker holds the same flag by shared pointer, so it can still read it after the view has
    // gone.
    cancelled_->store(true);
}

std::shared_ptr<TextDocumentView> TextDocumentView::open(const Rect &frame,
                                                         const std::string &path)
{
    // The constructor is private, which rules out make_shared, and start may only run once a
    // shared_ptr owns the view, as indexRest calls shared_from_this.
    std::shared_ptr<TextDocumentView> view(new TextDocumentView(frame));
    view->start(path);
    return view;
}

void TextDocumentView::start(const std::string &path)
{
    metrics_ = measureMetrics();
    auto file = std::make_shared<File>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file->fd < 0 || fstat(file->fd, &st) != 0) {
        // A file that cannot be opened gives an empty view that counts as fully indexed. file_
        // stays null, and textOfBlock checks for that.
        appendBlocks({}, true);
        return;
    }
    file_ = file;
    file->shown = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kMaxBytes);
    const std::string head = file->read(0, static_cast<size_t>(std::min<uint64_t>(
                                                 file->shown, kFirstPart)));
    format_ = detectTextFormat(head);
    TextBlockCutter cutter(format_.encoding, metrics_, format_.markLength);
    std::vector<TextBlock> blocks;
    if (head.size() > format_.markLength)
        cutter.feed(std::string_view(head).substr(format_.markLength), blocks);
    // A short read through an error leaves this false; the worker then tries the rest and reports
    // the end.
    const bool whole = head.size() >= file->shown;
    if (whole)
        cutter.finish(blocks);
    appendBlocks(std::move(blocks), whole);
    // Bytes the cutter still holds are dropped with it and read again. If 3000 of the first 65536
    // bytes are held back, the worker starts at 62536, so no block is cut short where the two
    // parts meet.
    if (!whole)
        indexRest(cutter.pendingOffset());
}

void TextDocumentView::indexRest(uint64_t from)
{
    // A weak reference, so that queued work does not keep a closed view alive; the blocks for a
    // view that has gone are dropped.
    std::weak_ptr<TextDocumentView> self =
        std::static_pointer_cast<TextDocumentView>(shared_from_this());
    auto hand = [self](std::vector<TextBlock> &batch, bool last) {
        fnd::dispatchMainAsync([self, blocks = std::move(batch), last]() mutable {
            if (auto view = self.lock())
                view->appendBlocks(std::move(blocks), last);
        });
        // A moved-from vector has no promised contents, so the batch is emptied before it is
        // filled again.
        batch = {};
    };
    fnd::dispatchGlobalAsync([file = file_, encoding = format_.encoding, metrics = metrics_,
                              from, cancelled = cancelled_, hand] {
        TextBlockCutter cutter(encoding, metrics, from);
        std::vector<TextBlock> batch;
        uint64_t at = from;
        while (at < file->shown && !cancelled->load()) {
            std::string bytes =
                file->read(at, static_cast<size_t>(std::min<uint64_t>(kReadBytes, file->shown - at)));
            // On an error, or if the file has become shorter, indexing stops early, but the blocks
            // so far are still finished and handed over as the last batch.
            if (bytes.empty())
                break;
            at += bytes.size();
            cutter.feed(bytes, batch);
            if (batch.size() >= kBatchBlocks)
                hand(batch, false);
        }
        if (cancelled->load())
            return;
        cutter.finish(batch);
        hand(batch, true);
    });
}

// Batches have to arrive in file order, as the tops are running sums over blocks_. The call with
// last set may carry no blocks and still marks the index as complete.
void TextDocumentView::appendBlocks(std::vector<TextBlock> blocks, bool last)
{
    blocks_.insert(blocks_.end(), blocks.begin(), blocks.end());
    indexed_ = last;
    tops_dirty_ = true;
    tile();
}

TextMetrics TextDocumentView::measureMetrics() const
{
    const Font f = font();
    static const std::string narrow =
        "The quick brown fox jumps over the lazy dog, 0123456789 times.";
    const Size one = measureText("Ag", f);
    TextMetrics out;
    out.width = textWidth();
    // The sample is plain ASCII, so its size in bytes is its number of characters and the result
    // is an average advance.
    out.narrow = measureText(narrow, f).width / static_cast<double>(narrow.size());
    out.wide = measureText("中", f).width;
    // The height a second line adds is the distance from line to line, which one line's height
    // alone need not equal.
    out.lineHeight = measureText("Ag\nAg", f).height - one.height;
    return out;
}

double TextDocumentView::textWidth() const
{
    // At least 1, because tile divides by this width.
    return std::max(1.0, bounds().width() - 2 * kMargin);
}

std::vector<std::pair<size_t, LabelPtr>> TextDocumentView::shownBlocks() const
{
    return {labels_.begin(), labels_.end()};
}

std::string TextDocumentView::textOfBlock(size_t i) const
{
    if (!file_ || i >= blocks_.size())
        return "";
    return blockText(file_->read(blocks_[i].offset, blocks_[i].length), format_.encoding);
}

void TextDocumentView::layoutSubviews()
{
    tile();
}

void TextDocumentView::contentOffsetDidChange()
{
    tile();
}

void TextDocumentView::updateTops()
{
    if (!tops_dirty_)
        return;
    // One entry more than there are blocks: heights 40 and 60 give 0, 40 and 100. The last entry
    // is the whole height, and lets tile use tops_[i + 1] as the bottom of any block.
    tops_.resize(blocks_.size() + 1);
    double y = 0;
    for (size_t i = 0; i < blocks_.size(); i++) {
        tops_[i] = y;
        y += blocks_[i].height;
    }
    tops_.back() = y;
    tops_dirty_ = false;
}

size_t TextDocumentView::blockAt(double y) const
{
    if (blocks_.empty())
        return 0;
    // Finds the last block whose top is not below y, leaving out the total at the end. With tops
    // 0, 40 and 100, y = 40 gives block 1, y = -5 gives 0 and y = 500 gives 1. The tops must be up
    // to date.
    auto after = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    return after == tops_.begin() ? 0 : static_cast<size_t>(after - tops_.begin()) - 1;
}

// Reads and measures the block but sets no frame: tile does that once the tops have settled. A
// block measured before keeps its height, so bringing it back moves nothing.
void TextDocumentView::show(size_t i)
{
    auto label = std::make_shared<Label>();
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setFont(font());
    label->setText(textOfBlock(i));
    if (!blocks_[i].measured) {
        // An empty line still takes a line.
        blocks_[i].height = label->text().empty()
                                ? metrics_.lineHeight
                                : label->sizeThatFits({textWidth(), 1e9}).height;
        blocks_[i].measured = true;
        tops_dirty_ = true;
    }
    addSubview(label);
    labels_.emplace(i, label);
}

void TextDocumentView::tile()
{
    // Moving the bounds or setting the content size below can lead to contentOffsetDidChange,
    // which calls tile again while labels_ and tops_ are in use.
    if (tiling_)
        return;
    tiling_ = true;
    const double width = textWidth();
    if (width != metrics_.width) {
        // Wrapped anew: every block is estimated again from its last height.
        for (TextBlock &block : blocks_) {
            // The same text in a narrower column is higher in proportion: 100 high at a width of
            // 300 becomes 150 at 200. This needs the old width, so metrics_ is measured again only
            // after the loop.
            block.height *= metrics_.width / width;
            block.measured = false;
        }
        for (auto &[i, label] : labels_)
            label->removeFromSuperview();
        labels_.clear();
        metrics_ = measureMetrics();
        tops_dirty_ = true;
    }
    updateTops();
    Rect b = bounds();
    const double screen = b.height();
    // What is in reach: the blocks in sight and a screen on either side.
    auto reach = [&](double &from, double &to) {
        from = b.minY() - kMargin - screen;
        to = b.maxY() - kMargin + screen;
    };
    double from = 0, to = 0;
    if (!blocks_.empty()) {
        // The first block in sight stays where it is while blocks above it
        // take their measured height.
        const size_t anchor = blockAt(b.minY() - kMargin);
        const double shift = b.minY() - kMargin - tops_[anchor];
        // Measured heights move the tops, which can bring further blocks into reach, so the search
        // repeats until a pass measures nothing new. The limit of eight bounds the work in one
        // call.
        for (int pass = 0; pass < 8; pass++) {
            reach(from, to);
            for (size_t i = blockAt(from); i < blocks_.size() && tops_[i] < to; i++)
                if (!labels_.count(i))
                    show(i);
            if (!tops_dirty_)
                break;
            updateTops();
            // Say the anchor's top was 500 and the view had scrolled 30 into it, at 550. If a
            // block above grows by 30, the top becomes 530 and the offset 20 + 530 + 30 = 580, so
            // the text in sight does not jump.
            const double y = kMargin + tops_[anchor] + shift;
            if (y != b.minY()) {
                b.origin.y = y;
                setBounds(b);
            }
        }
    }
    // The labels out of reach go.
    reach(from, to);
    // Labels kept from earlier calls are framed again too, since the tops above them may have
    // changed.
    for (auto it = labels_.begin(); it != labels_.end();) {
        const size_t i = it->first;
        if (i < blocks_.size() && tops_[i + 1] > from && tops_[i] < to) {
            it->second->setFrame({kMargin, kMargin + tops_[i], width, blocks_[i].height});
            ++it;
        } else {
            it->second->removeFromSuperview();
            it = labels_.erase(it);
        }
    }
    const double height = blocks_.empty() ? 0 : tops_.back();
    setContentSize({b.width(), height + 2 * kMargin});
    tiling_ = false;
}

} // namespace ui
