// The piece-edge file's config bytes: written and read field by field in
// little-endian order; a file that does not hold together loads nothing.
#include <cstring>

#include "bt_tmp_file.h"
#include "ov_cursor.h"
#include "ov_mem.h"

namespace
{

// Converts the record's edge ranges, stored units and slot map to config bytes and back. Both
// directions move a cursor over one block: the builder computes the exact size first and then
// fills it, while the parser checks each count against the bytes left before looping. The valid
// ranges have to be read before the slots, because slot records are matched against them. This
// comparison orders the slot map by unit and also serves the parser's set of used slots.
int32_t unit_compare(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The next byte and the number of bytes still available; reading or writing a field moves both.
struct CURSOR {
    char *at;
    int32_t left;
};

bool get_u32(CURSOR *c, uint32_t *value)
{
    int32_t v = 0;
    if (ov_get_int32_from_lt(&c->at, &c->left, &v) != 0)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The result is not passed on, so bt_tmp_file_build_cfg must size the block for every field it
// puts.
void put_u32(CURSOR *c, uint32_t value)
{
    ov_set_int32_to_lt(&c->at, &c->left, static_cast<int32_t>(value));
}

void put_ranges(CURSOR *c, const RANGE_LIST *list)
{
    put_u32(c, range_list_size(list));
    for (RANGE_LIST_NODE *n = list->head; n != nullptr; n = n->next) {
        put_u32(c, n->range.index);
        put_u32(c, n->range.num);
    }
}

bool get_ranges(CURSOR *c, RANGE_LIST *list)
{
    uint32_t count = 0;
    // A pair takes 8 bytes, so with 40 bytes left a count above 5 cannot be true and is refused
    // before the loop.
    if (!get_u32(c, &count) || count > static_cast<uint32_t>(c->left) / 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        RANGE r;
        if (!get_u32(c, &r.index) || !get_u32(c, &r.num) ||
            range_list_add_range(list, &r, nullptr, nullptr) != 0)
            return false;
    }
    return true;
}

// Slot records: each slot holds one unit, no slot twice, none past the count.
// Slots whose unit was dropped stay counted but have no record, as the writer
// leaves them.
bool get_slots(CURSOR *c, BT_TMP_FILE *tmp)
{
    uint32_t records = 0;
    // A record takes 12 bytes. There may be fewer records than slots, but not more.
    if (!get_u32(c, &tmp->slot_count) || !get_u32(c, &records) || records > tmp->slot_count ||
        records > static_cast<uint32_t>(c->left) / 12)
        return false;
    SET used;
    set_init(&used, unit_compare);
    bool ok = true;
    for (uint32_t i = 0; ok && i < records; ++i) {
        uint32_t unit = 0;
        uint32_t count = 0;
        uint32_t slot = 0;
        // The slot is checked and marked as used even when the record is dropped below, so a
        // dropped record cannot share a slot with a kept one.
        ok = get_u32(c, &unit) && get_u32(c, &count) && get_u32(c, &slot) && count == 1 &&
             slot < tmp->slot_count && set_insert_node(&used, slot) == 0;
        const RANGE r{unit, 1};
        // A record of a unit that is not stored is dropped.
        if (ok && range_list_is_include(&tmp->valid, &r)) {
            const PAIR pair{unit, slot};
            ok = map_insert_node(&tmp->slots, &pair) == 0;
        }
    }
    set_clear(&used);
    return ok;
}

} // namespace

// Must run before the record is cleared, parsed into or given ranges.
void bt_tmp_file_init_state(BT_TMP_FILE *tmp)
{
    range_list_init(&tmp->edge);
    range_list_init(&tmp->valid);
    map_init(&tmp->slots, unit_compare);
    tmp->slot_count = 0;
}

void bt_tmp_file_clear_state(BT_TMP_FILE *tmp)
{
    range_list_clear(&tmp->edge);
    range_list_clear(&tmp->valid);
    map_clear(&tmp->slots);
    tmp->slot_count = 0;
}

int bt_tmp_file_build_cfg(BT_TMP_FILE *tmp, char **out, uint32_t *length)
{
    // Five fixed fields (version, unit size, two range counts, slot count), 8 bytes per range, the
    // record count and 12 bytes per slot. One edge range, one valid range and two slots give 20 +
    // 16 + 4 + 24 = 64 bytes.
    uint64_t size = 4 * 5 + 8ull * (range_list_size(&tmp->edge) + range_list_size(&tmp->valid)) +
                    4 + 12ull * map_size(&tmp->slots);
    // The cursor counts the bytes left in a signed 32-bit field.
    if (size > 0x7FFFFFFF)
        return OV_ERR_NO_MEMORY;
    // On success this block goes to the caller, who releases it with ov_free.
    void *memory = nullptr;
    int ret = ov_malloc(static_cast<uint32_t>(size), &memory);
    if (ret != 0)
        return ret;
    CURSOR c{static_cast<char *>(memory), static_cast<int32_t>(size)};
    put_u32(&c, BT_TMP_CFG_VERSION);
    put_u32(&c, BT_UNIT_SIZE);
    put_ranges(&c, &tmp->edge);
    put_ranges(&c, &tmp->valid);
    put_u32(&c, tmp->slot_count);
    put_u32(&c, map_size(&tmp->slots));
    for (MAP_ITERATOR it = map_begin(&tmp->slots); it != map_end(&tmp->slots);
         it = map_next(&tmp->slots, it)) {
        put_u32(&c, static_cast<uint32_t>(map_pair(it)->key));
        put_u32(&c, 1);
        put_u32(&c, static_cast<uint32_t>(map_pair(it)->value));
    }
    *out = static_cast<char *>(memory);
    *length = static_cast<uint32_t>(size);
    return 0;
}

int bt_tmp_file_parse_cfg(BT_TMP_FILE *tmp, const uint8_t *data, uint32_t length)
{
    if (length > 0x7FFFFFFF)
        return -1;
    // The cast only lets the reader share the cursor type with the writer.
    CURSOR c{reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<int32_t>(length)};
    uint32_t version = 0;
    uint32_t unit = 0;
    bool ok = get_u32(&c, &version) && version == BT_TMP_CFG_VERSION && get_u32(&c, &unit) &&
              unit == BT_UNIT_SIZE && get_ranges(&c, &tmp->edge) && get_ranges(&c, &tmp->valid) &&
              get_slots(&c, tmp);
    // Every stored unit must have its slot.
    ok = ok && range_list_get_total_num(&tmp->valid) == map_size(&tmp->slots);
    // Three valid units with only two slot records also end here, since one unit could not be
    // found in the data file. Whatever was filled in before the failure is emptied.
    if (!ok) {
        bt_tmp_file_clear_state(tmp);
        return -1;
    }
    return 0;
}
