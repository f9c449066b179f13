/*
 * Serves bytes, and text decoded from UTF-16, out of a fixed buffer that is refilled through hooks
 * set by the kind that opened the path. The stream starts zeroed, so a null hook means the kind
 * lacks that ability. The pos field is the source position just past the buffered bytes, and the
 * read position is derived from it with buf_len and buf_pos, so refills and seeks must keep the
 * three in step. Reads go from stream_read_until through read_byte to stream_fill_buffer; a seek
 * stays inside the buffer if it can and otherwise repositions the source and refills.
 */
#include "subtitle_stream.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// What a kind's open gives back.
enum : int {
    STREAM_OPEN_NO_MATCH = 0, // try the next kind
    STREAM_OPEN_OK = 1,
    STREAM_OPEN_FAILED = -1, // stop here
};

// On any result but STREAM_OPEN_OK, open_stream frees the stream without calling its close hook,
// so an open that fails must itself release what it acquired.
typedef int (*stream_open_func)(subtitle_stream *s, const char *target, int *file_format);

struct stream_info {
    const char *name;
    stream_open_func open;
    const char *protocols[3];
};

int open_empty(subtitle_stream *s, const char *, int *)
{
    s->type = STREAMTYPE_NONE;
    return STREAM_OPEN_OK;
}

// CUE sheets of video CD images hold no subtitles: nothing opens them here.
int open_cue(subtitle_stream *, const char *, int *)
{
    return STREAM_OPEN_NO_MATCH;
}

// No hooks are set, so a read through the buffer reports the end at once; the caller learns the
// kind of source from *file_format.
int open_mf(subtitle_stream *s, const char *, int *file_format)
{
    s->type = STREAMTYPE_MF;
    *file_format = DEMUXER_TYPE_MF;
    return STREAM_OPEN_OK;
}

// End of file and a read error both come back as -1. Advancing pos is left to stream_fill_buffer.
int file_fill_buffer(subtitle_stream *s, char *buffer, int max_len)
{
    ssize_t n;
    do {
        n = read(s->fd, buffer, static_cast<size_t>(max_len));
    } while (n < 0 && errno == EINTR);
    return n < 1 ? -1 : static_cast<int>(n);
}

int file_seek(subtitle_stream *s, int64_t pos)
{
    if (lseek(s->fd, static_cast<off_t>(pos), SEEK_SET) < 0)
        return 0;
    s->pos = pos;
    return 1;
}

int file_control(subtitle_stream *s, int cmd, int64_t *arg)
{
    if (cmd != STREAM_CTRL_GET_SIZE || arg == nullptr)
        return 0;
    // Measuring the size moves the file offset that reads use, so it is put back before the result
    // is checked; otherwise the next read would start at the end.
    off_t here = lseek(s->fd, 0, SEEK_CUR);
    off_t size = lseek(s->fd, 0, SEEK_END);
    lseek(s->fd, here, SEEK_SET);
    if (size < 0)
        return 0;
    *arg = size;
    return 1;
}

void file_close(subtitle_stream *s)
{
    close(s->fd);
}

// Regular files only: a FIFO or device named as a subtitle would block the
// reader forever, or never end.
int open_file(subtitle_stream *s, const char *target, int *)
{
    // O_NONBLOCK keeps open itself from waiting for a writer on a FIFO; it is cleared again once
    // fstat has shown a regular file.
    int fd = open(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return STREAM_OPEN_NO_MATCH;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return STREAM_OPEN_NO_MATCH;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    s->fd = fd;
    s->type = STREAMTYPE_FILE;
    s->read_chunk = STREAM_READ_CHUNK;
    s->fill_buffer = file_fill_buffer;
    s->control = file_control;
    s->close = file_close;
    off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    if (end >= 0) {
        s->end_pos = end;
        s->seek = file_seek;
        s->flags = STREAM_SEEK;
    } else {
        s->flags = STREAM_SEEK_FW;
    }
    return STREAM_OPEN_OK;
}

// Tried in this order; the empty protocol name takes paths without "://".
constexpr stream_info kStreamKinds[] = {
    {"Blu-ray", open_empty, {"bd", nullptr}},
    {"CUE track", open_cue, {"cue", nullptr}},
    {"Null stream", open_empty, {"null", nullptr}},
    {"Multiple files input", open_mf, {"mf", nullptr}},
    {"File", open_file, {"file", "", nullptr}},
};

// The text the kind's open works on when the kind takes the path, else null.
const char *match_protocol(const stream_info &kind, const char *path)
{
    const char *sep = strstr(path, "://");
    for (const char *const *p = kind.protocols; *p != nullptr; ++p) {
        size_t n = strlen(*p);
        if (n == 0 && sep == nullptr)
            return path;
        if (n > 0 && sep == path + n && strncasecmp(path, *p, n) == 0)
            return sep + 3;
    }
    return nullptr;
}

} // namespace

subtitle_stream *open_stream(const char *path, int *file_format)
{
    *file_format = DEMUXER_TYPE_UNKNOWN;
    if (path == nullptr)
        return nullptr;
    for (const stream_info &kind : kStreamKinds) {
        const char *target = match_protocol(kind, path);
        if (target == nullptr)
            continue;
        subtitle_stream *s = static_cast<subtitle_stream *>(calloc(1, sizeof(subtitle_stream)));
        if (s == nullptr)
            return nullptr;
        s->fd = -1;
        s->url = strdup(path);
        int rc = s->url != nullptr ? kind.open(s, target, file_format) : STREAM_OPEN_FAILED;
        if (rc == STREAM_OPEN_OK) {
            if (s->seek != nullptr && !(s->flags & STREAM_SEEK))
                s->flags |= STREAM_SEEK;
            return s;
        }
        free(s->url);
        free(s);
        if (rc == STREAM_OPEN_FAILED)
            return nullptr;
    }
    return nullptr;
}

void free_stream(subtitle_stream *s)
{
    if (s == nullptr)
        return;
    if (s->close != nullptr)
        s->close(s);
    free(s->url);
    free(s);
}

int stream_fill_buffer(subtitle_stream *s)
{
    if (s->fill_buffer == nullptr) {
        s->eof = 1;
        return 0;
    }
    int len = s->fill_buffer(s, reinterpret_cast<char *>(s->buffer), STREAM_BUFFER_SIZE);
    if (len <= 0) {
        s->buf_pos = s->buf_len = 0;
        // A stream short of its known end may have lost its source: go back
        // to where it was and try once more.
        bool at_end = (s->end_pos != 0 && s->pos >= s->end_pos) || s->type == STREAMTYPE_STREAM;
        // An end_pos of 0 counts as unknown, so an empty file also gets this one retry. The
        // reconnect answer is ignored; only a successful seek leads to the second read.
        if (!at_end && s->control != nullptr && s->seek != nullptr) {
            s->control(s, STREAM_CTRL_RECONNECT, nullptr);
            if (s->seek(s, s->pos))
                len = s->fill_buffer(s, reinterpret_cast<char *>(s->buffer), STREAM_BUFFER_SIZE);
        }
        if (len <= 0) {
            s->eof = 1;
            return 0;
        }
    }
    s->buf_pos = 0;
    s->buf_len = len;
    s->pos += len;
    return len;
}

int stream_seek_long(subtitle_stream *s, int64_t pos)
{
    if (pos < 0)
        return 0;
    s->buf_pos = s->buf_len = 0;
    s->eof = 0;
    // Seeks land on block starts and the rest is read: pos 5000 with 2048-byte blocks gives newpos
    // 4096, one full refill brings s->pos to 6144, and the offset is 5000 - 4096 = 904.
    int64_t block = s->sector_size > 0 ? s->sector_size : STREAM_BUFFER_SIZE;
    int64_t newpos = pos / block * block;
    if (newpos < s->pos && !(s->flags & STREAM_SEEK_BW))
        return 0;
    if (newpos != s->pos && s->seek != nullptr && (s->flags & STREAM_SEEK_BW)) {
        if (!s->seek(s, newpos)) {
            s->eof = 1;
            return 0;
        }
    }
    // A stream that only goes forward reads its way there.
    while (stream_fill_buffer(s) > 0 && s->pos <= pos) {
    }
    int64_t offset = pos - (s->pos - s->buf_len);
    // An offset equal to buf_len is accepted, so going exactly to the end of the source succeeds
    // and the next read reports the end.
    if (offset < 0 || offset > s->buf_len) {
        s->eof = 1;
        return 0;
    }
    s->buf_pos = static_cast<int>(offset);
    s->eof = 0;
    return 1;
}

void stream_reset(subtitle_stream *s)
{
    s->eof = 0;
    if (s->control != nullptr)
        s->control(s, STREAM_CTRL_RECONNECT, nullptr);
}

int64_t stream_tell(const subtitle_stream *s)
{
    return s->pos - s->buf_len + s->buf_pos;
}

int stream_seek(subtitle_stream *s, int64_t pos)
{
    int64_t offset = pos - (s->pos - s->buf_len);
    // With s->pos at 4096 and 2048 bytes buffered, the buffer covers 2048 to 4095: going to 3000
    // just sets buf_pos to 952. Position 4096 itself takes the long way.
    if (pos < s->pos && offset >= 0) {
        s->buf_pos = static_cast<int>(offset);
        s->eof = 0;
        return 1;
    }
    return stream_seek_long(s, pos);
}

namespace
{

// The next byte, or -1 at the end of the stream.
int read_byte(subtitle_stream *s)
{
    if (s->buf_pos >= s->buf_len && stream_fill_buffer(s) <= 0)
        return -1;
    return s->buffer[s->buf_pos++];
}

// The next UTF-16 code unit, or -1 at the end of the stream.
int read_unit(subtitle_stream *s, bool big_endian)
{
    int a = read_byte(s);
    int b = a < 0 ? -1 : read_byte(s);
    if (b < 0)
        return -1;
    return big_endian ? (a << 8) | b : (b << 8) | a;
}

// Returns the number of bytes written and adds no terminator; out needs room for four. U+20AC
// becomes E2 82 AC.
int put_utf8(char *out, uint32_t c)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

char *stream_read_until(subtitle_stream *s, char *buffer, int size, char delimiter, int line_mode)
{
    if (size < 1)
        return nullptr;
    int used = 0;
    // read_byte gives 0 to 255, while a plain char above 0x7F may be negative and would then never
    // match.
    const int delim = static_cast<unsigned char>(delimiter);
    if (line_mode == 0) {
        while (used < size - 1) {
            int c = read_byte(s);
            if (c < 0)
                break;
            buffer[used++] = static_cast<char>(c);
            if (c == delim)
                break;
        }
    } else {
        const bool big_endian = line_mode == 2;
        int pending = -1; // a unit read past a lone high surrogate
        // Room for the longest UTF-8 form and the terminator is required before each turn, so a
        // character is not split when the buffer fills.
        while (used + 4 <= size - 1) {
            int unit = pending >= 0 ? pending : read_unit(s, big_endian);
            pending = -1;
            if (unit < 0)
                break;
            uint32_t c = static_cast<uint32_t>(unit);
            if (unit >= 0xD800 && unit < 0xDC00) {
                int low = read_unit(s, big_endian);
                if (low >= 0xDC00 && low < 0xE000) {
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    c = 0x10000 + ((c - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
                } else {
                    c = 0xFFFD;
                    pending = low;
                }
            } else if (unit >= 0xDC00 && unit < 0xE000) {
                c = 0xFFFD;
            }
            used += put_utf8(buffer + used, c);
            // A delimiter held in pending also ends the line: it has already been taken from the
            // stream, so the next call would not see it.
            if (unit == delim || pending == delim)
                break;
        }
        // U+FFFD used three of the four bytes reserved, so a one-byte delimiter fits in the
        // fourth.
        if (pending == delim)
            used += put_utf8(buffer + used, static_cast<uint32_t>(pending));
    }
    buffer[used] = '\0';
    return used == 0 ? nullptr : buffer;
}
