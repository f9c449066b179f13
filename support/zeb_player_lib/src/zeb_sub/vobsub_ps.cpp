// Reading a VobSub .sub file: an MPEG program stream whose private stream 1
// packets carry the sub-picture units. Each payload is attached to the
// index entry whose file position it follows; a second payload for the same
// entry gets an entry of its own right after it.
#include <cstdlib>
#include <cstring>

#include "vobsub_internal.h"

namespace
{

enum : uint8_t {
    PS_PACK = 0xBA,
    PS_END = 0xB9,
    PS_PRIVATE_1 = 0xBD,
    PS_PADDING = 0xBE,
    PS_FIRST_AV = 0xC0,
    PS_LAST_AV = 0xEF,
    SUBPIC_FIRST = 0x20,
    SUBPIC_LAST = 0x3F,
};

// While the file is read, a stream's index entries not yet reached wait
// here and move into the stream in order; a payload's own entry is then
// always the stream's last, so inserting one after it is an append.
struct stream_build {
    vobsub_entry *waiting;
    int count;
    int next;
};

struct ps_state {
    vobsub_reader *reader;
    stream_build builds[VOBSUB_MAX_STREAMS];
    int64_t correction; // index time minus packet time, learned per packet
    bool continuation;  // an MPEG-1 pack header came before this payload
};

bool read_be16(FILE *file, uint32_t *v)
{
    uint8_t b[2];
    if (fread(b, 1, 2, file) != 2)
        return false;
    *v = static_cast<uint32_t>(b[0]) << 8 | b[1];
    return true;
}

bool skip(FILE *file, long n)
{
    return fseeko(file, n, SEEK_CUR) == 0;
}

// Moves the stream's waiting index entries into it, all of them or those
// not after the file position.
bool take_waiting(vobsub_stream *s, stream_build *b, uint64_t until, bool all)
{
    while (b->next < b->count && (all || b->waiting[b->next].file_pos <= until)) {
        if (!vobsub_append_entry(s, b->waiting[b->next]))
            return false;
        ++b->next;
    }
    return true;
}

// Attaches one payload; false when out of memory.
bool attach(ps_state *st, int index, uint64_t pos, uint32_t pts, const uint8_t *payload,
            uint32_t size)
{
    vobsub_reader *r = st->reader;
    if (!vobsub_make_stream(r, index))
        return false;
    vobsub_stream *s = &r->streams[index];
    stream_build *b = &st->builds[index];
    if (s->entry_count == 0) {
        vobsub_entry first = {};
        if (b->next < b->count)
            first = b->waiting[b->next++];
        if (!vobsub_append_entry(s, first))
            return false;
    }
    if (!take_waiting(s, b, pos, false))
        return false;
    vobsub_entry *e = &s->entries[s->entry_count - 1];
    if (e->data != nullptr) {
        vobsub_entry more = {};
        more.file_pos = e->file_pos;
        more.time = static_cast<uint32_t>(pts + st->correction);
        if (!vobsub_append_entry(s, more))
            return false;
        e = &s->entries[s->entry_count - 1];
    }
    if (e->time == VOBSUB_TIME_UNKNOWN)
        return true;
    int total = s->entry_count + (b->count - b->next);
    if (total < 2)
        e->time = pts;
    else
        st->correction = static_cast<int64_t>(e->time) - pts;
    if (st->continuation && s->entry_count > 1)
        e->time = s->entries[s->entry_count - 2].time;
    st->continuation = false;
    e->data = static_cast<uint8_t *>(malloc(size));
    if (e->data == nullptr)
        return false;
    memcpy(e->data, payload, size);
    e->size = size;
    return true;
}

// The low 32 bits of a 33-bit MPEG time stamp, or 0 when it is malformed.
uint32_t parse_pts(const uint8_t *p)
{
    if ((p[0] & 0xF1) != 0x21 || !(p[2] & 1) || !(p[4] & 1))
        return 0;
    return static_cast<uint32_t>(p[0] >> 1) << 30 | static_cast<uint32_t>(p[1]) << 22 |
           static_cast<uint32_t>(p[2] >> 1) << 15 | static_cast<uint32_t>(p[3]) << 7 | p[4] >> 1;
}

// A private stream 1 packet of len bytes; false stops the reading.
bool read_private(ps_state *st, FILE *file, uint64_t pos, uint8_t *buf, uint32_t len)
{
    if (fread(buf, 1, len, file) != len)
        return false;
    uint32_t i = 0;
    uint32_t pts = 0;
    if (i >= len)
        return false;
    uint8_t c = buf[i++];
    if ((c & 0xC0) == 0x40) { // MPEG-1 buffer size: two bytes, then the next header byte
        if (i + 2 > len)
            return false;
        c = buf[i + 1];
        i += 2;
    }
    if ((c & 0xE0) == 0x20) // MPEG-1 time stamps are not read
        return false;
    if ((c & 0xC0) == 0x80) {
        if (i + 2 > len)
            return false;
        uint8_t flags = buf[i];
        uint32_t header = buf[i + 1];
        i += 2;
        if (i + header >= len) // the header and the sub-stream id must fit
            return false;
        if ((flags & 0xC0) == 0x80 && header >= 5)
            pts = parse_pts(buf + i);
        i += header;
    }
    if (i >= len)
        return false;
    uint8_t id = buf[i++];
    if (id < SUBPIC_FIRST || id > SUBPIC_LAST || i == len)
        return true;
    return attach(st, id & 0x1F, pos, pts, buf + i, len - i);
}

// Finds the next start code; its position and stream id. False at the end.
bool next_start_code(FILE *file, uint64_t *pos, uint8_t *id)
{
    off_t at = ftello(file);
    uint8_t b[4];
    if (at < 0 || fread(b, 1, 4, file) != 4)
        return false;
    while (b[0] != 0 || b[1] != 0 || b[2] != 1) {
        int c = getc(file);
        if (c == EOF)
            return false;
        memmove(b, b + 1, 3);
        b[3] = static_cast<uint8_t>(c);
        ++at;
    }
    *pos = static_cast<uint64_t>(at);
    *id = b[3];
    return true;
}

// One unit of the stream; false stops the reading.
bool read_unit(ps_state *st, FILE *file, uint8_t *buf)
{
    uint64_t pos;
    uint8_t id;
    uint32_t len;
    if (!next_start_code(file, &pos, &id))
        return false;
    if (id == PS_PACK) {
        int c = getc(file);
        if ((c & 0xC0) == 0x40)
            return skip(file, 9);
        if ((c & 0xF0) == 0x20) {
            st->continuation = true;
            return skip(file, 7);
        }
        return false;
    }
    if (id == PS_END)
        return true;
    if (id == PS_PRIVATE_1)
        return read_be16(file, &len) && read_private(st, file, pos, buf, len);
    if (id == PS_PADDING || (id >= PS_FIRST_AV && id <= PS_LAST_AV))
        return read_be16(file, &len) && skip(file, len);
    return false;
}

} // namespace

void vobsub_read_sub(vobsub_reader *r, FILE *file)
{
    ps_state *st = static_cast<ps_state *>(calloc(1, sizeof(ps_state)));
    uint8_t *buf = static_cast<uint8_t *>(malloc(0xFFFF));
    if (st != nullptr && buf != nullptr) {
        st->reader = r;
        for (int i = 0; i < r->stream_count; ++i) {
            vobsub_stream *s = &r->streams[i];
            st->builds[i] = {s->entries, s->entry_count, 0};
            s->entries = nullptr;
            s->entry_count = s->entry_capacity = 0;
        }
        while (read_unit(st, file, buf)) {
        }
        for (int i = 0; i < VOBSUB_MAX_STREAMS; ++i) {
            // Index entries keep no payload: on a failed append they go.
            if (i < r->stream_count)
                take_waiting(&r->streams[i], &st->builds[i], 0, true);
            free(st->builds[i].waiting);
        }
    }
    free(buf);
    free(st);
}
