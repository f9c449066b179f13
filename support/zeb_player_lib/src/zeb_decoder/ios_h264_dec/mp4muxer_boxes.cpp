// Box records and their writers. Every multi-byte field is big-endian; every
// full box is version 0.
#include "mp4muxer_boxes.h"

#include "ov_byte_order.h"
#include "zeb_port.h"

namespace
{

// The identity transform: 1.0 is 0x00010000 in the 16.16 entries and 0x40000000 in the last one,
// which is 2.30.
const uint32_t MATRIX[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
const uint32_t STSC_ENTRY[3] = {1, 1, 1}; // first chunk, samples per chunk, description

void put_bytes(mp4_buf *b, const void *data, size_t len)
{
    // Overflow is sticky: after one piece fails to fit, nothing more is written, so a later small
    // piece cannot land in the wrong place. `pos` never exceeds `cap`, so the subtraction cannot
    // wrap, as `pos + len` might.
    if (b->overflow || len > b->cap - b->pos) {
        b->overflow = true;
        return;
    }
    zeb_memcpy(b->data + b->pos, data, len);
    b->pos += len;
}

void put32(mp4_buf *b, uint32_t v)
{
    uint8_t bytes[4];
    ov_store_be32(bytes, v);
    put_bytes(b, bytes, 4);
}

void put16(mp4_buf *b, uint16_t v)
{
    uint8_t bytes[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    put_bytes(b, bytes, 2);
}

void put_zeros(mp4_buf *b, size_t n)
{
    // `n` may be at most 32, the size of this array; the compressor name uses all of it. A longer
    // run needs a larger array or several calls.
    static const uint8_t zeros[32] = {0};
    put_bytes(b, zeros, n);
}

// Version 0 and the flags.
void put_full(mp4_buf *b, uint32_t flags)
{
    // The mask keeps the top byte, the version, at 0 whatever flags are passed.
    put32(b, flags & 0xFFFFFF);
}

void put_matrix(mp4_buf *b)
{
    for (uint32_t v : MATRIX)
        put32(b, v);
}

size_t pairs_write(mp4_buf *b, const pair_table *t)
{
    put_full(b, 0);
    put32(b, t->count);
    // `count` is in pairs, so twice as many words follow: three runs write 6 words, or 24 bytes.
    for (uint32_t i = 0; i < 2 * t->count; i++)
        put32(b, t->entries[i]);
    return b->pos;
}

size_t words_write(mp4_buf *b, const word_table *t)
{
    // Writes no version and flags, unlike pairs_write, because the size table needs another field
    // between those and the count. Callers put them first.
    put32(b, t->count);
    for (uint32_t i = 0; i < t->count; i++)
        put32(b, t->entries[i]);
    return b->pos;
}

} // namespace

size_t atom_writer(mp4_buf *b, const mp4_atom_child *children, int count)
{
    // Children are written in array order and each may call back here for its own children, so
    // nested boxes are closed from the inside out. A null record leaves its box out altogether.
    for (int i = 0; i < count; i++) {
        if (!children[i].record)
            continue;
        size_t start = b->pos;
        put32(b, 0); // size, patched below
        put_bytes(b, children[i].type, 4);
        children[i].write(b, children[i].record);
        // The size covers the 8 bytes of size and type as well as the contents: the vmhd box is 8
        // + 4 + 2 + 6 = 20. After an overflow `start` may lie at the end of the buffer, so nothing
        // is patched.
        if (!b->overflow)
            ov_store_be32(b->data + start, (uint32_t)(b->pos - start));
    }
    return b->pos;
}

size_t moov_write(mp4_buf *b, const void *record)
{
    // Container boxes have no fields of their own; each pairs its child records with their writers
    // and leaves the framing to atom_writer. The count passed must match the array.
    const moov_box *r = (const moov_box *)record;
    const mp4_atom_child c[] = {{"mvhd", r->mvhd, mvhd_write}, {"trak", r->trak, trak_write}};
    return atom_writer(b, c, 2);
}

size_t mvhd_write(mp4_buf *b, const void *record)
{
    const mvhd_box *r = (const mvhd_box *)record;
    put_full(b, 0);
    put32(b, r->times.creation);
    put32(b, r->times.modification);
    put32(b, r->timescale);
    put32(b, r->duration);
    // 1.0 as 16.16 fixed point; the volume below is 1.0 as 8.8.
    put32(b, 0x00010000); // rate
    put16(b, 0x0100);     // volume
    put_zeros(b, 2 + 8);
    put_matrix(b);
    put_zeros(b, 24);
    put32(b, r->next_track_id);
    return b->pos;
}

size_t trak_write(mp4_buf *b, const void *record)
{
    const trak_box *r = (const trak_box *)record;
    const mp4_atom_child c[] = {{"tkhd", r->tkhd, tkhd_write}, {"mdia", r->mdia, mdia_write}};
    return atom_writer(b, c, 2);
}

size_t tkhd_write(mp4_buf *b, const void *record)
{
    const tkhd_box *r = (const tkhd_box *)record;
    put_full(b, 7); // enabled, in movie, in preview
    put32(b, r->times.creation);
    put32(b, r->times.modification);
    put32(b, r->track_id);
    put32(b, 0);
    put32(b, r->duration);
    put_zeros(b, 8 + 2 + 2); // reserved, layer, alternate group
    put16(b, 0x0100);        // volume
    put16(b, 0);
    put_matrix(b);
    // Sizes here are 16.16 fixed point: 1920 becomes 0x07800000. Values above 0xFFFF would lose
    // their top bits, which mp4muxer_create_mp4_h264 rules out beforehand.
    put32(b, r->width << 16);
    put32(b, r->height << 16);
    return b->pos;
}

size_t mdia_write(mp4_buf *b, const void *record)
{
    const mdia_box *r = (const mdia_box *)record;
    const mp4_atom_child c[] = {{"mdhd", r->mdhd, mdhd_write},
                                {"hdlr", r->hdlr, hdlr_write},
                                {"minf", r->minf, minf_write}};
    return atom_writer(b, c, 3);
}

size_t mdhd_write(mp4_buf *b, const void *record)
{
    const mdhd_box *r = (const mdhd_box *)record;
    put_full(b, 0);
    put32(b, r->times.creation);
    put32(b, r->times.modification);
    put32(b, r->timescale);
    put32(b, r->duration);
    put16(b, 0x7FFF); // language: three letters of 31
    put16(b, 0);
    return b->pos;
}

size_t hdlr_write(mp4_buf *b, const void *record)
{
    const hdlr_box *r = (const hdlr_box *)record;
    put_full(b, 0);
    put32(b, 0);
    put_bytes(b, r->handler_type, 4);
    put_zeros(b, 12);
    // The terminating zero is part of the field, so "VideoHandler" takes 13 bytes.
    put_bytes(b, r->name, zeb_strlen(r->name) + 1);
    return b->pos;
}

size_t minf_write(mp4_buf *b, const void *record)
{
    const minf_box *r = (const minf_box *)record;
    const mp4_atom_child c[] = {{"vmhd", r->vmhd, vmhd_write},
                                {"dinf", r->dinf, dinf_write},
                                {"stbl", r->stbl, stbl_write}};
    return atom_writer(b, c, 3);
}

size_t vmhd_write(mp4_buf *b, const void *record)
{
    const vmhd_box *r = (const vmhd_box *)record;
    put_full(b, 1);
    put16(b, r->graphics_mode);
    put_zeros(b, 6); // opcolor
    return b->pos;
}

size_t dinf_write(mp4_buf *b, const void *record)
{
    const dinf_box *r = (const dinf_box *)record;
    const mp4_atom_child c[] = {{"dref", r->dref, dref_write}};
    return atom_writer(b, c, 1);
}

size_t dref_write(mp4_buf *b, const void *record)
{
    const dref_box *r = (const dref_box *)record;
    put_full(b, 0);
    put32(b, 1);
    if (r->url_flags == 1) {
        // This entry is written by hand, so its size is a constant: 4 for the size, 4 for the type
        // and 4 for version and flags. Flag 1 says the media is in this same file, so no location
        // string follows.
        put32(b, 12);
        put_bytes(b, "url ", 4);
        put_full(b, r->url_flags);
    }
    return b->pos;
}

size_t stbl_write(mp4_buf *b, const void *record)
{
    const stbl_box *r = (const stbl_box *)record;
    // The table records are filled while samples are pushed, and read only now. Their pointers are
    // set for every tree, so a table with no entries is still written, with count 0.
    const mp4_atom_child c[] = {{"stsd", r->stsd, stsd_write}, {"stts", r->stts, stts_write},
                                {"stss", r->stss, stss_write}, {"ctts", r->ctts, ctts_write},
                                {"stsc", r->stsc, stsc_write}, {"stsz", r->stsz, stsz_write},
                                {"stco", r->stco, stco_write}};
    return atom_writer(b, c, 7);
}

size_t stsd_write(mp4_buf *b, const void *record)
{
    put_full(b, 0);
    put32(b, 1);
    // The same record is handed down twice, first for the sample entry and then for the avcC box
    // inside it; both writers cast it to avc1_entry.
    const mp4_atom_child c[] = {{"avc1", record, video_sample_entry_write}};
    return atom_writer(b, c, 1);
}

size_t video_sample_entry_write(mp4_buf *b, const void *record)
{
    const avc1_entry *r = (const avc1_entry *)record;
    put_zeros(b, 6);
    put16(b, 1); // data reference index
    put_zeros(b, 2 + 2 + 12);
    put16(b, r->width);
    put16(b, r->height);
    // Horizontal and then vertical resolution, 72 dots per inch as 16.16 fixed point.
    put32(b, 0x00480000);
    put32(b, 0x00480000);
    put32(b, 0);
    put16(b, 1);      // frame count
    put_zeros(b, 32); // compressor name
    // Colour depth 24, followed by the fixed -1 that the format asks for.
    put16(b, 0x0018);
    put16(b, 0xFFFF);
    const mp4_atom_child c[] = {{"avcC", record, avcc_write}};
    return atom_writer(b, c, 1);
}

size_t avcc_write(mp4_buf *b, const void *record)
{
    const avc1_entry *r = (const avc1_entry *)record;
    // The decoder configuration goes out byte for byte. Its NAL length size must therefore agree
    // with the samples; rewritten start codes give 4-byte lengths.
    put_bytes(b, r->config, r->config_len);
    return b->pos;
}

size_t stts_write(mp4_buf *b, const void *record)
{
    return pairs_write(b, (const pair_table *)record);
}

size_t ctts_write(mp4_buf *b, const void *record)
{
    return pairs_write(b, (const pair_table *)record);
}

size_t stss_write(mp4_buf *b, const void *record)
{
    put_full(b, 0);
    return words_write(b, (const word_table *)record);
}

size_t stsc_write(mp4_buf *b, const void *record)
{
    put_full(b, 0);
    put32(b, 1);
    // One run covers the whole file: from chunk 1 on, each chunk holds one sample with description
    // 1. This holds only while the muxer adds one chunk offset for each sample.
    for (int i = 0; i < 3; i++)
        put32(b, ((const uint32_t *)record)[i]);
    return b->pos;
}

size_t stsz_write(mp4_buf *b, const void *record)
{
    put_full(b, 0);
    // A nonzero value here would mean that all samples share that size and that no table follows.
    put32(b, 0); // sizes differ: one per sample follows
    return words_write(b, (const word_table *)record);
}

size_t stco_write(mp4_buf *b, const void *record)
{
    put_full(b, 0);
    return words_write(b, (const word_table *)record);
}

mp4_tree *mp4_tree_init(uint32_t capacity, uint32_t width, uint32_t height, const uint8_t *config,
                        uint32_t config_len, uint32_t now_1904)
{
    mp4_tree *t = (mp4_tree *)zeb_calloc(1, sizeof(mp4_tree));
    if (!t)
        return nullptr;
    // A run takes two words, and in the worst case each sample starts a new run. The cast makes
    // the doubling happen in size_t.
    t->stts.entries = (uint32_t *)zeb_calloc(2 * (size_t)capacity, 4);
    t->ctts.entries = (uint32_t *)zeb_calloc(2 * (size_t)capacity, 4);
    t->stss.entries = (uint32_t *)zeb_calloc(capacity, 4);
    t->stsz.entries = (uint32_t *)zeb_calloc(capacity, 4);
    t->stco.entries = (uint32_t *)zeb_calloc(capacity, 4);
    // Asks for at least one byte, so that a null result means failure even for an empty
    // configuration.
    t->avc1.config = (uint8_t *)zeb_malloc(config_len ? config_len : 1);
    if (!t->stts.entries || !t->ctts.entries || !t->stss.entries || !t->stsz.entries ||
        !t->stco.entries || !t->avc1.config) {
        // The tree was zeroed, so arrays that could not be had are null and the others are
        // released with it.
        mp4_tree_exit(t);
        return nullptr;
    }
    if (config_len)
        zeb_memcpy(t->avc1.config, config, config_len);
    t->avc1.config_len = config_len;
    t->avc1.width = (uint16_t)width;
    t->avc1.height = (uint16_t)height;
    mp4_times times = {now_1904, now_1904};
    // The only track is number 1, so the next free track number is 2. Durations stay 0 until
    // write_moov fills them in.
    t->mvhd = {times, 1000, 0, 2};
    t->tkhd = {times, 1, 0, width, height};
    t->mdhd = {times, 1000, 0};
    t->hdlr = {{'v', 'i', 'd', 'e'}, "VideoHandler"};
    t->vmhd = {0};
    t->dref = {1};
    // These links point into the tree itself, so the tree must stay at its address: a plain copy
    // would still refer to the old one. The pointers also decide which boxes are written.
    t->stbl = {&t->avc1, &t->stts, &t->stss, &t->ctts, STSC_ENTRY, &t->stsz, &t->stco};
    t->dinf = {&t->dref};
    t->minf = {&t->vmhd, &t->dinf, &t->stbl};
    t->mdia = {&t->mdhd, &t->hdlr, &t->minf};
    t->trak = {&t->tkhd, &t->mdia};
    t->moov = {&t->mvhd, &t->trak};
    return t;
}

void mp4_tree_exit(mp4_tree *tree)
{
    if (!tree)
        return;
    // Only the arrays and the configuration are separate blocks; the box records are part of the
    // tree and go with it.
    zeb_free(tree->stts.entries);
    zeb_free(tree->ctts.entries);
    zeb_free(tree->stss.entries);
    zeb_free(tree->stsz.entries);
    zeb_free(tree->stco.entries);
    zeb_free(tree->avc1.config);
    zeb_free(tree);
}

size_t mp4_moov_bound(const mp4_tree *t)
{
    // Counts 4 bytes per word entry and 8 per pair, so it must be called after the last sample.
    // The fixed parts of the boxes come to 595 bytes with the 13-byte handler name, against 683 +
    // 12 = 695 here. A new box or a longer name must fit in the 100 left over, or the constant has
    // to grow; otherwise the write ends in overflow and the file gets no movie box.
    return 683 + (size_t)t->avc1.config_len +
           4 * ((size_t)t->stsz.count + t->stss.count + t->stco.count) +
           8 * ((size_t)t->stts.count + t->ctts.count) + 12;
}
