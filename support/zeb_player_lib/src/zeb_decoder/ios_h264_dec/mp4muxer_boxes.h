// The movie box tree: one record per box, written by one writer per box
// through atom_writer, which frames each child with its size and type.
#pragma once

#include <cstddef>
#include <cstdint>

// A bounded output buffer: a write past its end is dropped and remembered.
struct mp4_buf {
    uint8_t *data;
    size_t cap;
    size_t pos;
    bool overflow;
};

typedef size_t (*mp4_box_writer)(mp4_buf *b, const void *record);

struct mp4_atom_child {
    const char *type;
    const void *record; // null: not written
    mp4_box_writer write;
};

struct mp4_times {
    uint32_t creation;
    uint32_t modification;
};

struct mvhd_box {
    mp4_times times;
    uint32_t timescale;
    uint32_t duration;
    uint32_t next_track_id;
};

struct tkhd_box {
    mp4_times times;
    uint32_t track_id;
    uint32_t duration;
    uint32_t width; // pixels
    uint32_t height;
};

struct mdhd_box {
    mp4_times times;
    uint32_t timescale;
    uint32_t duration;
};

struct hdlr_box {
    char handler_type[4];
    const char *name;
};

struct vmhd_box {
    uint16_t graphics_mode;
};

struct dref_box {
    uint32_t url_flags; // 1: data in the same file; other entries are not written
};

struct avc1_entry {
    uint16_t width;
    uint16_t height;
    uint8_t *config; // avcC payload, owned
    uint32_t config_len;
};

// Run-length tables: (count, value) pairs.
struct pair_table {
    uint32_t count;
    uint32_t *entries; // 2 x capacity
};

struct word_table {
    uint32_t count;
    uint32_t *entries; // capacity
};

struct stbl_box {
    const avc1_entry *stsd;
    pair_table *stts;
    word_table *stss;
    pair_table *ctts;
    const void *stsc; // the single entry (1, 1, 1) is fixed
    word_table *stsz;
    word_table *stco;
};

struct dinf_box {
    const dref_box *dref;
};

struct minf_box {
    const vmhd_box *vmhd;
    const dinf_box *dinf;
    const stbl_box *stbl;
};

struct mdia_box {
    mdhd_box *mdhd;
    const hdlr_box *hdlr;
    const minf_box *minf;
};

struct trak_box {
    tkhd_box *tkhd;
    const mdia_box *mdia;
};

struct moov_box {
    mvhd_box *mvhd;
    const trak_box *trak;
};

// The whole tree in one allocation with its tables; null when memory runs out.
struct mp4_tree {
    moov_box moov;
    mvhd_box mvhd;
    trak_box trak;
    tkhd_box tkhd;
    mdia_box mdia;
    mdhd_box mdhd;
    hdlr_box hdlr;
    minf_box minf;
    vmhd_box vmhd;
    dinf_box dinf;
    dref_box dref;
    stbl_box stbl;
    avc1_entry avc1;
    pair_table stts, ctts;
    word_table stss, stsz, stco;
};

mp4_tree *mp4_tree_init(uint32_t capacity, uint32_t width, uint32_t height, const uint8_t *config,
                        uint32_t config_len, uint32_t now_1904);
void mp4_tree_exit(mp4_tree *tree);
// The size the movie box can reach for this many table entries.
size_t mp4_moov_bound(const mp4_tree *tree);

size_t atom_writer(mp4_buf *b, const mp4_atom_child *children, int count);
size_t moov_write(mp4_buf *b, const void *record);
size_t mvhd_write(mp4_buf *b, const void *record);
size_t trak_write(mp4_buf *b, const void *record);
size_t tkhd_write(mp4_buf *b, const void *record);
size_t mdia_write(mp4_buf *b, const void *record);
size_t mdhd_write(mp4_buf *b, const void *record);
size_t hdlr_write(mp4_buf *b, const void *record);
size_t minf_write(mp4_buf *b, const void *record);
size_t vmhd_write(mp4_buf *b, const void *record);
size_t dinf_write(mp4_buf *b, const void *record);
size_t dref_write(mp4_buf *b, const void *record);
size_t stbl_write(mp4_buf *b, const void *record);
size_t stsd_write(mp4_buf *b, const void *record);
size_t video_sample_entry_write(mp4_buf *b, const void *record);
size_t avcc_write(mp4_buf *b, const void *record);
size_t stts_write(mp4_buf *b, const void *record);
size_t stss_write(mp4_buf *b, const void *record);
size_t ctts_write(mp4_buf *b, const void *record);
size_t stsc_write(mp4_buf *b, const void *record);
size_t stsz_write(mp4_buf *b, const void *record);
size_t stco_write(mp4_buf *b, const void *record);
