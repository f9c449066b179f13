/*
 * Converts positions between three views of a torrent: its continuous bytes, its pieces, and a
 * padding space in which every file starts on a fresh unit and its short last unit is counted as
 * whole. brs_init_struct builds a table with one entry per file, holding both its byte offset and
 * its first padding unit, and the conversions find a file in it by binary search and work from
 * there. brs_init_module has to run before the two functions that fill a LIST, because their
 * entries come from the slabs it creates.
 */
#include "bt_range_switch.h"

#include <cstring>

#include "ov_mem.h"
#include "torrent_parser.h"

namespace
{

// Shared by every BT_RANGE_SWITCH. List entries come from these slabs, so they go back through the
// release functions below and not through ov_free.
SLAB *g_read_info_slab;
SLAB *g_part_slab;

constexpr uint64_t kUnit = BT_UNIT_SIZE;

// Rounds up, so a started unit counts as one and size 0 gives 0. With units of 10 bytes, 25 bytes
// take 3 units.
uint64_t units_of(uint64_t size)
{
    return (size + kUnit - 1) / kUnit;
}

// Size of the padding space, read from the last file's entry. Needs a table with at least one
// file, so callers test usable() first.
uint64_t total_units(const BT_RANGE_SWITCH *rs)
{
    const BRS_FILE &last = rs->files[rs->file_count - 1];
    return static_cast<uint64_t>(last.padding_start) + last.unit_count;
}

// False for a struct that brs_init_struct failed on or that was released, since both leave it
// zeroed.
bool usable(const BT_RANGE_SWITCH *rs)
{
    return rs != nullptr && rs->files != nullptr && rs->file_count != 0;
}

// The last file whose start (padding unit or byte) is not above the value.
template <typename Key> uint32_t find_file(const BT_RANGE_SWITCH *rs, uint64_t value, Key key)
{
    // The table must have at least one file and its keys must not decrease, which fill_table sees
    // to. An empty file shares its start with the next one, and the last of equals wins: with
    // starts 0, 3, 3 the value 3 gives file 2, the one that can hold data.
    uint32_t low = 0;
    uint32_t high = rs->file_count; // answer in [low, high)
    while (high - low > 1) {
        uint32_t mid = low + (high - low) / 2;
        if (key(rs->files[mid]) <= value)
            low = mid;
        else
            high = mid;
    }
    return low;
}

uint32_t file_of_unit(const BT_RANGE_SWITCH *rs, uint64_t unit)
{
    return find_file(rs, unit, [](const BRS_FILE &f) -> uint64_t { return f.padding_start; });
}

uint32_t file_of_byte(const BT_RANGE_SWITCH *rs, uint64_t byte)
{
    return find_file(rs, byte, [](const BRS_FILE &f) { return f.offset; });
}

// A padding range that is not empty and ends inside the padding space.
bool padding_range_fits(const BT_RANGE_SWITCH *rs, const RANGE *range)
{
    return range != nullptr && range->num != 0 &&
           static_cast<uint64_t>(range->index) + range->num <= total_units(rs);
}

// Compares by subtraction because pos + length could wrap around in 64 bits. The length test comes
// first and keeps total_size - length from going below zero.
bool bt_range_fits(const BT_RANGE_SWITCH *rs, const BT_RANGE *range)
{
    return range->length <= rs->total_size && range->pos <= rs->total_size - range->length;
}

// Position in padding bytes of the torrent byte b, inside file f.
uint64_t padding_pos(const BRS_FILE &f, uint64_t b)
{
    return static_cast<uint64_t>(f.padding_start) * kUnit + (b - f.offset);
}

// Lays the files end to end in both spaces. With units of 10 bytes, files of 25 and 20 bytes get
// offsets 0 and 25 but padding starts 0 and 3, and the first has 5 padding bytes.
int fill_table(BT_RANGE_SWITCH *rs, TORRENT_PARSER *parser)
{
    uint64_t units = 0;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < rs->file_count; ++i) {
        GQM_TORRENT_FILE_INFO record;
        int ret = tp_get_file_info(parser, i, &record);
        // A file that is not selected still takes up its bytes and units, so its record is used
        // like the others.
        if (ret != 0 && ret != TP_ERR_NOT_SELECTED)
            return ret;
        // The conversions rely on files that follow each other without gap or overlap.
        if (record.offset != offset)
            return BT_ERR_BAD_RANGE;
        BRS_FILE &f = rs->files[i];
        f.file_index = i;
        f.offset = record.offset;
        f.size = record.file_size;
        f.padding_start = static_cast<uint32_t>(units);
        f.unit_count = static_cast<uint32_t>(units_of(f.size));
        f.padding_bytes = f.size % kUnit ? static_cast<uint32_t>(kUnit - f.size % kUnit) : 0;
        units += units_of(f.size);
        offset += f.size;
        // Every unit must have a 32-bit number.
        if (units > 0xFFFFFFFFull)
            return BT_ERR_BAD_RANGE;
    }
    // The files must add up to the torrent's size, or a byte inside total_size might belong to no
    // file.
    return offset == rs->total_size ? 0 : BT_ERR_BAD_RANGE;
}

// Appends one part to the list, which then owns it until it is released. start is counted in
// padding units of the torrent, not from the file's start.
int new_part(LIST *out, uint32_t file_index, uint32_t start, uint32_t count)
{
    void *object = nullptr;
    int ret = mpool_get_slip(g_part_slab, &object);
    if (ret != 0)
        return ret;
    auto *part = static_cast<BRS_PADDING_FILE_PART *>(object);
    *part = BRS_PADDING_FILE_PART{file_index, RANGE{start, count}};
    ret = list_push(out, reinterpret_cast<uintptr_t>(part));
    // The list did not take the part, so it has to go back to the slab here.
    if (ret != 0)
        mpool_free_slip(g_part_slab, part);
    return ret;
}

} // namespace

int brs_init_module(void)
{
    int ret = mpool_create_slab_once(&g_read_info_slab, sizeof(BRS_READ_RANGE_INFO), 3);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_part_slab, sizeof(BRS_PADDING_FILE_PART), 3);
    // When the second slab cannot be made, the first must not stay behind.
    if (ret != 0)
        mpool_destory_slab_once(&g_read_info_slab);
    return ret;
}

int brs_uninit_module(void)
{
    mpool_destory_slab_once(&g_part_slab);
    mpool_destory_slab_once(&g_read_info_slab);
    return 0;
}

// Overwrites the struct without freeing a table it may hold, so one in use has to go through
// brs_uninit_struct first. On failure the struct is left zeroed or without a table, and the
// conversions refuse it.
int brs_init_struct(BT_RANGE_SWITCH *rs, TORRENT_PARSER *parser, const uint32_t *selected,
                    uint32_t count)
{
    memset(rs, 0, sizeof *rs);
    if (parser == nullptr)
        return BT_ERR_BAD_RANGE;
    uint32_t files = tp_get_seed_file_num(parser);
    if (files == 0)
        return BT_ERR_NO_FILE;
    // The piece size is a divisor below and in the piece conversions.
    if (tp_get_piece_size(parser) == 0)
        return BT_ERR_BAD_RANGE;
    // Keeps the 32-bit allocation size from wrapping to a block smaller than the table.
    if (files > 0xFFFFFFFFu / sizeof(BRS_FILE))
        return BT_ERR_BAD_RANGE;
    void *memory = nullptr;
    int ret = ov_malloc(files * static_cast<uint32_t>(sizeof(BRS_FILE)), &memory);
    if (ret != 0)
        return ret;
    memset(memory, 0, files * sizeof(BRS_FILE));
    rs->files = static_cast<BRS_FILE *>(memory);
    rs->file_count = files;
    rs->total_size = tp_get_file_total_size(parser);
    rs->piece_length = tp_get_piece_size(parser);
    rs->piece_count = tp_get_piece_num(parser);
    uint32_t rest = static_cast<uint32_t>(rs->total_size % rs->piece_length);
    // A torrent of 100 bytes in pieces of 30 ends with a piece of 10; one of 90 bytes ends with a
    // full piece, not one of length 0.
    rs->last_piece_length = rest != 0 ? rest : rs->piece_length;
    ret = fill_table(rs, parser);
    if (ret != 0) {
        brs_uninit_struct(rs);
        return ret;
    }
    // Indexes past the last file are skipped and repeated ones do no harm. Without a selection
    // every file stays unselected, which later shows in the read infos.
    for (uint32_t i = 0; selected != nullptr && i < count; ++i)
        if (selected[i] < files)
            rs->files[selected[i]].selected = 1;
    return 0;
}

int brs_uninit_struct(BT_RANGE_SWITCH *rs)
{
    ov_free(rs->files);
    // Clearing the pointer and the count makes the conversions refuse the struct and lets a second
    // call find no table.
    memset(rs, 0, sizeof *rs);
    return 0;
}

int brs_file_range_to_padding_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out)
{
    if (!usable(rs) || file_index >= rs->file_count || range == nullptr)
        return BT_ERR_BAD_RANGE;
    // Added in 64 bits, so that a sum past 32 bits is refused instead of wrapping to a low unit.
    uint64_t start = static_cast<uint64_t>(range->index) + rs->files[file_index].padding_start;
    if (start + range->num > 0xFFFFFFFFull)
        return BT_ERR_BAD_RANGE;
    *out = RANGE{static_cast<uint32_t>(start), range->num};
    return 0;
}

int brs_padding_range_to_file_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out)
{
    if (!usable(rs) || file_index >= rs->file_count || range == nullptr ||
        range->index < rs->files[file_index].padding_start)
        return BT_ERR_BAD_RANGE;
    *out = RANGE{range->index - rs->files[file_index].padding_start, range->num};
    return 0;
}

// Finds the file by itself, but only for a range that lies in a single file; one that crosses into
// the next file is refused. Use brs_get_padding_range_file_index_list to split such a range.
int brs_padding_range_to_sub_file_range(BT_RANGE_SWITCH *rs, const RANGE *range,
                                        uint32_t *file_index, RANGE *out)
{
    if (!usable(rs) || !padding_range_fits(rs, range))
        return BT_ERR_BAD_RANGE;
    uint32_t d = file_of_unit(rs, range->index);
    const BRS_FILE &f = rs->files[d];
    if (static_cast<uint64_t>(range->index) + range->num >
        static_cast<uint64_t>(f.padding_start) + f.unit_count)
        return BT_ERR_BAD_RANGE;
    *file_index = d;
    *out = RANGE{range->index - f.padding_start, range->num};
    return 0;
}

// Drops the padding from the result. With units of 10 bytes and files of 25 and 20 bytes, units 1
// and 2 become bytes 10 to 24: length 15, not 20.
int brs_padding_range_to_bt_range(BT_RANGE_SWITCH *rs, const RANGE *range, BT_RANGE *out)
{
    if (!usable(rs) || !padding_range_fits(rs, range))
        return BT_ERR_BAD_RANGE;
    uint64_t end_unit = static_cast<uint64_t>(range->index) + range->num;
    const BRS_FILE &d = rs->files[file_of_unit(rs, range->index)];
    // Looks up the last unit and not the end, which may already be the next file's first unit.
    const BRS_FILE &e = rs->files[file_of_unit(rs, end_unit - 1)];
    uint64_t start = d.offset + (range->index - d.padding_start) * kUnit;
    // Only the end of the file that holds the last unit can cut the range
    // short; the padding of the files before it is never counted.
    uint64_t in_last = (end_unit - e.padding_start) * kUnit;
    uint64_t end = e.offset + (in_last < e.size ? in_last : e.size);
    *out = BT_RANGE{start, end - start};
    return 0;
}

namespace
{

// The first and last bytes of a byte range and the files that hold them,
// for the two conversions into padded units.
struct BYTE_SPAN {
    uint64_t first, last;
    const BRS_FILE *head, *tail;
};

// Sets out to an empty range before the length and bounds tests, so callers that fail on those get
// {0, 0}.
int byte_span(BT_RANGE_SWITCH *rs, const BT_RANGE *range, RANGE *out, BYTE_SPAN *span)
{
    if (!usable(rs) || range == nullptr)
        return BT_ERR_BAD_RANGE;
    *out = RANGE{0, 0};
    if (range->length == 0)
        return BT_ERR_NO_WHOLE_UNIT;
    if (!bt_range_fits(rs, range))
        return BT_ERR_PAST_END;
    span->first = range->pos;
    // Inclusive, so that a range ending exactly at a file's end does not pick the next file as its
    // tail. The length is not 0 here.
    span->last = range->pos + range->length - 1;
    span->head = &rs->files[file_of_byte(rs, span->first)];
    span->tail = &rs->files[file_of_byte(rs, span->last)];
    return 0;
}

} // namespace

// Rounds inward and gives only units the bytes cover whole. With units of 10 bytes and files of 25
// and 20 bytes, bytes 5 to 29 start at unit 1 and end at padding byte 35, which gives units 1 and
// 2.
int brs_bt_range_to_padding_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, RANGE *out)
{
    BYTE_SPAN s;
    int ret = byte_span(rs, range, out, &s);
    if (ret != 0)
        return ret;
    uint64_t start_unit = s.head->padding_start + units_of(s.first - s.head->offset);
    uint64_t end = padding_pos(*s.tail, s.last) + 1;
    if (s.last == s.tail->offset + s.tail->size - 1)
        end += s.tail->padding_bytes; // the short last unit counts as whole
    // Rounding up may put the start beyond the end, as with bytes 11 to 14 in units of 10 (start
    // 20, end 15). Testing this first keeps the subtraction below from wrapping.
    if (end < (start_unit + 1) * kUnit)
        return BT_ERR_NO_WHOLE_UNIT;
    *out = RANGE{static_cast<uint32_t>(start_unit),
                 static_cast<uint32_t>((end - start_unit * kUnit) / kUnit)};
    return 0;
}

// Rounds outward and gives every unit the bytes touch. In the example of 10-byte units and files
// of 25 and 20 bytes, bytes 5 to 29 give units 0 to 3.
int brs_bt_range_to_extra_padding_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, RANGE *out)
{
    BYTE_SPAN s;
    int ret = byte_span(rs, range, out, &s);
    if (ret != 0)
        return ret;
    uint64_t start_unit = s.head->padding_start + (s.first - s.head->offset) / kUnit;
    uint64_t end = padding_pos(*s.tail, s.last) + 1;
    *out = RANGE{static_cast<uint32_t>(start_unit),
                 static_cast<uint32_t>(units_of(end - start_unit * kUnit))};
    return 0;
}

int brs_piece_to_bt_range(BT_RANGE_SWITCH *rs, uint32_t piece, BT_RANGE *out)
{
    if (!usable(rs) || piece >= rs->piece_count)
        return BT_ERR_BAD_RANGE;
    *out =
        BT_RANGE{static_cast<uint64_t>(piece) * rs->piece_length, brs_get_piece_length(rs, piece)};
    return 0;
}

// Neighbouring pieces may share a unit in the result, as a piece border inside a unit rounds
// outward on both sides.
int brs_piece_to_extra_padding_range(BT_RANGE_SWITCH *rs, uint32_t piece, RANGE *out)
{
    BT_RANGE bt;
    int ret = brs_piece_to_bt_range(rs, piece, &bt);
    return ret != 0 ? ret : brs_bt_range_to_extra_padding_range(rs, &bt, out);
}

// Gives the first and last piece, both inclusive, that the range touches, even if only in part.
int brs_range_to_extra_piece(BT_RANGE_SWITCH *rs, const RANGE *range, uint32_t *first,
                             uint32_t *last)
{
    BT_RANGE bt;
    int ret = brs_padding_range_to_bt_range(rs, range, &bt);
    if (ret != 0)
        return ret;
    // With no bytes, the -1 below would reach back before the range.
    if (bt.length == 0)
        return BT_ERR_BAD_RANGE;
    *first = static_cast<uint32_t>(bt.pos / rs->piece_length);
    *last = static_cast<uint32_t>((bt.pos + bt.length - 1) / rs->piece_length);
    return 0;
}

// Splits the range at file borders into one part per file, in file order. A failure releases
// everything in out, including entries that were there before the call, so pass an empty list.
int brs_get_padding_range_file_index_list(BT_RANGE_SWITCH *rs, const RANGE *range, LIST *out)
{
    if (!usable(rs) || !padding_range_fits(rs, range))
        return BT_ERR_BAD_RANGE;
    uint64_t unit = range->index;
    uint64_t end = unit + range->num;
    // The range was checked against the padding space, so units run out before files do and i
    // needs no bound.
    for (uint32_t i = file_of_unit(rs, unit); unit < end; ++i) {
        const BRS_FILE &f = rs->files[i];
        uint64_t file_end = static_cast<uint64_t>(f.padding_start) + f.unit_count;
        if (file_end <= unit)
            continue; // a file of size 0
        uint64_t part_end = file_end < end ? file_end : end;
        int ret =
            new_part(out, i, static_cast<uint32_t>(unit), static_cast<uint32_t>(part_end - unit));
        if (ret != 0) {
            brs_release_padding_range_file_index_list(out);
            return ret;
        }
        unit = part_end;
    }
    return 0;
}

int brs_release_padding_range_file_index_list(LIST *list)
{
    uintptr_t value = 0;
    while (list_size(list) != 0 && list_pop(list, &value) == 0)
        mpool_free_slip(g_part_slab, reinterpret_cast<void *>(value));
    return 0;
}

// Splits a byte range by file and widens each part to whole units for reading. With units of 10
// bytes and files of 25 and 20 bytes, bytes 12 to 26 give 13 wanted bytes in the first file, read
// as 15 from unit 1, and 2 in the second, read as 10 from unit 0.
int brs_bt_range_to_read_range_info_list(BT_RANGE_SWITCH *rs, const BT_RANGE *range, LIST *out)
{
    if (!usable(rs) || range == nullptr || range->length == 0)
        return BT_ERR_BAD_RANGE;
    if (!bt_range_fits(rs, range))
        return BT_ERR_PAST_END;
    uint64_t pos = range->pos;
    uint64_t left = range->length;
    for (uint32_t i = file_of_byte(rs, pos); left != 0 && i < rs->file_count; ++i) {
        const BRS_FILE &f = rs->files[i];
        if (f.size == 0)
            continue;
        // Offset inside the file where the wanted bytes begin; it can only be above 0 in the first
        // file of the range.
        uint64_t in_file = (pos > f.offset ? pos : f.offset) - f.offset;
        uint64_t wanted = f.size - in_file < left ? f.size - in_file : left;
        uint32_t start_unit = static_cast<uint32_t>(in_file / kUnit);
        uint32_t count = static_cast<uint32_t>((in_file + wanted - 1) / kUnit - start_unit + 1);
        uint64_t read_length = static_cast<uint64_t>(count) * kUnit;
        // The file's last unit may be short, and a read of full units would run past the file's
        // end.
        if (start_unit + count == f.unit_count)
            read_length = f.size - static_cast<uint64_t>(start_unit) * kUnit;
        void *object = nullptr;
        int ret = mpool_get_slip(g_read_info_slab, &object);
        if (ret == 0) {
            auto *info = static_cast<BRS_READ_RANGE_INFO *>(object);
            *info = BRS_READ_RANGE_INFO{i,       read_length, start_unit, count,
                                        in_file, wanted,      !f.selected};
            ret = list_push(out, reinterpret_cast<uintptr_t>(info));
            if (ret != 0)
                brs_release_read_range_info(info);
        }
        if (ret != 0) {
            // Empties the whole list, so out should come in empty here too.
            brs_release_read_range_info_list(out);
            return ret;
        }
        pos = f.offset + in_file + wanted;
        left -= wanted;
    }
    return 0;
}

int brs_release_read_range_info_list(LIST *list)
{
    uintptr_t value = 0;
    while (list_size(list) != 0 && list_pop(list, &value) == 0)
        brs_release_read_range_info(reinterpret_cast<BRS_READ_RANGE_INFO *>(value));
    return 0;
}

int brs_release_read_range_info(BRS_READ_RANGE_INFO *info)
{
    return mpool_free_slip(g_read_info_slab, info);
}

// An empty file succeeds with a range of 0 units, which the conversions from padding ranges then
// refuse.
int brs_get_padding_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index, RANGE *out)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return BT_ERR_BAD_RANGE;
    *out = RANGE{rs->files[file_index].padding_start, rs->files[file_index].unit_count};
    return 0;
}

int brs_get_file_p2sp_pos(BT_RANGE_SWITCH *rs, uint32_t file_index, uint32_t *padding_start)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    *padding_start = rs->files[file_index].padding_start;
    return 0;
}

int brs_get_file_size(BT_RANGE_SWITCH *rs, uint32_t file_index, uint64_t *size)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    *size = rs->files[file_index].size;
    return 0;
}

// Gives every piece that holds a byte of the file, so the first and last may be shared with
// neighbouring files.
int brs_get_piece_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index, uint32_t *first,
                                        uint32_t *last)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    const BRS_FILE &f = rs->files[file_index];
    if (f.size == 0)
        return BT_ERR_NO_PIECE;
    *first = static_cast<uint32_t>(f.offset / rs->piece_length);
    *last = static_cast<uint32_t>((f.offset + f.size - 1) / rs->piece_length);
    return 0;
}

// Gives only pieces that lie wholly inside the file. With pieces of 30 bytes, a file of bytes 40
// to 99 has just piece 2; if the torrent also ends at byte 99, the short piece 3 counts too.
int brs_get_inner_piece_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index,
                                              uint32_t *first, uint32_t *last)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    const BRS_FILE &f = rs->files[file_index];
    if (f.size == 0)
        return BT_ERR_NO_PIECE;
    uint64_t pl = rs->piece_length;
    uint64_t end = f.offset + f.size;
    // Signed, because the step down below can take the last piece from 0 to -1 when a small file
    // starts the torrent.
    int64_t from = static_cast<int64_t>(f.offset / pl + (f.offset % pl ? 1 : 0));
    int64_t to = static_cast<int64_t>((end - 1) / pl);
    // The torrent's end closes its short last piece.
    if (end % pl != 0 && end != rs->total_size)
        --to;
    if (to < from)
        return BT_ERR_NO_PIECE;
    *first = static_cast<uint32_t>(from);
    *last = static_cast<uint32_t>(to);
    return 0;
}

// Works on exact bytes without rounding to units. A length of 0 is accepted, even at the file's
// end.
int brs_sub_file_exact_range_to_bt_range(BT_RANGE_SWITCH *rs, uint32_t file_index, uint64_t offset,
                                         uint64_t length, BT_RANGE *out)
{
    if (!usable(rs) || file_index >= rs->file_count)
        return TP_ERR_BAD_FILE_INDEX;
    const BRS_FILE &f = rs->files[file_index];
    // Subtracts instead of adding, so a huge offset cannot wrap into range.
    if (length > f.size || offset > f.size - length)
        return BT_ERR_PAST_END;
    *out = BT_RANGE{f.offset + offset, length};
    return 0;
}

uint32_t brs_get_piece_num(BT_RANGE_SWITCH *rs)
{
    return rs->piece_count;
}

uint32_t brs_get_piece_size(BT_RANGE_SWITCH *rs)
{
    return rs->piece_length;
}

// Returns 0 for a piece past the end, which includes every piece of a zeroed struct.
uint32_t brs_get_piece_length(BT_RANGE_SWITCH *rs, uint32_t piece)
{
    if (piece >= rs->piece_count)
        return 0;
    return piece + 1 == rs->piece_count ? rs->last_piece_length : rs->piece_length;
}
