/*
 * Routes a pipe's requests to the task that owns it: a forwarding pi_ call finds the function
 * table through the pipe's interface and runs the matching slot, or gives a neutral answer when
 * interface, table or slot is absent. The pft_register_ functions fill those slots, and
 * pi_init_pipe_interface ties a table to an owner. Two groups leave that path: the buffer calls
 * turn to the shared pool once the interface is gone, and the version calls at the end bypass the
 * table and go straight to a P2SP owner's data manager.
 */
#include "pipe_interface.h"

#include "data_buffer.h"
#include "data_manager.h"

int pi_init_pipe_interface(PIPE_INTERFACE *interface, uint32_t kind, uint32_t file_index,
                           BT_RANGE_SWITCH *range_switch, PIPE_FUNCTION_TABLE *table)
{
    interface->kind = kind;
    interface->file_index = file_index;
    interface->range_switch = range_switch;
    // Only the pointers are kept, so the table and the range switch must outlive the interface,
    // and a slot registered later takes effect for interfaces already using that table.
    interface->table = table;
    return 0;
}

uint32_t pi_get_file_index(const DATA_PIPE *pipe)
{
    return pipe->interface ? pipe->interface->file_index : PIPE_NO_FILE_INDEX;
}

uint32_t pi_get_pipe_interface_type(const DATA_PIPE *pipe)
{
    return pipe->interface ? pipe->interface->kind : PIPE_INTERFACE_NONE;
}

// The pipe's table, or null when it has no interface or the interface no table.
static const PIPE_FUNCTION_TABLE *table_of(const DATA_PIPE *pipe)
{
    return pipe->interface ? pipe->interface->table : nullptr;
}

int pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    // A 0 can also mean that no handler ran, so it does not prove that the range was taken.
    return t && t->change_range ? t->change_range(pipe, range, flag) : 0;
}

int pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    // With no handler the result is still 0 and out keeps what the caller put there, so give it a
    // value beforehand.
    return t && t->get_dispatcher_range ? t->get_dispatcher_range(pipe, range, out) : 0;
}

int pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *range, RANGE *out)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    return t && t->set_dispatcher_range ? t->set_dispatcher_range(pipe, range, out) : 0;
}

uint64_t pi_get_file_size(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    return t && t->get_file_size ? t->get_file_size(pipe) : 0;
}

int pi_set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    return t && t->set_file_size ? t->set_file_size(pipe, size) : 0;
}

// A pipe whose interface was detached (at close) still holds and returns
// receive buffers: those go through the shared pool.
int pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    // Tests the interface itself, not table_of, which is null for a missing table too: only a
    // detached pipe may use the pool. The pool functions take the length first.
    if (pipe->interface == nullptr)
        return dm_get_buffer_from_data_buffer(length, buffer);
    const PIPE_FUNCTION_TABLE *t = pipe->interface->table;
    return t && t->get_data_buffer ? t->get_data_buffer(pipe, buffer, length) : 0;
}

int pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    // Same test as in pi_get_data_buffer, made afresh at return time, so the route depends on the
    // interface now and not on when the buffer was taken.
    if (pipe->interface == nullptr)
        return dm_free_buffer_to_data_buffer(length, buffer);
    const PIPE_FUNCTION_TABLE *t = pipe->interface->table;
    return t && t->free_data_buffer ? t->free_data_buffer(pipe, buffer, length) : 0;
}

int pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                uint32_t buffer_length, RESOURCE *resource)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    // The handler must leave the pipe alive, because its counters are updated after the call.
    int ret = t && t->put_data
                  ? t->put_data(pipe, range, buffer, data_length, buffer_length, resource)
                  : 0;
    // The not-new case must be tested before the result becomes 0, or its bytes would be counted.
    // For 1000 bytes, a handler result of 0 adds 1000 to new_bytes, PI_DATA_NOT_NEW adds nothing
    // yet returns 0, and another code is passed on with both fields untouched.
    if (ret == PI_DATA_NOT_NEW)
        ret = 0;
    else if (ret == 0)
        pipe->new_bytes += data_length;
    // Data that was not new still marks the pipe as having delivered; an empty put does not.
    if (ret == 0 && data_length != 0)
        pipe->delivered = 1;
    return ret;
}

int pi_notify_dispatch_data_finish(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    return t && t->notify_dispatch_finish ? t->notify_dispatch_finish(pipe) : 0;
}

uint32_t pi_get_file_type(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *t = table_of(pipe);
    return t && t->get_file_type ? t->get_file_type(pipe) : 0;
}

// Like the other registrations, it replaces the slot's former handler; passing null empties the
// slot, and the matching pi_ call then gives its default answer.
int pft_register_change_range_handler(PIPE_FUNCTION_TABLE *table, pft_change_range_handler fn)
{
    table->change_range = fn;
    return 0;
}

int pft_register_get_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                              pft_convert_range_handler fn)
{
    table->get_dispatcher_range = fn;
    return 0;
}

int pft_register_set_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                              pft_convert_range_handler fn)
{
    table->set_dispatcher_range = fn;
    return 0;
}

int pft_register_get_file_size_handler(PIPE_FUNCTION_TABLE *table, pft_get_file_size_handler fn)
{
    table->get_file_size = fn;
    return 0;
}

int pft_register_set_file_size_handler(PIPE_FUNCTION_TABLE *table, pft_set_file_size_handler fn)
{
    table->set_file_size = fn;
    return 0;
}

int pft_register_get_data_buffer_handler(PIPE_FUNCTION_TABLE *table, pft_get_data_buffer_handler fn)
{
    table->get_data_buffer = fn;
    return 0;
}

int pft_register_free_data_buffer_handler(PIPE_FUNCTION_TABLE *table,
                                          pft_free_data_buffer_handler fn)
{
    table->free_data_buffer = fn;
    return 0;
}

int pft_register_put_data_handler(PIPE_FUNCTION_TABLE *table, pft_put_data_handler fn)
{
    table->put_data = fn;
    return 0;
}

// No pi_ function here forwards to this slot or to get_checked_range_list, so code using them
// through the table has to check for null itself.
int pft_register_read_data_handler(PIPE_FUNCTION_TABLE *table, pft_read_data_handler fn)
{
    table->read_data = fn;
    return 0;
}

int pft_register_notify_dispatch_data_finish_handler(PIPE_FUNCTION_TABLE *table,
                                                     pft_notify_dispatch_finish_handler fn)
{
    table->notify_dispatch_finish = fn;
    return 0;
}

int pft_register_get_file_type_handler(PIPE_FUNCTION_TABLE *table, pft_get_file_type_handler fn)
{
    table->get_file_type = fn;
    return 0;
}

int pft_register_get_checked_range_list_handler(PIPE_FUNCTION_TABLE *table,
                                                pft_get_checked_range_list_handler fn)
{
    table->get_checked_range_list = fn;
    return 0;
}

namespace
{

DATA_MANAGER *url_task_data_manager(const DATA_PIPE *pipe)
{
    // The owner is a DATA_MANAGER only for this kind, so the check must precede the cast; a pipe
    // without an interface reports PIPE_INTERFACE_NONE and gets null.
    return pi_get_pipe_interface_type(pipe) == PIPE_INTERFACE_P2SP
               ? static_cast<DATA_MANAGER *>(pipe->owner)
               : nullptr;
}

} // namespace

int pi_check_source_version(DATA_PIPE *pipe, const SOURCE_VERSION *version)
{
    DATA_MANAGER *dm = url_task_data_manager(pipe);
    return dm != nullptr ? dm_check_source_version(dm, version) : 0;
}

int pi_take_whole_answer(DATA_PIPE *pipe, const SOURCE_VERSION *version)
{
    DATA_MANAGER *dm = url_task_data_manager(pipe);
    return dm != nullptr ? dm_take_whole_answer(dm, version) : 0;
}

uint32_t pi_get_version_stamp(DATA_PIPE *pipe)
{
    DATA_MANAGER *dm = url_task_data_manager(pipe);
    // A P2SP pipe that loses its interface also drops to 0, so a nonzero stamp taken earlier no
    // longer matches.
    return dm != nullptr ? dm->version_stamp : 0;
}
