/*
 * Sets up and tears down the common head of a pipe record and keeps its ranges. Callers hand in
 * ranges in pipe units; the add, delete and set calls convert them on the way in and the getters
 * convert them back on the way out, so the lists hold dispatcher units. The BitTorrent variants
 * store the range as given or go through the range switch of the pipe interface. A pipe must be
 * initialised before its lists are used, and its interface set before ranges are added, as the
 * conversion depends on it.
 */
#include "data_pipe.h"

#include <atomic>
#include <cstring>

#include "bt_data_manager.h"
#include "data_manager.h"
#include "emule_data_manager.h"
#include "pipe_interface.h"

namespace
{

// Pipes of every kind between their init and uninit. The engine thread
// counts; a stop reads it from its caller's thread.
std::atomic<uint32_t> g_live_pipes;

} // namespace

uint32_t dp_live_pipe_count(void)
{
    return g_live_pipes.load();
}

int init_pipe_info(DATA_PIPE *pipe, uint32_t kind, RESOURCE *resource, void *owner)
{
    // Pairs with the decrement in uninit_pipe_info. Each init needs exactly one uninit: a second
    // one at 0 would wrap the unsigned count to 4294967295.
    ++g_live_pipes;
    // The whole head is zeroed first, so the interface is null and the state idle until set; the
    // assignments and list inits below must stay after it.
    std::memset(pipe, 0, sizeof *pipe);
    pipe->kind = kind;
    pipe->resource = resource;
    pipe->owner = owner;
    pipe->supports_ranges = 1;
    pipe->connection_reuse = 1;
    pipe->activity_time = PIPE_NO_ACTIVITY;
    range_list_init(&pipe->can_download_ranges);
    range_list_init(&pipe->uncomplete_ranges);
    return 0;
}

int uninit_pipe_info(DATA_PIPE *pipe)
{
    range_list_clear(&pipe->can_download_ranges);
    range_list_clear(&pipe->uncomplete_ranges);
    --g_live_pipes;
    return 0;
}

int pipe_set_err_get_buffer(DATA_PIPE *pipe, uint32_t failed)
{
    pipe->buffer_failure = failed;
    return 0;
}

uint32_t pipe_is_err_get_buffer(const DATA_PIPE *pipe)
{
    return pipe->buffer_failure;
}

int dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *interface)
{
    pipe->interface = interface;
    return 0;
}

// Conversion into dispatcher units (slot 2). Without an interface the range
// stays as it is (every unit is the same then); a failed conversion leaves
// out as the handler left it.
static int to_dispatcher(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    *out = *range;
    return pi_pipe_set_dispatcher_range(pipe, range, out);
}

static int to_pipe(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    *out = *range;
    return pi_pipe_get_dispatcher_range(pipe, range, out);
}

int dp_get_download_range(DATA_PIPE *pipe, RANGE *out)
{
    if (pipe->dispatch_range.num == 0) {
        *out = RANGE{0, 0};
        return 0;
    }
    return to_pipe(pipe, &pipe->dispatch_range, out);
}

int dp_set_download_range(DATA_PIPE *pipe, const RANGE *range)
{
    // The range is written straight into dispatch_range, so a failing conversion does not bring
    // the former range back.
    return to_dispatcher(pipe, range, &pipe->dispatch_range);
}

int dp_clear_download_range(DATA_PIPE *pipe)
{
    const RANGE none{0, 0};
    return dp_set_download_range(pipe, &none);
}

int dp_set_bt_download_range(DATA_PIPE *pipe, const RANGE *range)
{
    pipe->dispatch_range = *range;
    return 0;
}

int dp_clear_bt_download_range(DATA_PIPE *pipe)
{
    pipe->dispatch_range = RANGE{0, 0};
    return 0;
}

static BT_RANGE_SWITCH *range_switch_of(const DATA_PIPE *pipe)
{
    return pipe->interface ? pipe->interface->range_switch : nullptr;
}

int dp_switch_range_2_bt_range(DATA_PIPE *pipe, const RANGE *range, BT_RANGE *out)
{
    return brs_padding_range_to_bt_range(range_switch_of(pipe), range, out);
}

int dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    RANGE converted;
    // The conversion goes to a local first, so a failure leaves the list untouched.
    int ret = to_dispatcher(pipe, range, &converted);
    if (ret != 0)
        return ret;
    return range_list_add_range(&pipe->can_download_ranges, &converted, nullptr, nullptr);
}

int dp_add_bt_can_download_ranges(DATA_PIPE *pipe, const BT_RANGE *range)
{
    RANGE converted;
    // A failed conversion and an unneeded range both report success: a piece the pipe cannot use
    // is no error to the caller. The owner is cast unchecked, so only a pipe owned by a BitTorrent
    // data manager may come here.
    if (brs_bt_range_to_padding_range(range_switch_of(pipe), range, &converted) != 0)
        return 0;
    if (!bdm_range_is_in_need_range(static_cast<BT_DATA_MANAGER *>(pipe->owner), &converted))
        return 0;
    return range_list_add_range(&pipe->can_download_ranges, &converted, nullptr, nullptr);
}

uint32_t dp_get_can_download_ranges_list_size(const DATA_PIPE *pipe)
{
    return range_list_size(&pipe->can_download_ranges);
}

int dp_clear_can_download_ranges_list(DATA_PIPE *pipe)
{
    return range_list_clear(&pipe->can_download_ranges);
}

int dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    RANGE converted;
    int ret = to_dispatcher(pipe, range, &converted);
    if (ret != 0)
        return ret;
    return range_list_add_range(&pipe->uncomplete_ranges, &converted, nullptr, nullptr);
}

int dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    RANGE converted;
    int ret = to_dispatcher(pipe, range, &converted);
    if (ret != 0)
        return ret;
    return range_list_delete_range(&pipe->uncomplete_ranges, &converted, nullptr, nullptr);
}

int dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out)
{
    // An empty list has a null head, which must be tested before the range in it is read.
    if (pipe->uncomplete_ranges.head == nullptr) {
        *out = RANGE{0, 0};
        return 0;
    }
    return to_pipe(pipe, &pipe->uncomplete_ranges.head->range, out);
}

uint32_t dp_get_uncomplete_ranges_list_size(const DATA_PIPE *pipe)
{
    return range_list_size(&pipe->uncomplete_ranges);
}

int dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe)
{
    return range_list_clear(&pipe->uncomplete_ranges);
}

int dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe)
{
    // Both lists hold dispatcher units, so they can be compared without conversion.
    return range_list_adjust(&pipe->uncomplete_ranges, &pipe->can_download_ranges);
}

uint32_t dp_get_pipe_file_index(const DATA_PIPE *pipe)
{
    return pi_get_file_index(pipe);
}

void *dp_get_task_ptr(const DATA_PIPE *pipe)
{
    // Pipes without an owner (the mini HTTP client's) serve no task.
    if (pipe->interface == nullptr || pipe->owner == nullptr)
        return nullptr;
    // owner is a void pointer, and the interface kind alone tells its type. Whatever is neither
    // P2SP nor eMule is cast to the BitTorrent manager, so a new kind needs its own branch above
    // the last return.
    if (pipe->interface->kind == PIPE_INTERFACE_P2SP)
        return dm_get_task_ptr(static_cast<DATA_MANAGER *>(pipe->owner));
    if (pipe->interface->kind == PIPE_INTERFACE_EMULE ||
        pipe->interface->kind == PIPE_INTERFACE_EMULE_FILE)
        return static_cast<EMULE_DATA_MANAGER *>(pipe->owner)->task;
    return bdm_get_task_ptr(static_cast<BT_DATA_MANAGER *>(pipe->owner));
}
