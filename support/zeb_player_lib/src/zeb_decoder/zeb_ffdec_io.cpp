// Network names reach the input layer through an I/O context of our own
// over the input hooks, in place of FFmpeg's HTTP protocol.
#include <cerrno>

#include "zeb_ffdec.h"

namespace
{

constexpr int kIoBufferSize = 32768;

int hooked_read(void *opaque, uint8_t *buffer, int size)
{
    ffdec *d = static_cast<ffdec *>(opaque);
    int n = ffdec_hooks()->read(buffer, size, d->input);
    // A count larger than the request would carry both FFmpeg and input_position past the bytes
    // really held.
    if (n > size)
        return AVERROR(EIO);
    if (n > 0) {
        // Kept by hand because SEEK_CUR below is worked out from it.
        d->input_position += n;
        return n;
    }
    // Interrupted reads may be tried again; a stopped input reads as ended.
    if (n == -2)
        return AVERROR(EAGAIN);
    return AVERROR_EOF;
}

int64_t hooked_seek(void *opaque, int64_t offset, int whence)
{
    ffdec *d = static_cast<ffdec *>(opaque);
    const zeb_io_hooks *hooks = ffdec_hooks();
    // AVSEEK_FORCE is a flag mixed into whence and would spoil the comparisons below.
    whence &= ~AVSEEK_FORCE;
    // A size query must leave the position alone.
    if (whence == AVSEEK_SIZE)
        return hooks->length(d->input);
    // The hook takes absolute offsets only: at position 5000, a relative -1000 becomes 4000.
    if (whence == SEEK_CUR)
        offset += d->input_position;
    else if (whence == SEEK_END)
        offset += hooks->length(d->input);
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (offset < 0)
        return AVERROR(EINVAL);
    int64_t position = hooks->seek(offset, d->input);
    if (position < 0)
        return AVERROR(EIO);
    d->input_position = position;
    return position;
}

} // namespace

// Expects d->avio to be null on entry, as the failure check relies on it. The context keeps d for
// its callbacks, so d must outlive it.
AVIOContext *ffdec_open_hooked_io(ffdec *d, const char *name)
{
    const zeb_io_hooks *hooks = ffdec_hooks();
    d->input = hooks->open(name);
    if (d->input == nullptr)
        return nullptr;
    d->input_position = 0;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    if (buffer != nullptr)
        d->avio =
            avio_alloc_context(buffer, kIoBufferSize, 0, d, hooked_read, nullptr, hooked_seek);
    if (d->avio == nullptr) {
        // Without a context nobody else owns the buffer, and the close below would not find it.
        av_free(buffer);
        ffdec_close_hooked_io(d);
        return nullptr;
    }
    d->avio->seekable = AVIO_SEEKABLE_NORMAL;
    return d->avio;
}

void ffdec_close_hooked_io(ffdec *d)
{
    if (d->avio != nullptr) {
        // Freed through the context, since FFmpeg may have replaced the buffer first given, and
        // avio_context_free leaves it alone.
        av_freep(&d->avio->buffer);
        avio_context_free(&d->avio);
    }
    if (d->input != nullptr) {
        ffdec_hooks()->close(d->input);
        d->input = nullptr;
    }
}
