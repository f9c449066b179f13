/*
 * Tracks the blocks of a download that failed their check and turns each failure into a verdict on
 * its suppliers. A failure enters through correct_manager_add_error_block, which looks the range
 * up in a list sorted by index and either opens a record or escalates the existing one.
 * Separately, correct_manager_count_check keeps passed and failed totals per resource, which
 * catches suppliers that never deliver a block alone. Both paths abandon a resource against the
 * same limit. The module init must run before any block is recorded, because records come from a
 * slab shared by all managers.
 */
#include "correct_manager.h"

#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "resource.h"

// Signed, so a configured value can be zero or negative. max_correct_times then reads as 0, the
// slab size falls back to 5, and a blame limit of that kind abandons a resource at its first
// blame.
struct CORRECT_SETTINGS {
    int32_t server_max_correct_num;
    int32_t peer_max_correct_num;
    int32_t max_correct_times;
    int32_t min_alloc_error_block_num;
};

static CORRECT_SETTINGS g_settings = {5, 4, 5, 5};
static SLAB *g_error_block_slab;

int init_correct_manager_module(void)
{
    settings_get_int_item("correct_manager.server_max_correct_num",
                          &g_settings.server_max_correct_num);
    settings_get_int_item("correct_manager.peer_max_correct_num", &g_settings.peer_max_correct_num);
    settings_get_int_item("correct_manager.max_correct_times", &g_settings.max_correct_times);
    settings_get_int_item("correct_manager.min_alloc_error_block_num",
                          &g_settings.min_alloc_error_block_num);
    uint32_t per_block = g_settings.min_alloc_error_block_num > 0
                             ? static_cast<uint32_t>(g_settings.min_alloc_error_block_num)
                             : 5;
    return mpool_create_slab_once(&g_error_block_slab, sizeof(ERROR_BLOCK), per_block);
}

int uninit_correct_manager_module(void)
{
    // Each manager has to be cleared before this, since free_error_block hands its records back to
    // this slab.
    mpool_destory_slab_once(&g_error_block_slab);
    return 0;
}

static uint32_t max_correct_times(void)
{
    return g_settings.max_correct_times > 0 ? static_cast<uint32_t>(g_settings.max_correct_times)
                                            : 0;
}

static ERROR_BLOCK *block_at(LIST_ITERATOR it)
{
    return reinterpret_cast<ERROR_BLOCK *>(it->data);
}

static void free_error_block(ERROR_BLOCK *block)
{
    // The list head lives inside the block, so it is emptied before the slip goes back. The
    // resources it points to are not freed here.
    list_clear(&block->suppliers);
    mpool_free_slip(g_error_block_slab, block);
}

int init_correct_manager(CORRECT_MANAGER *cm)
{
    list_init(&cm->error_blocks);
    range_list_init(&cm->priority_ranges);
    // Null means no origin is known; the code that compares a supplier with it or reads its state
    // has to allow for that.
    cm->origin = nullptr;
    list_init(&cm->suppliers);
    return 0;
}

static void clear_supplier_counts(CORRECT_MANAGER *cm)
{
    // The list stores the counts as plain integers, so the memory behind each one is freed here
    // before the entries are dropped.
    for (LIST_ITERATOR it = list_begin(&cm->suppliers); it != list_end(&cm->suppliers);
         it = list_next(it))
        ov_free(reinterpret_cast<void *>(it->data));
    list_clear(&cm->suppliers);
}

int unit_correct_manager(CORRECT_MANAGER *cm)
{
    clear_error_block_list(cm);
    clear_supplier_counts(cm);
    return range_list_clear(&cm->priority_ranges);
}

int clear_error_block_list(CORRECT_MANAGER *cm)
{
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it))
        free_error_block(block_at(it));
    return list_clear(&cm->error_blocks);
}

int correct_manager_set_origin_res(CORRECT_MANAGER *cm, RESOURCE *origin)
{
    cm->origin = origin;
    return 0;
}

int correct_manager_add_prority_range(CORRECT_MANAGER *cm, const RANGE *range)
{
    return range_list_add_range(&cm->priority_ranges, range, nullptr, nullptr);
}

int correct_manager_add_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *list)
{
    return range_list_add_range_list(&cm->priority_ranges, list);
}

int correct_manager_del_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *list)
{
    // Nothing to remove counts as success, and a null list is accepted.
    if (range_list_size(&cm->priority_ranges) == 0 || list == nullptr || range_list_size(list) == 0)
        return 0;
    return range_list_delete_range_list(&cm->priority_ranges, list);
}

int correct_manager_clear_prority_range_list(CORRECT_MANAGER *cm)
{
    return range_list_clear(&cm->priority_ranges);
}

// Blames after which a resource is given up.
static int64_t blame_limit(const RESOURCE *resource)
{
    // Returned as 64-bit so that a negative setting compares correctly with an unsigned count. By
    // default a P2P resource is given up at its 4th blame, any other at its 5th.
    return get_resource_type(resource) == RESOURCE_KIND_P2P ? g_settings.peer_max_correct_num
                                                            : g_settings.server_max_correct_num;
}

int correct_manager_inc_res_error_times(RESOURCE *resource)
{
    uint32_t count = inc_resource_error_times(resource);
    if (static_cast<int64_t>(count) >= blame_limit(resource))
        set_resource_state(resource, RESOURCE_STATE_ABANDONED);
    return 0;
}

static CORRECT_SUPPLIER *supplier_counts(CORRECT_MANAGER *cm, RESOURCE *resource)
{
    // Finds the resource's counts by pointer, or appends a zeroed entry on first sight, which
    // keeps one entry per resource. Null means an allocation or the push failed; the new memory is
    // freed in that case.
    for (LIST_ITERATOR it = list_begin(&cm->suppliers); it != list_end(&cm->suppliers);
         it = list_next(it)) {
        auto *counts = reinterpret_cast<CORRECT_SUPPLIER *>(it->data);
        if (counts->resource == resource)
            return counts;
    }
    void *memory = nullptr;
    if (ov_malloc(sizeof(CORRECT_SUPPLIER), &memory) != 0 || memory == nullptr)
        return nullptr;
    auto *counts = static_cast<CORRECT_SUPPLIER *>(memory);
    *counts = CORRECT_SUPPLIER{resource, 0, 0};
    if (list_push(&cm->suppliers, reinterpret_cast<uintptr_t>(counts)) != 0) {
        ov_free(memory);
        return nullptr;
    }
    return counts;
}

// A supplier blamed alone before, or given up, is known to send damaged
// data.
static bool known_liar(const RESOURCE *resource)
{
    return resource->error_times > 0 || get_resource_state(resource) == RESOURCE_STATE_ABANDONED;
}

static bool holds_known_liar(LIST *suppliers)
{
    for (LIST_ITERATOR it = list_begin(suppliers); it != list_end(suppliers); it = list_next(it))
        if (known_liar(reinterpret_cast<RESOURCE *>(it->data)))
            return true;
    return false;
}

int correct_manager_count_check(CORRECT_MANAGER *cm, LIST *suppliers, bool passed)
{
    // A failed check that a known liar had a part in is its doing: the
    // others are not counted, or an honest peer whose first pieces met the
    // liar's blocks would be given up beside it and leave nobody to finish.
    const bool explained = !passed && holds_known_liar(suppliers);
    // The explanation was settled before this loop, so a resource abandoned on the way does not
    // excuse those after it. If memory runs out, the resources already visited keep their new
    // counts.
    for (LIST_ITERATOR it = list_begin(suppliers); it != list_end(suppliers); it = list_next(it)) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        if (explained && !known_liar(resource))
            continue;
        CORRECT_SUPPLIER *counts = supplier_counts(cm, resource);
        if (counts == nullptr)
            return OV_ERR_NO_MEMORY;
        ++(passed ? counts->passed : counts->failed);
        // Both conditions must hold. With the peer limit of 4, a peer at 4 failed and 3 passed is
        // abandoned, while one at 4 failed and 4 passed stays until its next failure.
        if (!passed && resource != cm->origin && counts->failed > counts->passed &&
            static_cast<int64_t>(counts->failed) >= blame_limit(resource))
            set_resource_state(resource, RESOURCE_STATE_ABANDONED);
    }
    return 0;
}

static bool list_holds(LIST *list, uintptr_t value)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (it->data == value)
            return true;
    return false;
}

int correct_manager_add_res_list(LIST *list, LIST *others)
{
    for (LIST_ITERATOR it = list_begin(others); it != list_end(others); it = list_next(it)) {
        // Each push is visible to the next lookup, so duplicates within others collapse as well.
        // After a failed push the entries added so far remain.
        if (list_holds(list, it->data))
            continue;
        int ret = list_push(list, it->data);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int correct_manager_clear_res_list(LIST *list)
{
    return list_clear(list);
}

static RESOURCE *single_supplier(LIST *suppliers)
{
    // Null stands for both an empty list and one with several resources; callers that must tell
    // them apart check the size themselves.
    return list_size(suppliers) == 1 ? reinterpret_cast<RESOURCE *>(list_begin(suppliers)->data)
                                     : nullptr;
}

// A block that failed before: one more failure, and the blame moves with it.
static int add_known_block(CORRECT_MANAGER *cm, LIST_ITERATOR it, LIST *suppliers)
{
    ERROR_BLOCK *block = block_at(it);
    block->failures++;
    // The first failure was counted when the record was made, so with the default of 5 the sixth
    // failure gives up. The record is dropped too: a later failure of the same range starts again
    // at 1.
    if (block->failures > max_correct_times()) {
        free_error_block(block);
        list_erase(&cm->error_blocks, it);
        return CORRECT_GIVE_UP;
    }
    RESOURCE *supplier = single_supplier(suppliers);
    // Without a lone supplier no resource is charged, and a block already traced to the origin
    // returns to the single state.
    if (supplier == nullptr) {
        block->state = ERROR_BLOCK_STATE_SINGLE;
        return CORRECT_SUPPLIER_BLAMED;
    }
    // The origin is never charged here; its part is expressed through the block's state instead.
    if (supplier != cm->origin)
        correct_manager_inc_res_error_times(supplier);
    int answer;
    switch (block->state) {
    case ERROR_BLOCK_STATE_ORIGIN:
        answer = CORRECT_ORIGIN_BLAMED;
        break;
    case ERROR_BLOCK_STATE_SINGLE:
        // A block that keeps failing from one supplier is traced back to the
        // origin while the origin is still usable.
        if (block->failures > max_correct_times() / 2 + 1 && cm->origin != nullptr &&
            get_resource_state(cm->origin) != RESOURCE_STATE_ABANDONED)
            block->state = ERROR_BLOCK_STATE_ORIGIN;
        answer = CORRECT_SUPPLIER_BLAMED;
        break;
    case ERROR_BLOCK_STATE_SEVERAL:
        block->state = ERROR_BLOCK_STATE_SINGLE;
        answer = CORRECT_SUPPLIER_BLAMED;
        break;
    default:
        answer = 0;
        break;
    }
    // An error from here replaces the answer, but the raised failure count, the state and the
    // charge to the supplier stay.
    int ret = correct_manager_add_res_list(&block->suppliers, suppliers);
    return ret != 0 ? ret : answer;
}

static int add_new_block(CORRECT_MANAGER *cm, LIST_ITERATOR before, const RANGE *range,
                         LIST *suppliers)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_error_block_slab, &mem);
    if (ret != 0)
        return ret;
    ERROR_BLOCK *block = static_cast<ERROR_BLOCK *>(mem);
    block->range = *range;
    block->failures = 1;
    // Has to happen before anything below can fail, because the failure path clears this list.
    list_init(&block->suppliers);
    RESOURCE *supplier = single_supplier(suppliers);
    int answer;
    // Several suppliers leave the block's own list empty. The origin test that follows also
    // requires a non-null supplier, otherwise an unknown supplier would match an unset origin.
    if (list_size(suppliers) >= 2) {
        block->state = ERROR_BLOCK_STATE_SEVERAL;
        answer = CORRECT_NOBODY_BLAMED;
    } else if (supplier != nullptr && supplier == cm->origin) {
        block->state = ERROR_BLOCK_STATE_ORIGIN;
        answer = CORRECT_ORIGIN_BLAMED;
    } else {
        // A null supplier here can only mean an empty list, as two or more were handled above.
        if (supplier != nullptr)
            correct_manager_inc_res_error_times(supplier);
        block->state = ERROR_BLOCK_STATE_SINGLE;
        answer = CORRECT_SUPPLIER_BLAMED;
    }
    if (supplier != nullptr)
        ret = list_push(&block->suppliers, reinterpret_cast<uintptr_t>(supplier));
    // Inserting at the position the caller's search stopped at keeps the list ascending by index.
    if (ret == 0)
        ret = list_insert(&cm->error_blocks, reinterpret_cast<uintptr_t>(block), before);
    if (ret != 0) {
        free_error_block(block);
        return ret;
    }
    return answer;
}

int correct_manager_add_error_block(CORRECT_MANAGER *cm, const RANGE *block, LIST *suppliers)
{
    // A null list is treated as an empty one, so the helpers need no null test of their own.
    LIST empty;
    list_init(&empty);
    if (suppliers == nullptr)
        suppliers = &empty;
    LIST_ITERATOR it = list_begin(&cm->error_blocks);
    for (; it != list_end(&cm->error_blocks); it = list_next(it)) {
        const RANGE &r = block_at(it)->range;
        // Only an identical range is the same block; one with equal index but another length gets
        // its own record.
        if (r.index == block->index && r.num == block->num)
            return add_known_block(cm, it, suppliers);
        // Everything further on starts later, so the search ends and this position is the
        // insertion point. With records at 10 and 30, a block at 20 stops at 30 and goes in before
        // it.
        if (r.index > block->index)
            break;
    }
    return add_new_block(cm, it, block, suppliers);
}

int correct_manager_erase_error_block(CORRECT_MANAGER *cm, const RANGE *block)
{
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it)) {
        ERROR_BLOCK *b = block_at(it);
        if (b->range.index == block->index && b->range.num == block->num) {
            // Returning straight after the erase avoids advancing an iterator whose entry is gone.
            // A range without a record is not an error and gives 0.
            free_error_block(b);
            return list_erase(&cm->error_blocks, it);
        }
    }
    return 0;
}

int get_error_block_range_list(CORRECT_MANAGER *cm, RANGE_LIST *out)
{
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it)) {
        // Ranges already in out are kept, and on failure those added so far remain there.
        int ret = range_list_add_range(out, &block_at(it)->range, nullptr, nullptr);
        if (ret != 0)
            return ret;
    }
    return 0;
}

static uint64_t range_end(const RANGE &r)
{
    // Widened before adding, so a range that reaches the top of the 32-bit space does not wrap to
    // a small end.
    return static_cast<uint64_t>(r.index) + r.num;
}

int set_cannot_correct_error_block(CORRECT_MANAGER *cm, const RANGE *range)
{
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it)) {
        ERROR_BLOCK *b = block_at(it);
        // Only blocks wholly inside the range are marked. For index 10 and num 10, a block at 12
        // of length 4 ends at 16 and is marked, one at 5 is passed over, and one at 18 of length 4
        // ends at 22 and stops the walk.
        if (range_end(b->range) > range_end(*range))
            break;
        // One past the limit makes the next failure give up at once. The record itself stays in
        // the list until then, so it is still reported and still counts as an overlap.
        if (b->range.index >= range->index)
            b->failures = max_correct_times() + 1;
    }
    return 0;
}

int set_cannot_correct_error_block_list(CORRECT_MANAGER *cm, const RANGE_LIST *list)
{
    for (const RANGE_LIST_NODE *n = list->head; n != nullptr; n = n->next)
        set_cannot_correct_error_block(cm, &n->range);
    return 0;
}

int correct_manager_erase_abandon_res(CORRECT_MANAGER *cm, RESOURCE *resource)
{
    // The resource is compared by address only and never read. One entry per resource exists, so
    // the walk can stop after the erase.
    for (LIST_ITERATOR it = list_begin(&cm->suppliers); it != list_end(&cm->suppliers);
         it = list_next(it)) {
        auto *counts = reinterpret_cast<CORRECT_SUPPLIER *>(it->data);
        if (counts->resource == resource) {
            ov_free(counts);
            list_erase(&cm->suppliers, it);
            break;
        }
    }
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it)) {
        LIST *suppliers = &block_at(it)->suppliers;
        for (LIST_ITERATOR s = list_begin(suppliers); s != list_end(suppliers);) {
            // Taken before the erase, which removes the entry s stands on.
            LIST_ITERATOR next = list_next(s);
            if (s->data == reinterpret_cast<uintptr_t>(resource))
                list_erase(suppliers, s);
            s = next;
        }
    }
    return 0;
}

int correct_manager_is_relate_error_block(CORRECT_MANAGER *cm, const RANGE *range)
{
    for (LIST_ITERATOR it = list_begin(&cm->error_blocks); it != list_end(&cm->error_blocks);
         it = list_next(it))
        if (range_is_overlap(&block_at(it)->range, range))
            return 1;
    return 0;
}
