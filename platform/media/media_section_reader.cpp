/*
 * Pulls H.264 pictures out of a media file one at a time and hands them on as NV12. Opening picks
 * the track and mutes the others, starting sets up the decoder, and each pull then runs demuxer,
 * decoder, scaler and, where the ranges differ, a range table. All of it works on one State, whose
 * status gates the calls: the format can be set and the decoder started only while it is Unknown,
 * and samples flow only while it is Reading. Completed and Failed are final, so reading a track
 * again takes a new reader.
 */
#include "media_section_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace media
{

struct SectionReader::State {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwsContext *sws = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *decoded = nullptr;
    AVFrame *output = nullptr; // NV12, reused for every sample
    int stream = -1;
    uint32_t pixelFormat = kPixelFormat420v;
    ReaderStatus status = ReaderStatus::Unknown;
    bool draining = false; // the demuxer is at its end, the decoder is flushed

    // Each of these calls accepts a null pointer, so a State left half built by a failed open or
    // start is released the same way as a complete one.
    ~State()
    {
        sws_freeContext(sws);
        av_frame_free(&output);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

namespace
{

void set_error(std::string *error, const std::string &text)
{
    if (error != nullptr)
        *error = text;
}

// Feeds the decoder until it gives a picture: 0 with a picture in `decoded`,
// AVERROR_EOF at the end of the track, another negative value on an error.
int decode_next(SectionReader::State &s)
{
    for (;;) {
        // Asking for a picture before sending anything drains what the decoder already holds. A
        // packet is sent only after the decoder has said it needs input, so the send is not turned
        // away for a full queue.
        int rc = avcodec_receive_frame(s.codec, s.decoded);
        if (rc != AVERROR(EAGAIN))
            return rc;
        // Once flushed, the decoder gets no more input, so a request for more also counts as the
        // end; without this the loop would read past the end again.
        if (s.draining)
            return AVERROR_EOF;
        rc = av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) {
            s.draining = true;
            // The null packet starts the flush: pictures held back for reordering still come out
            // of the next rounds, and the end is reported only after them.
            rc = avcodec_send_packet(s.codec, nullptr);
        } else if (rc < 0) {
            return rc;
        } else {
            // A packet of another stream leaves rc at the success of the read, so it is dropped
            // and the loop goes on.
            if (s.packet->stream_index == s.stream)
                rc = avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
        }
        // A damaged slice is the decoder's to conceal; only a refused
        // packet that it cannot take at all ends the track.
        if (rc < 0 && rc != AVERROR_INVALIDDATA)
            return rc;
    }
}

// Maps every sample of an NV12 frame between video range (luma 16-235,
// chroma 16-240) and full range (0-255). The scaler's plain interleaving
// path leaves the range as it is, so the reader does this step itself.
void convert_range(AVFrame *frame, bool to_full)
{
    // One table for luma and one for chroma, so the rounding and clamping are worked out 256 times
    // and not for every sample.
    uint8_t tables[2][256];
    for (int v = 0; v < 256; v++) {
        // To full range, luma 16 gives 0 and 235 gives 255; to video range, 255 gives 219 + 16 =
        // 235. Chroma scales around its neutral 128, which stays 128 both ways.
        double luma = to_full ? (v - 16) * 255.0 / 219.0 : v * 219.0 / 255.0 + 16;
        double chroma = to_full ? (v - 128) * 255.0 / 224.0 + 128 : (v - 128) * 224.0 / 255.0 + 128;
        // Adding 0.5 makes the cast round to nearest. The clamp is needed for input outside the
        // nominal range: luma 10 would come to about -7 and becomes 0.
        tables[0][v] = static_cast<uint8_t>(av_clipd(luma + 0.5, 0, 255));
        tables[1][v] = static_cast<uint8_t>(av_clipd(chroma + 0.5, 0, 255));
    }
    const int rows[2] = {frame->height, (frame->height + 1) / 2};
    // Chroma has half the rows, rounded up, and two bytes for each pair of columns: a 5x5 picture
    // has 3 chroma rows of 6 bytes. The padding up to the line size is left alone.
    const int columns[2] = {frame->width, (frame->width + 1) / 2 * 2};
    for (int plane = 0; plane < 2; plane++) {
        for (int y = 0; y < rows[plane]; y++) {
            uint8_t *row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < columns[plane]; x++)
                row[x] = tables[plane][row[x]];
        }
    }
}

// Converts the decoded picture into the NV12 output frame, in the range the
// caller asked for.
bool convert(SectionReader::State &s)
{
    AVFrame *in = s.decoded;
    AVFrame *out = s.output;
    // True for the first picture, as a new frame has size 0x0, and again if the size changes
    // within the track. The unref clears the frame's fields, so format and size are set after it,
    // and the buffer call needs them.
    if (out->width != in->width || out->height != in->height) {
        av_frame_unref(out);
        out->format = AV_PIX_FMT_NV12;
        out->width = in->width;
        out->height = in->height;
        if (av_frame_get_buffer(out, 0) < 0)
            return false;
    }
    if (av_frame_make_writable(out) < 0)
        return false;
    // The cached context is kept while size and pixel format stay the same and is rebuilt when
    // either changes. Input and output sizes are equal, so only the layout is converted.
    s.sws = sws_getCachedContext(s.sws, in->width, in->height,
                                 static_cast<AVPixelFormat>(in->format), in->width, in->height,
                                 AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (s.sws == nullptr)
        return false;
    int rc = sws_scale(s.sws, in->data, in->linesize, 0, in->height, out->data, out->linesize);
    // The range is known either from the frame's own mark or from the older J pixel format, which
    // implies full range. An unmarked picture counts as video range.
    bool full_in = in->color_range == AVCOL_RANGE_JPEG || in->format == AV_PIX_FMT_YUVJ420P;
    bool full_out = s.pixelFormat == kPixelFormat420f;
    if (full_in != full_out)
        convert_range(out, full_out);
    // The timestamp must be taken before the unref below, which resets the fields of the decoded
    // frame.
    out->pts = in->best_effort_timestamp;
    av_frame_unref(in);
    return rc == out->height;
}

} // namespace

SectionReader::SectionReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because the unique_ptr needs the complete State to delete
// it.
SectionReader::~SectionReader() = default;

std::unique_ptr<SectionReader> SectionReader::open(const std::string &path, std::string *error)
{
    auto state = std::make_unique<State>();
    if (avformat_open_input(&state->format, path.c_str(), nullptr, nullptr) < 0) {
        set_error(error, "cannot open " + path);
        return nullptr;
    }
    if (avformat_find_stream_info(state->format, nullptr) < 0) {
        set_error(error, "cannot read the streams of " + path);
        return nullptr;
    }
    // The search stops at the first video track, so a file whose first one has another codec is
    // refused even if an H.264 track follows.
    for (unsigned i = 0; i < state->format->nb_streams; i++) {
        if (state->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            state->stream = static_cast<int>(i);
            break;
        }
    }
    if (state->stream < 0) {
        set_error(error, "no video track in " + path);
        return nullptr;
    }
    const AVCodecParameters *par = state->format->streams[state->stream]->codecpar;
    if (par->codec_id != AV_CODEC_ID_H264 || par->width <= 0 || par->height <= 0) {
        set_error(error, "the video track of " + path + " is not H.264");
        return nullptr;
    }
    // Only the chosen track is demuxed.
    for (unsigned i = 0; i < state->format->nb_streams; i++)
        if (static_cast<int>(i) != state->stream)
            state->format->streams[i]->discard = AVDISCARD_ALL;
    // The constructor is private, which puts it out of make_unique's reach.
    return std::unique_ptr<SectionReader>(new SectionReader(std::move(state)));
}

int SectionReader::width() const
{
    // Taken from the container's parameters, so the size is known before start; a sample carries
    // the size of its own decoded picture.
    return state_->format->streams[state_->stream]->codecpar->width;
}

int SectionReader::height() const
{
    return state_->format->streams[state_->stream]->codecpar->height;
}

bool SectionReader::setOutputFormat(uint32_t format)
{
    if (state_->status != ReaderStatus::Unknown)
        return false;
    if (format != kPixelFormat420v && format != kPixelFormat420f)
        return false;
    state_->pixelFormat = format;
    return true;
}

bool SectionReader::start()
{
    State &s = *state_;
    if (s.status != ReaderStatus::Unknown)
        return false;
    // Failed is set in advance so that each early return below leaves it in place; only the last
    // step turns it into Reading. A failed start therefore cannot be tried again on the same
    // reader.
    s.status = ReaderStatus::Failed;
    const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (decoder == nullptr)
        return false;
    s.codec = avcodec_alloc_context3(decoder);
    if (s.codec == nullptr ||
        avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar) < 0)
        return false;
    // One picture at a time, as the hardware gives them; sections are short.
    s.codec->thread_count = 1;
    s.codec->pkt_timebase = s.format->streams[s.stream]->time_base;
    if (avcodec_open2(s.codec, decoder, nullptr) < 0)
        return false;
    s.packet = av_packet_alloc();
    s.decoded = av_frame_alloc();
    s.output = av_frame_alloc();
    if (s.packet == nullptr || s.decoded == nullptr || s.output == nullptr)
        return false;
    s.status = ReaderStatus::Reading;
    return true;
}

ReaderStatus SectionReader::status() const
{
    return state_->status;
}

bool SectionReader::nextSample(Sample *sample)
{
    State &s = *state_;
    if (s.status != ReaderStatus::Reading)
        return false;
    int rc = decode_next(s);
    // The end has to be told apart first, since AVERROR_EOF is itself negative and would otherwise
    // count as a failure.
    if (rc == AVERROR_EOF) {
        s.status = ReaderStatus::Completed;
        return false;
    }
    if (rc < 0 || !convert(s)) {
        s.status = ReaderStatus::Failed;
        return false;
    }
    const AVRational tb = s.format->streams[s.stream]->time_base;
    // With a time base of 1/12800, a timestamp of 512 gives 512 * 1000 / 12800 = 40 ms. A picture
    // without a timestamp gets 0.
    sample->timeMs =
        s.output->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(s.output->pts, tb, AVRational{1, 1000});
    sample->width = s.output->width;
    sample->height = s.output->height;
    for (int i = 0; i < 2; i++) {
        // These point into the output frame, which the next conversion overwrites; a caller that
        // keeps a picture must copy it.
        sample->planes[i] = s.output->data[i];
        sample->lineSizes[i] = s.output->linesize[i];
    }
    return true;
}

} // namespace media
