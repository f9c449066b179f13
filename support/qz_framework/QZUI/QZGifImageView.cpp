#include "QZGifImageView.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "ui_graphics.h"

namespace
{

static uint16_t le16(const std::string &s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}

// One pass over a GIF stream. A read that would pass the end takes nothing
// and fails; the parse then ends.
class GifParser
{
  public:
    explicit GifParser(std::string_view stream) : GIF_pointer(stream) {}
    QZGifFrames run();
    // The largest area a decoder fills for one picture of the stream read so
    // far: the logical screen, or an image that claims more.
    uint64_t largestPixels() const { return GIF_largest; }

  private:
    bool GIFGetBytes(size_t n);
    bool GIFSkipBytes(size_t n);
    uint8_t byte(size_t i) const { return static_cast<uint8_t>(GIF_buffer[i]); }
    void GIFReadExtensions();
    void GIFReadDescriptor();

    std::string_view GIF_pointer;
    std::string GIF_buffer;
    std::string GIF_screen;
    std::string GIF_global;
    QZGifFrames GIF_frames;
    int GIF_sorted = 0;
    int GIF_colorS = 0;
    int GIF_colorC = 0;
    int GIF_colorF = 0;
    size_t dataPointer = 0;
    uint64_t GIF_largest = 0;
};

bool GifParser::GIFGetBytes(size_t n)
{
    if (n > GIF_pointer.size() - dataPointer)
        return false;
    GIF_buffer.assign(GIF_pointer.substr(dataPointer, n));
    dataPointer += n;
    return true;
}

bool GifParser::GIFSkipBytes(size_t n)
{
    if (n > GIF_pointer.size() - dataPointer)
        return false;
    dataPointer += n;
    return true;
}

QZGifFrames GifParser::run()
{
    if (!GIFSkipBytes(6) || !GIFGetBytes(7))
        return {};
    GIF_screen = GIF_buffer;
    GIF_largest = uint64_t(le16(GIF_screen, 0)) * le16(GIF_screen, 2);
    uint8_t packed = static_cast<uint8_t>(GIF_screen[4]);
    GIF_colorF = (packed >> 7) & 1;
    GIF_sorted = (packed >> 3) & 1;
    GIF_colorC = packed & 7;
    GIF_colorS = 2 << GIF_colorC;
    if (GIF_colorF == 1) {
        if (!GIFGetBytes(3 * static_cast<size_t>(GIF_colorS)))
            return {};
        GIF_global = GIF_buffer;
    }
    while (GIFGetBytes(1)) {
        uint8_t b = byte(0);
        if (b == 0x3B)
            break;
        if (b == 0x21)
            GIFReadExtensions();
        else if (b == 0x2C)
            GIFReadDescriptor();
    }
    return std::move(GIF_frames);
}

// Reads up to the extension's first zero byte; a graphic control extension
// (0xF9 then 0x04) makes a new frame record. What is left of another
// extension is passed over byte by byte by the main loop.
void GifParser::GIFReadExtensions()
{
    int previous = -1;
    while (GIFGetBytes(1)) {
        uint8_t b = byte(0);
        if (previous == 0xF9 && b == 0x04) {
            if (!GIFGetBytes(5))
                return;
            auto frame = std::make_shared<QZAnimatedGifFrame>();
            frame->disposalMethod = (byte(0) >> 2) & 7;
            frame->delay = byte(1) + 256 * byte(2);
            frame->header = std::string("\x21\xF9\x04", 3) + GIF_buffer;
            GIF_frames.push_back(std::move(frame));
            return;
        }
        if (b == 0)
            return;
        previous = b;
    }
}

// An image: its descriptor, colour table and data become the standalone file
// of the last frame record (an image before any graphic control extension
// is read and dropped).
void GifParser::GIFReadDescriptor()
{
    if (!GIFGetBytes(9))
        return;
    const std::string descriptor = GIF_buffer;
    std::shared_ptr<QZAnimatedGifFrame> frame = GIF_frames.empty() ? nullptr : GIF_frames.back();
    ui::Rect area(le16(descriptor, 0), le16(descriptor, 2), le16(descriptor, 4),
                  le16(descriptor, 6));
    GIF_largest = std::max(GIF_largest, uint64_t(le16(descriptor, 4)) * le16(descriptor, 6));

    uint8_t packed = static_cast<uint8_t>(descriptor[8]);
    GIF_colorF = (packed >> 7) & 1;
    int sorted = GIF_colorF ? (packed >> 5) & 1 : GIF_sorted;
    int sizeBits = GIF_colorF ? packed & 7 : GIF_colorC;
    uint8_t screenPacked = static_cast<uint8_t>(GIF_screen[4]);
    GIF_screen[4] =
        static_cast<char>(0x80 | (sorted ? 0x08 : 0) | sizeBits | (screenPacked & 0x70));

    std::string file = "GIF89a" + GIF_screen;
    const size_t tableBytes = 3 * (size_t{2} << sizeBits);
    if (GIF_colorF) {
        // The stream ends inside the table: no whole frame file to keep.
        if (!GIFGetBytes(tableBytes))
            return;
        file += GIF_buffer;
    } else if (GIF_global.size() == tableBytes) {
        file += GIF_global;
    } else {
        // No colour table at all: the table the header announces, black.
        file.append(tableBytes, '\0');
    }
    file += frame ? frame->header : std::string();
    file += '\x2C';
    file += descriptor.substr(0, 8);
    file += static_cast<char>(packed & 0x40);
    if (GIFGetBytes(1)) {
        file += GIF_buffer; // LZW minimum code size
        while (GIFGetBytes(1)) {
            size_t length = byte(0);
            file += GIF_buffer;
            if (length == 0 || !GIFGetBytes(length))
                break;
            file += GIF_buffer;
        }
    }
    file += '\x3B';
    if (frame) {
        frame->area = area;
        frame->data = std::move(file);
    }
}

// Width times height of the stream's logical screen; 0 when it is cut short.
uint64_t logicalScreenPixels(std::string_view gif)
{
    if (gif.size() < 10)
        return 0;
    auto at = [&](size_t i) { return static_cast<uint8_t>(gif[i]); };
    return uint64_t(at(6) | at(7) << 8) * uint64_t(at(8) | at(9) << 8);
}

} // namespace

bool QZGifImageView::isGifImage(std::string_view data)
{
    return data.size() >= 4 && data.substr(0, 4) == "GIF8";
}

QZGifFrames QZGifImageView::decodeGIF(std::string_view data)
{
    return GifParser(data).run();
}

uint64_t QZGifImageView::largestPicturePixels(std::string_view data)
{
    GifParser parser(data);
    parser.run();
    return parser.largestPixels();
}

std::shared_ptr<QZGifImageView> QZGifImageView::initWithGIFFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return nullptr;
    return initWithGIFData(data);
}

std::shared_ptr<QZGifImageView> QZGifImageView::initWithGIFData(std::string_view data)
{
    if (data.size() < 4)
        return nullptr;
    auto view = std::shared_ptr<QZGifImageView>(new QZGifImageView());
    if (isGifImage(data)) {
        // Every frame decodes to the whole logical screen, or to the image's
        // own area where it claims more (a 193-byte file can claim 14409 x
        // 24887): beyond the budget nothing is decoded, not even as a still
        // image.
        GifParser parser(data);
        view->frames_ = parser.run();
        if (parser.largestPixels() > kMaxCompositedPixels) {
            view->frames_.clear();
            return view;
        }
        if (!view->frames_.empty() && view->loadImageData())
            return view;
        view->frames_.clear();
    }
    ui::ImagePtr still = ui::Image::fromData(data);
    view->setImage(still);
    if (still)
        view->setFrame(ui::Rect(0, 0, still->size().width, still->size().height));
    return view;
}

QZGifFrames QZGifImageView::getGifFrames(std::string_view data)
{
    auto view = initWithGIFData(data);
    return view ? view->frames_ : QZGifFrames();
}

void QZGifImageView::setGIF_frames(QZGifFrames frames)
{
    frames_ = std::move(frames);
    loadImageData();
}

std::optional<std::string> QZGifImageView::getFrameAsDataAtIndex(size_t index) const
{
    if (index >= frames_.size())
        return std::nullopt;
    return frames_[index]->data;
}

ui::ImagePtr QZGifImageView::getFrameAsImageAtIndex(size_t index) const
{
    auto data = getFrameAsDataAtIndex(index);
    if (!data || data->empty())
        return nullptr;
    return ui::Image::fromData(*data);
}

bool QZGifImageView::loadImageData()
{
    uint64_t framePixels = frames_.empty() ? 0 : logicalScreenPixels(frames_[0]->data);
    if (framePixels * frames_.size() > kMaxCompositedPixels)
        return false;
    // A frame whose file the decoder cannot read has no picture and is left
    // out of the animation.
    std::vector<std::pair<std::shared_ptr<QZAnimatedGifFrame>, ui::ImagePtr>> pictures;
    for (size_t i = 0; i < frames_.size(); i++)
        if (auto picture = getFrameAsImageAtIndex(i))
            pictures.emplace_back(frames_[i], std::move(picture));
    if (pictures.empty())
        return false;
    const ui::Size size = pictures[0].second->size();

    ui::ImageContext canvas(size);
    ui::GraphicsContext &gc = canvas.context();
    const ui::Rect whole(0, 0, size.width, size.height);
    std::vector<ui::ImagePtr> composited;
    composited.reserve(pictures.size());
    for (auto &[frame, picture] : pictures) {
        const int disposal = frame->disposalMethod;
        ui::ImagePtr saved = disposal == 3 ? canvas.image() : nullptr;
        gc.save();
        if (disposal >= 1 && disposal <= 3)
            gc.clipToRect(frame->area);
        gc.drawImage(*picture, whole);
        gc.restore();
        if (frame->delay <= 0)
            frame->delay = 10;
        composited.push_back(canvas.image());
        if (disposal == 2 || disposal == 3)
            gc.clearRect(frame->area);
        if (disposal == 3)
            gc.drawImage(*saved, whole);
    }
    stopAnimating();
    setImage(composited.front());
    setAnimationImages(std::move(composited));
    if (frame().size.width == 0 && frame().size.height == 0)
        setFrame(ui::Rect(frame().origin, size));
    setFSpeedRate(speedRate_);
    return true;
}

void QZGifImageView::setFSpeedRate(float rate)
{
    speedRate_ = std::isnan(rate) || rate <= 0 ? 1.0f : rate;
    if (animationImages().empty())
        return;
    stopAnimating();
    double total = 0;
    for (const auto &frame : frames_)
        total += frame->delay;
    setAnimationDuration(total / speedRate_ / 100);
    setAnimationRepeatCount(0);
    startAnimating();
}
