// The video decoder's picture buffers. Large pictures come from a pool of
// blocks backed by large pages: the decoder reads its reference pictures at
// places scattered over them, and a few large pages cover what takes
// hundreds of small ones. Smaller pictures keep FFmpeg's own buffers. The
// line sizes are FFmpeg's, and so is the padding past every plane for the
// decoder's over-reads, but where the player can take the picture as it is
// (see packed_planes): there the planes follow one another, padding after
// the last.
#include "zeb_ffdec.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "zeb_port.h"

namespace
{

// Below this a picture spans too few large pages to gain from them.
constexpr size_t kLargePicture = size_t(1) << 20;
// The widest alignment FFmpeg's vector code asks of a plane.
constexpr size_t kPlaneAlign = 64;

// A plane's room in the block: what FFmpeg's own buffers add past each
// plane (16 bytes and an alignment's worth), up to the next plane's start.
size_t plane_span(size_t bytes)
{
    return (bytes + 16 + kPlaneAlign - 1 + kPlaneAlign - 1) & ~(kPlaneAlign - 1);
}

void free_block(void *, uint8_t *data)
{
    zeb_free(data);
}

AVBufferRef *new_block(size_t size)
{
    uint8_t *data = static_cast<uint8_t *>(zeb_malloc_pages(size));
    AVBufferRef *ref =
        data != nullptr ? av_buffer_create(data, size, free_block, nullptr, 0) : nullptr;
    if (ref == nullptr)
        zeb_free(data);
    return ref;
}

// The line sizes and plane sizes FFmpeg would give this picture, with the
// whole size; 0 when the format or size is refused.
size_t picture_layout(AVCodecContext *ctx, const AVFrame *frame, int linesize[4],
                      size_t plane_bytes[4])
{
    int w = frame->width;
    int h = frame->height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(ctx, &w, &h, align);
    // The width grows until every line size meets its alignment.
    for (int unaligned = 1; unaligned != 0; w += w & ~(w - 1)) {
        if (av_image_fill_linesizes(linesize, AVPixelFormat(frame->format), w) < 0)
            return 0;
        unaligned = 0;
        for (int i = 0; i < 4; ++i)
            unaligned |= linesize[i] % align[i];
    }
    ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    if (av_image_fill_plane_sizes(plane_bytes, AVPixelFormat(frame->format), h, strides) < 0)
        return 0;
    size_t total = 0;
    for (int i = 0; i < 4; ++i)
        total += plane_bytes[i] > 0 ? plane_span(plane_bytes[i]) : 0;
    return total;
}

// Whether the picture's planes go one right after the other, as the
// player's packed 4:2:0 picture has them, so that the player can hand the
// decoder's picture on without a copy: H.264 in 4:2:0 whose rows are as long
// as the picture is wide. Only H.264: it writes whole macroblocks inside the
// size it asks a buffer for (a whole number of them), never below it, so no
// plane's writes reach the next; its reads of a line past a plane fall in
// the next plane or in the room the block keeps past the last one.
bool packed_planes(const AVCodecContext *ctx, const AVFrame *frame, const int linesize[4])
{
    return ctx->codec_id == AV_CODEC_ID_H264 &&
           (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) &&
           frame->width % 2 == 0 && frame->height % 2 == 0 && linesize[0] == frame->width &&
           linesize[1] == frame->width / 2 && linesize[2] == linesize[1];
}

} // namespace

int ffdec_get_picture_buffer(AVCodecContext *ctx, AVFrame *frame, int flags)
{
    ffdec *d = static_cast<ffdec *>(ctx->opaque);
    int linesize[4] = {};
    size_t plane_bytes[4] = {};
    size_t size =
        ctx->hw_frames_ctx == nullptr ? picture_layout(ctx, frame, linesize, plane_bytes) : 0;
    if (size < kLargePicture)
        return avcodec_default_get_buffer2(ctx, frame, flags);
    bool packed = packed_planes(ctx, frame, linesize);
    if (packed) {
        // A host may read the player's picture length from its start: two
        // bytes a pixel for 4:2:0.
        size = std::max(size, size_t(frame->width) * size_t(frame->height) * 2);
    }
    if (d->picture_pool == nullptr || d->picture_pool_size != size) {
        // Pictures still out keep the old pool alive until they come back.
        av_buffer_pool_uninit(&d->picture_pool);
        d->picture_pool = av_buffer_pool_init(size, new_block);
        d->picture_pool_size = d->picture_pool != nullptr ? size : 0;
    }
    frame->buf[0] = d->picture_pool != nullptr ? av_buffer_pool_get(d->picture_pool) : nullptr;
    if (frame->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    uint8_t *plane = frame->buf[0]->data;
    for (int i = 0; i < 4 && plane_bytes[i] > 0; ++i) {
        frame->data[i] = plane;
        frame->linesize[i] = linesize[i];
        // Packed: a plane ends where its last row does.
        plane += packed ? size_t(linesize[i]) * size_t(i == 0 ? frame->height : frame->height / 2)
                        : plane_span(plane_bytes[i]);
    }
    frame->extended_data = frame->data;
    return 0;
}
