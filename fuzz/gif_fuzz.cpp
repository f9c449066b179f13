// The animated GIF view's own stream parse, on outside GIF data: every
// frame file it cuts out must be a whole GIF file (signature, screen, the
// table its header announces, control block, trailer), and the view built
// from the data (frame decoding and compositing) must not fail on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QZGifImageView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    QZGifFrames frames = QZGifImageView::decodeGIF(bytes);
    for (const auto &frame : frames) {
        if (frame->header.size() != 8 || frame->disposalMethod < 0 || frame->disposalMethod > 7)
            abort();
        const std::string &file = frame->data;
        if (file.empty())
            continue;
        if (file.size() < 13 || file.compare(0, 6, "GIF89a") != 0 || file.back() != ';')
            abort();
        uint8_t packed = static_cast<uint8_t>(file[10]);
        size_t table = 3 * (size_t{2} << (packed & 7));
        if (!(packed & 0x80) || file.size() < 13 + table + 8 + 10 + 1 ||
            file.compare(13 + table, 8, frame->header) != 0 || file[13 + table + 8] != ',')
            abort();
    }
    // Compositing decodes every frame at the logical screen's size (or an
    // image's own, where larger): keep the runs quick by leaving out large
    // pictures (the view's own budget is tested elsewhere). A GIF that
    // claims a picture beyond that budget is refused before any decoding,
    // so it costs no more than the parse: it goes through, to reach the
    // refusal.
    uint64_t pixels = QZGifImageView::largestPicturePixels(bytes);
    bool refused =
        QZGifImageView::isGifImage(bytes) && pixels > QZGifImageView::kMaxCompositedPixels;
    if (!refused && pixels * (frames.size() + 1) > (1u << 20))
        return 0;
    QZGifImageView::initWithGIFData(bytes);
    return 0;
}
