// The three built-in pipe function tables: the P2SP task's (common), one
// file of a BitTorrent task's (speed-up pipes, which count in that file's
// units) and the BitTorrent task's (peer pipes, which count in pieces).
#include "bt_data_manager.h"
#include "bt_pipe.h"
#include "bt_range_switch.h"
#include "data_manager.h"
#include "ftp_pipe.h"
#include "http_pipe.h"
#include "p2p_pipe.h"
#include "pipe_interface.h"

// Each table is one static object, all slots null until the build function runs. The getters hand
// out these addresses, so building or clearing changes the tables in place for every holder of a
// pointer.
static PIPE_FUNCTION_TABLE g_common_table;
static PIPE_FUNCTION_TABLE g_speedup_table;
static PIPE_FUNCTION_TABLE g_bt_table;

// The cast is unchecked. The owner must really be a DATA_MANAGER, which holds only for pipes given
// the common table.
static DATA_MANAGER *dm_of(const DATA_PIPE *pipe)
{
    return static_cast<DATA_MANAGER *>(pipe->owner);
}

// The counterpart for the speed-up and BitTorrent tables, whose pipes must be owned by a
// BT_DATA_MANAGER. Giving a pipe the wrong table would make the manager calls read an object of
// another type.
static BT_DATA_MANAGER *bdm_of(const DATA_PIPE *pipe)
{
    return static_cast<BT_DATA_MANAGER *>(pipe->owner);
}

// Null when the pipe has no interface yet or the interface carries no range switch;
// bt_change_range relies on this to detect such a pipe.
static BT_RANGE_SWITCH *switch_of(const DATA_PIPE *pipe)
{
    return pipe->interface ? pipe->interface->range_switch : nullptr;
}

// ---- common table (P2SP task) ----

int pft_common_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag)
{
    switch (pipe->kind) {
    case PIPE_KIND_P2P:
        // Only peer pipes receive the flag; the HTTP and FTP calls have no parameter for it.
        return p2p_pipe_change_ranges(pipe, range, flag);
    case PIPE_KIND_HTTP:
        return http_pipe_change_ranges(pipe, range);
    case PIPE_KIND_FTP:
        return ftp_pipe_change_ranges(pipe, range);
    default:
        // A pipe of any other kind ignores the new range, and the caller sees the same 0 as for
        // success. A new pipe kind therefore needs its own case here.
        return 0;
    }
}

// A P2SP task has one file, so the dispatcher and its pipes count in the same units. The same copy
// therefore serves both directions, get and set.
static int copy_range(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = *range;
    return 0;
}

static uint64_t common_get_file_size(DATA_PIPE *pipe)
{
    return dm_get_file_size(dm_of(pipe));
}

static int common_set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    return dm_set_file_size(dm_of(pipe), size);
}

static int common_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    return dm_get_data_buffer(dm_of(pipe), buffer, length);
}

static int common_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    return dm_free_data_buffer(dm_of(pipe), buffer, length);
}

static int common_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                           uint32_t buffer_length, RESOURCE *resource)
{
    return dm_put_data(dm_of(pipe), range, buffer, data_length, buffer_length, resource);
}

static int common_read_data(DATA_PIPE *pipe, RANGE_DATA_BUFFER *buffer,
                            pipe_read_data_callback callback, void *user)
{
    return dm_asyn_read_data_buffer(dm_of(pipe), buffer, callback, user);
}

static int common_notify_dispatch_finish(DATA_PIPE *pipe)
{
    return dm_notify_dispatch_data_finish(dm_of(pipe), pipe);
}

static uint32_t common_get_file_type(DATA_PIPE *pipe)
{
    return dm_get_file_type(dm_of(pipe));
}

static RANGE_LIST *common_get_checked_range_list(DATA_PIPE *pipe)
{
    return dm_get_checked_range_list(dm_of(pipe));
}

// ---- speed-up table (one file of a BitTorrent task) ----

// A conversion that fails gives an empty range: the pipe then has nothing to do.
static int padding_to_file(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    // Any nonzero code counts as failure, and out is then overwritten, so whatever the conversion
    // may have left there is never used.
    if (brs_padding_range_to_file_range(switch_of(pipe), pi_get_file_index(pipe), range, out) != 0)
        *out = RANGE{0, 0};
    // The result is 0 even after a failed conversion, so callers must recognise failure by the
    // empty range, not by the return value.
    return 0;
}

// The reverse of padding_to_file, but here the conversion's own code goes back to the caller and
// out is not reset on failure. Callers have to check the result before using out.
static int file_to_padding(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    return brs_file_range_to_padding_range(switch_of(pipe), pi_get_file_index(pipe), range, out);
}

// The incoming range is in padding units, while HTTP, FTP and peer pipes that speed up one file
// work in that file's units. Converting first lets the common switch on pipe kind be reused. If
// the conversion fails, the pipe is still called, with the empty range, and so drops its old work
// instead of keeping it.
static int speedup_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag)
{
    RANGE file_range;
    padding_to_file(pipe, range, &file_range);
    return pft_common_change_range(pipe, &file_range, flag);
}

static uint64_t speedup_get_file_size(DATA_PIPE *pipe)
{
    return bdm_get_sub_file_size(bdm_of(pipe), pi_get_file_index(pipe));
}

static int speedup_set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    return bdm_set_sub_file_size(bdm_of(pipe), pi_get_file_index(pipe), size);
}

// Used by both the speed-up and BitTorrent tables: buffers come from the task's manager as a
// whole, so no file index is needed. They must go back through bt_free_data_buffer, to the same
// manager.
static int bt_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    return bdm_get_data_buffer(bdm_of(pipe), buffer, length);
}

static int bt_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    return bdm_free_data_buffer(bdm_of(pipe), buffer, length);
}

static int speedup_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer,
                            uint32_t data_length, uint32_t buffer_length, RESOURCE *resource)
{
    // The range is in the file's own units, so the file index must go with it; the same range in
    // two files means different data.
    return bdm_speedup_pipe_put_data(bdm_of(pipe), pi_get_file_index(pipe), range, buffer,
                                     data_length, buffer_length, resource);
}

static int speedup_read_data(DATA_PIPE *pipe, RANGE_DATA_BUFFER *buffer,
                             pipe_read_data_callback callback, void *user)
{
    // Here the file index is the last argument, after the callback and its user data, unlike in
    // the other calls of this table.
    return bdm_asyn_read_data_buffer(bdm_of(pipe), buffer, callback, user, pi_get_file_index(pipe));
}

static int bt_notify_dispatch_finish(DATA_PIPE *pipe)
{
    return bdm_notify_dispatch_data_finish(bdm_of(pipe), pipe);
}

static uint32_t speedup_get_file_type(DATA_PIPE *pipe)
{
    return bdm_get_sub_file_type(bdm_of(pipe), pi_get_file_index(pipe));
}

static RANGE_LIST *speedup_get_checked_range_list(DATA_PIPE *pipe)
{
    return bdm_get_check_range_list(bdm_of(pipe), pi_get_file_index(pipe));
}

// ---- BitTorrent table ----

static int bt_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag)
{
    // Without a range switch the pipe could not map its padding units to the torrent's bytes, so
    // the change is dropped and 0 returned.
    if (switch_of(pipe) == nullptr)
        return 0;
    return bt_pipe_change_ranges(pipe, range, flag);
}

static uint64_t bt_get_file_size(DATA_PIPE *pipe)
{
    return bdm_get_file_size(bdm_of(pipe));
}

static int bt_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                       uint32_t buffer_length, RESOURCE *resource)
{
    // No file index is passed, unlike in speedup_put_data: a peer pipe's range counts across the
    // whole torrent and may touch more than one file.
    return bdm_bt_pipe_put_data(bdm_of(pipe), range, buffer, data_length, buffer_length, resource);
}

// The slots the BitTorrent table leaves empty answer 0 through the pi_ calls.
// Its pipes keep their ranges in padding units and reach the torrent's byte
// space through the range switch itself (dp_switch_range_2_bt_range), whose
// ranges are 64-bit: the table's slots carry only 32-bit ranges.
static void build_common(PIPE_FUNCTION_TABLE *t)
{
    pft_register_change_range_handler(t, pft_common_change_range);
    pft_register_get_dispatcher_range_handler(t, copy_range);
    pft_register_set_dispatcher_range_handler(t, copy_range);
    pft_register_get_file_size_handler(t, common_get_file_size);
    pft_register_set_file_size_handler(t, common_set_file_size);
    pft_register_get_data_buffer_handler(t, common_get_data_buffer);
    pft_register_free_data_buffer_handler(t, common_free_data_buffer);
    pft_register_put_data_handler(t, common_put_data);
    pft_register_read_data_handler(t, common_read_data);
    pft_register_notify_dispatch_data_finish_handler(t, common_notify_dispatch_finish);
    pft_register_get_file_type_handler(t, common_get_file_type);
    pft_register_get_checked_range_list_handler(t, common_get_checked_range_list);
}

static void build_speedup(PIPE_FUNCTION_TABLE *t)
{
    pft_register_change_range_handler(t, speedup_change_range);
    // Get turns the dispatcher's padding units into the pipe's file units, and set goes the other
    // way. The two handlers have the same signature, so swapping them would compile and silently
    // shift every range.
    pft_register_get_dispatcher_range_handler(t, padding_to_file);
    pft_register_set_dispatcher_range_handler(t, file_to_padding);
    pft_register_get_file_size_handler(t, speedup_get_file_size);
    pft_register_set_file_size_handler(t, speedup_set_file_size);
    pft_register_get_data_buffer_handler(t, bt_get_data_buffer);
    pft_register_free_data_buffer_handler(t, bt_free_data_buffer);
    pft_register_put_data_handler(t, speedup_put_data);
    pft_register_read_data_handler(t, speedup_read_data);
    pft_register_notify_dispatch_data_finish_handler(t, bt_notify_dispatch_finish);
    pft_register_get_file_type_handler(t, speedup_get_file_type);
    pft_register_get_checked_range_list_handler(t, speedup_get_checked_range_list);
}

static void build_bt(PIPE_FUNCTION_TABLE *t)
{
    // Only these six slots are filled. A peer pipe that starts to need another one, such as
    // reading data, must have it registered here first.
    pft_register_change_range_handler(t, bt_change_range);
    pft_register_get_file_size_handler(t, bt_get_file_size);
    pft_register_get_data_buffer_handler(t, bt_get_data_buffer);
    pft_register_free_data_buffer_handler(t, bt_free_data_buffer);
    pft_register_put_data_handler(t, bt_put_data);
    pft_register_notify_dispatch_data_finish_handler(t, bt_notify_dispatch_finish);
}

PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table(void)
{
    return &g_common_table;
}

PIPE_FUNCTION_TABLE *pft_get_speedup_pipe_function_table(void)
{
    return &g_speedup_table;
}

PIPE_FUNCTION_TABLE *pft_get_bt_pipe_function_table(void)
{
    return &g_bt_table;
}

// Has to run before a pipe works through any of the tables, since until then their slots are null.
int build_globla_pipe_function_table(void)
{
    build_common(&g_common_table);
    build_speedup(&g_speedup_table);
    build_bt(&g_bt_table);
    return 0;
}

// Empties the slots but not the pointers: a table address obtained earlier stays valid and now
// leads to null slots. Pipes should be finished by then, because their data would no longer reach
// a manager.
int clear_globla_pipe_function_table(void)
{
    g_common_table = PIPE_FUNCTION_TABLE{};
    g_speedup_table = PIPE_FUNCTION_TABLE{};
    g_bt_table = PIPE_FUNCTION_TABLE{};
    return 0;
}
