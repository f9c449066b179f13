/*
 * Converts between byte positions and ranges of fixed-size units, intersects ranges, and supplies
 * range nodes and lists from two pools. Initialisation reads the unit size and pool sizes from the
 * settings and must come before any allocation. Every conversion uses the one shared unit size, so
 * a range keeps its meaning only while that size is unchanged.
 */
#include "ov_range.h"

#include "ov_mem.h"
#include "ov_range_pool.h"
#include "ov_settings.h"

static uint32_t g_unit_size = RANGE_DEFAULT_DATA_UNIT_SIZE;
static SLAB *g_node_pool;
static SLAB *g_list_pool;

int init_range_module(void)
{
    int32_t unit_size = RANGE_DEFAULT_DATA_UNIT_SIZE;
    int32_t node_num = RANGE_DEFAULT_MIN_NODE_NUM;
    int32_t list_num = RANGE_DEFAULT_MIN_LIST_NUM;
    // An absent key (or a store not started) keeps the default.
    settings_get_int_item("range.data_unit_size", &unit_size);
    settings_get_int_item("range.min_range_node_num", &node_num);
    settings_get_int_item("range.min_range_list_num", &list_num);
    // Every conversion divides by the unit size.
    g_unit_size = unit_size > 0 ? static_cast<uint32_t>(unit_size) : RANGE_DEFAULT_DATA_UNIT_SIZE;
    int ret = mpool_create_slab_once(&g_node_pool, sizeof(RANGE_LIST_NODE),
                                     static_cast<uint32_t>(node_num));
    // The list pool is attempted only after the node pool succeeded, so the result is the first
    // failure.
    if (ret == 0)
        ret = mpool_create_slab_once(&g_list_pool, sizeof(RANGE_LIST),
                                     static_cast<uint32_t>(list_num));
    return ret;
}

int uninit_range_module(void)
{
    mpool_destory_slab_once(&g_node_pool);
    mpool_destory_slab_once(&g_list_pool);
    return 0;
}

int range_node_alloc(RANGE_LIST_NODE **node)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_node_pool, &mem);
    *node = static_cast<RANGE_LIST_NODE *>(mem);
    return ret;
}

void range_node_free(RANGE_LIST_NODE *node)
{
    mpool_free_slip(g_node_pool, node);
}

int alloc_range_list(RANGE_LIST **list)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_list_pool, &mem);
    *list = static_cast<RANGE_LIST *>(mem);
    return ret;
}

int free_range_list(RANGE_LIST *list)
{
    return mpool_free_slip(g_list_pool, list);
}

uint32_t get_data_unit_size(void)
{
    return g_unit_size;
}

uint64_t compute_unit_num(uint64_t size)
{
    // Rounds up through the remainder, because adding the unit size to a size near the 64-bit
    // limit would wrap.
    return size / g_unit_size + (size % g_unit_size != 0 ? 1 : 0);
}

uint64_t get_data_pos_from_index(uint32_t index)
{
    return static_cast<uint64_t>(index) * g_unit_size;
}

// A file size of 0 means no clipping. With 100-byte units and a 250-byte file, index 1 and num 2
// cover 100 to 300 and give 150 bytes.
uint64_t range_to_length(const RANGE *range, uint64_t file_size)
{
    uint64_t start = get_data_pos_from_index(range->index);
    uint64_t end = start + static_cast<uint64_t>(range->num) * g_unit_size;
    if (file_size == 0 || end <= file_size)
        return end - start;
    // The last unit of the file is short; a range past the end holds nothing.
    return start < file_size ? file_size - start : 0;
}

// End of the bytes, cut at the end of the file (position < file_size).
static uint64_t clipped_end(uint64_t position, uint64_t length, uint64_t file_size)
{
    // Comparing with the bytes left avoids forming position + length before it is known to fit, so
    // a huge length is cut at the file end instead of wrapping.
    return length < file_size - position ? position + length : file_size;
}

// Gives the units the bytes touch, even partly. With 100-byte units, position 150 and length 200
// in a 1,000-byte file end at 350, which gives index 1 and num 3.
int pos_length_to_range(RANGE *out, uint64_t position, uint64_t length, uint64_t file_size)
{
    *out = RANGE{0, 0};
    if (position >= file_size)
        return 0;
    uint64_t end = clipped_end(position, length, file_size);
    uint64_t index = position / g_unit_size;
    // A zero length at a unit boundary touches nothing; inside a unit, that unit.
    uint64_t end_unit = end == 0 ? 0 : (end - 1) / g_unit_size + 1;
    out->index = static_cast<uint32_t>(index);
    out->num = end_unit > index ? static_cast<uint32_t>(end_unit - index) : 0;
    return 0;
}

// Gives only the units the bytes cover whole: the start rounds up and the end down, so the same
// 150 to 350 gives index 2 and num 1. An end at the file's end rounds up instead, since the short
// last unit is then complete.
int pos_length_to_range2(RANGE *out, uint64_t position, uint64_t length, uint64_t file_size)
{
    *out = RANGE{0, 0};
    if (position >= file_size)
        return 0;
    uint64_t end = clipped_end(position, length, file_size);
    uint64_t index = compute_unit_num(position);
    uint64_t end_unit = end == file_size ? compute_unit_num(file_size) : end / g_unit_size;
    out->index = static_cast<uint32_t>(index);
    out->num = end_unit > index ? static_cast<uint32_t>(end_unit - index) : 0;
    return 0;
}

int range_is_overlap(const RANGE *a, const RANGE *b)
{
    RANGE common;
    relevant_range(&common, a, b);
    return common.num != 0 ? 1 : 0;
}

// Writes the units common to both ranges, or an empty range when they are disjoint or an argument
// is null. Index 2, num 5 and index 4, num 10 share index 4, num 3. The ends are 64-bit because
// index + num can exceed 32 bits.
int relevant_range(RANGE *out, const RANGE *a, const RANGE *b)
{
    *out = RANGE{0, 0};
    if (!a || !b)
        return 0;
    uint64_t index = a->index > b->index ? a->index : b->index;
    uint64_t a_end = static_cast<uint64_t>(a->index) + a->num;
    uint64_t b_end = static_cast<uint64_t>(b->index) + b->num;
    uint64_t end = a_end < b_end ? a_end : b_end;
    if (end > index)
        *out = RANGE{static_cast<uint32_t>(index), static_cast<uint32_t>(end - index)};
    return 0;
}
