// The muxer: a fixed file start, samples appended to the media data box as
// they come, the tables kept for the movie box written at the end.
#include "mp4muxer.h"

#include "mp4muxer_boxes.h"
#include "ov_byte_order.h"
#include "zeb_port.h"

#include <ctime>

namespace
{

// The 32-byte file type box and the 8-byte free box put the media data box at 40; its own 8-byte
// header puts the first sample at 48. A change to FILE_START must keep these in step.
enum : uint32_t {
    MDAT_START = 40,
    MDAT_DATA = 48,
    FIRST_DELTA_MS = 40,
    SECONDS_1904_TO_1970 = 2082844800u,
};

// File type box (isom, minor 512, isom iso2 avc1 mp41) and a free box.
const uint8_t FILE_START[MDAT_START] = {
    0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm',
    'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1', 0, 0, 0, 8, 'f', 'r', 'e', 'e'};

} // namespace

// Owns the tree and the open file; `file_start` points at static data. `mdat_end` is 64-bit so
// that adding a 32-bit length cannot wrap before the limit check.
struct mp4muxer {
    uint64_t mdat_start;
    uint64_t mdat_end; // where the next sample goes
    const uint8_t *file_start;
    mp4_tree *tree;
    FILE *file;
    uint32_t prev_dts; // 0: none
    uint32_t capacity;
    uint32_t media_duration;
};

namespace
{

// Does not close the file: callers with an open one close it first, since the handle is lost here.
// A null tree is fine.
void muxer_free(mp4muxer *m)
{
    mp4_tree_exit(m->tree);
    zeb_free(m);
}

bool starts_with_start_code(const uint8_t *p, uint32_t len)
{
    return len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

uint32_t next_start_code(const uint8_t *p, uint32_t from, uint32_t len)
{
    // Returns `len` when no start code is left, which lets the caller treat the end of the sample
    // as the end of the last unit.
    for (uint32_t i = from; i + 4 <= len; i++)
        if (starts_with_start_code(p + i, len - i))
            return i;
    return len;
}

// Each 00 00 00 01 becomes the length of the unit that follows it.
void start_codes_to_lengths(uint8_t *p, uint32_t len)
{
    // Expects a start code at offset 0. In a 13-byte sample with start codes at 0 and 6, the
    // lengths written are 6 - 0 - 4 = 2 and 13 - 6 - 4 = 3. Code and length both take four bytes,
    // so the sample keeps its size.
    uint32_t at = 0;
    while (at < len) {
        uint32_t next = next_start_code(p, at + 4, len);
        ov_store_be32(p + at, next - at - 4);
        at = next;
    }
}

// Deltas are coded one sample late: the table ends with an open (0, 0)
// entry, so each sample's duration is the gap to the next one.
void stts_add(pair_table *t, uint32_t delta)
{
    // The first call only opens the table and its delta is not stored. Deltas 40, 33, 33, 40 leave
    // (2, 33), (1, 40), (0, 0). The table gains at most one entry per sample, so `capacity` pairs
    // are enough.
    if (t->count == 0) {
        t->count = 1;
    } else if (t->count >= 2 && t->entries[2 * (t->count - 2) + 1] == delta) {
        t->entries[2 * (t->count - 2)]++;
    } else {
        t->entries[2 * (t->count - 1)] = 1;
        t->entries[2 * (t->count - 1) + 1] = delta;
        t->entries[2 * t->count] = 0;
        t->entries[2 * t->count + 1] = 0;
        t->count++;
    }
}

void ctts_add(pair_table *t, uint32_t offset)
{
    // Offsets belong to the sample being added, so there is no open entry: equal neighbours share
    // one run and a new value starts another.
    if (t->count && t->entries[2 * (t->count - 1) + 1] == offset) {
        t->entries[2 * (t->count - 1)]++;
        return;
    }
    t->entries[2 * t->count] = 1;
    t->entries[2 * t->count + 1] = offset;
    t->count++;
}

int write_moov(mp4muxer *m)
{
    mp4_tree *t = m->tree;
    t->mdhd.duration = m->media_duration;
    t->mvhd.timescale = 1000;
    // The product is taken in 64 bits, as 32 would wrap once the duration passes about 4.29
    // million units.
    t->mvhd.duration = (uint32_t)((uint64_t)m->media_duration * 1000 / t->mdhd.timescale);
    t->tkhd.duration = t->mvhd.duration;
    // The whole box is built in memory because sizes are patched backwards once the contents are
    // known; the file then takes it in one write, right after the last sample.
    mp4_buf b = {nullptr, mp4_moov_bound(t), 0, false};
    b.data = (uint8_t *)zeb_malloc(b.cap);
    if (!b.data)
        return MP4MUXER_ERR_NO_MEMORY;
    const mp4_atom_child moov[] = {{"moov", &t->moov, moov_write}};
    atom_writer(&b, moov, 1);
    int rc = 0;
    if (b.overflow || zeb_fwrite(b.data, 1, b.pos, m->file) != b.pos)
        rc = MP4MUXER_ERR_WRITE;
    zeb_free(b.data);
    return rc;
}

} // namespace

int mp4muxer_create_mp4_h264(mp4muxer **handle, const char *path, uint32_t capacity, int width,
                             int height, const uint8_t *config, uint32_t config_len)
{
    if (!handle)
        return MP4MUXER_ERR_BAD_ARG;
    *handle = nullptr;
    // Width and height must fit the 16-bit fields of the sample entry. A null configuration is
    // accepted only with length 0.
    if (!path || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        (!config && config_len))
        return MP4MUXER_ERR_BAD_ARG;
    // Zeroed memory leaves `tree` null and `prev_dts` at its "none" value.
    mp4muxer *m = (mp4muxer *)zeb_calloc(1, sizeof(mp4muxer));
    if (!m)
        return MP4MUXER_ERR_NO_MEMORY;
    m->mdat_start = MDAT_START;
    m->mdat_end = MDAT_DATA;
    m->file_start = FILE_START;
    m->capacity = capacity ? capacity : MP4MUXER_DEFAULT_CAPACITY;
    uint32_t now = (uint32_t)((uint64_t)time(nullptr) + SECONDS_1904_TO_1970);
    m->tree =
        mp4_tree_init(m->capacity, (uint32_t)width, (uint32_t)height, config, config_len, now);
    if (!m->tree) {
        muxer_free(m);
        return MP4MUXER_ERR_NO_MEMORY;
    }
    m->file = zeb_fopen(path, "wb");
    if (!m->file) {
        muxer_free(m);
        return MP4MUXER_ERR_OPEN;
    }
    uint8_t mdat_header[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'}; // size patched at the end
    if (zeb_fwrite(FILE_START, 1, MDAT_START, m->file) != MDAT_START ||
        zeb_fwrite(mdat_header, 1, 8, m->file) != 8) {
        zeb_fclose(m->file);
        muxer_free(m);
        return MP4MUXER_ERR_WRITE;
    }
    *handle = m;
    return 0;
}

int mp4muxer_push_h264_sample(mp4muxer *m, uint8_t *sample, uint32_t length, int key, int64_t dts,
                              int64_t pts)
{
    if (!m || (!sample && length))
        return MP4MUXER_ERR_BAD_ARG;
    mp4_tree *t = m->tree;
    // The tables never grow, and chunk offsets are 32-bit.
    if (t->stsz.count >= m->capacity || m->mdat_end + length > UINT32_MAX)
        return MP4MUXER_ERR_FULL;
    uint32_t delta = m->prev_dts ? (uint32_t)dts - m->prev_dts : FIRST_DELTA_MS;
    uint32_t offset = pts > 0 ? (uint32_t)(pts - dts) : 0;
    t->stsz.entries[t->stsz.count++] = length;
    // Taken before `mdat_end` moves on, so it is where this sample starts.
    t->stco.entries[t->stco.count++] = (uint32_t)m->mdat_end;
    stts_add(&t->stts, delta);
    m->media_duration += delta;
    m->prev_dts = (uint32_t)dts;
    ctts_add(&t->ctts, offset);
    // Sync samples are numbered from 1. The size table has already counted this sample, so its
    // count is the number: a key first sample stores 1.
    if (key)
        t->stss.entries[t->stss.count++] = t->stsz.count;
    // The rewrite must come before the write. Samples that do not begin with a start code go out
    // as they are.
    if (starts_with_start_code(sample, length))
        start_codes_to_lengths(sample, length);
    m->mdat_end += length;
    if (length && zeb_fwrite(sample, 1, length, m->file) != length)
        return MP4MUXER_ERR_WRITE;
    return 0;
}

int mp4muxer_write2file(mp4muxer *m, int abort)
{
    if (!m)
        return MP4MUXER_ERR_BAD_ARG;
    int rc = 0;
    if (!abort) {
        // The movie box goes first, while the file position is still at the end of the samples;
        // the seek back to the size field follows.
        rc = write_moov(m);
        if (rc == 0)
            rc = zeb_fseek(m->file, (long)m->mdat_start, SEEK_SET);
        if (rc == 0) {
            uint8_t size[4];
            // The size includes the box's own 8-byte header: 1000 bytes of samples end at 1048,
            // giving 1048 - 40 = 1008.
            ov_store_be32(size, (uint32_t)(m->mdat_end - m->mdat_start));
            if (zeb_fwrite(size, 1, 4, m->file) != 4)
                rc = MP4MUXER_ERR_WRITE;
        }
    }
    // Closing can flush buffered bytes, so its failure counts as a write error, unless an earlier
    // error is already held or the file is being abandoned.
    if (zeb_fclose(m->file) != 0 && rc == 0 && !abort)
        rc = MP4MUXER_ERR_WRITE;
    muxer_free(m);
    return rc;
}
