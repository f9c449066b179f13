// The pipe interface: how a pipe reaches the task that owns it. An interface
// names the owner's kind, a file index, the BitTorrent range switch and a
// table of twelve operations; three process-wide tables serve the P2SP task,
// one file of a BitTorrent task (speed-up pipes) and the BitTorrent task
// itself. Pipes call the pi_ functions, which look up their interface.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "ov_range.h"

struct RANGE_DATA_BUFFER;
struct BT_RANGE_SWITCH;

enum : uint32_t {
    PIPE_INTERFACE_P2SP = 0,
    PIPE_INTERFACE_BT_SUB_FILE = 1,
    PIPE_INTERFACE_BT = 2,
    PIPE_INTERFACE_EMULE = 3,
    PIPE_INTERFACE_EMULE_FILE = 4,
    PIPE_INTERFACE_MAGNET = 5,
    PIPE_INTERFACE_NONE = 6, // answered for a pipe without interface
};

enum : uint32_t { PIPE_NO_FILE_INDEX = 0xFFFFFFFF };

// Completion of an asynchronous read (slot 8): the caller's user data, the
// buffer node that was filled and the result.
typedef int (*pipe_read_data_callback)(void *user, RANGE_DATA_BUFFER *buffer, int result);

typedef int (*pft_change_range_handler)(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);
typedef int (*pft_convert_range_handler)(DATA_PIPE *pipe, const RANGE *range, RANGE *out);
typedef uint64_t (*pft_get_file_size_handler)(DATA_PIPE *pipe);
typedef int (*pft_set_file_size_handler)(DATA_PIPE *pipe, uint64_t size);
typedef int (*pft_get_data_buffer_handler)(DATA_PIPE *pipe, char **buffer, uint32_t *length);
// Takes the buffer and clears the caller's pointer.
typedef int (*pft_free_data_buffer_handler)(DATA_PIPE *pipe, char **buffer, uint32_t length);
// Takes the buffer (also when it refuses the data) and clears the caller's
// pointer. PI_DATA_NOT_NEW when it kept none of the bytes: the owner holds
// them already, or cannot place them.
typedef int (*pft_put_data_handler)(DATA_PIPE *pipe, const RANGE *range, char **buffer,
                                    uint32_t data_length, uint32_t buffer_length,
                                    RESOURCE *resource);
typedef int (*pft_read_data_handler)(DATA_PIPE *pipe, RANGE_DATA_BUFFER *buffer,
                                     pipe_read_data_callback callback, void *user);
typedef int (*pft_notify_dispatch_finish_handler)(DATA_PIPE *pipe);
typedef uint32_t (*pft_get_file_type_handler)(DATA_PIPE *pipe);
typedef RANGE_LIST *(*pft_get_checked_range_list_handler)(DATA_PIPE *pipe);

enum : int { PI_DATA_NOT_NEW = 1 };

struct PIPE_FUNCTION_TABLE {
    pft_change_range_handler change_range;                     // 0
    pft_convert_range_handler get_dispatcher_range;            // 1 dispatcher to pipe units
    pft_convert_range_handler set_dispatcher_range;            // 2 pipe to dispatcher units
    pft_get_file_size_handler get_file_size;                   // 3 0 while unknown
    pft_set_file_size_handler set_file_size;                   // 4
    pft_get_data_buffer_handler get_data_buffer;               // 5
    pft_free_data_buffer_handler free_data_buffer;             // 6
    pft_put_data_handler put_data;                             // 7
    pft_read_data_handler read_data;                           // 8
    pft_notify_dispatch_finish_handler notify_dispatch_finish; // 9
    pft_get_file_type_handler get_file_type;                   // 10
    pft_get_checked_range_list_handler get_checked_range_list; // 11
};

// What a reply tells of the version of the file it is from; null texts and
// a size of 0 where it says nothing.
struct SOURCE_VERSION {
    const char *etag;
    uint32_t etag_length;
    const char *modified; // Last-Modified
    uint32_t modified_length;
    uint64_t size; // the whole file's
};

struct PIPE_INTERFACE {
    uint32_t kind;
    uint32_t file_index;           // PIPE_NO_FILE_INDEX unless kind 1 or 4
    BT_RANGE_SWITCH *range_switch; // kinds 1 and 2
    PIPE_FUNCTION_TABLE *table;
};

int pi_init_pipe_interface(PIPE_INTERFACE *interface, uint32_t kind, uint32_t file_index,
                           BT_RANGE_SWITCH *range_switch, PIPE_FUNCTION_TABLE *table);
uint32_t pi_get_file_index(const DATA_PIPE *pipe);
uint32_t pi_get_pipe_interface_type(const DATA_PIPE *pipe);

// Calls made by pipes: without an interface, or with an empty slot, they
// answer 0 and do nothing; receive buffers then come from the shared pool.
int pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);
int pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *range, RANGE *out);
int pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *range, RANGE *out);
uint64_t pi_get_file_size(DATA_PIPE *pipe);
int pi_set_file_size(DATA_PIPE *pipe, uint64_t size);
int pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length);
int pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length);
// 0 also for data the owner did not keep; the pipe counts the bytes it kept
// as new.
int pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                uint32_t buffer_length, RESOURCE *resource);
int pi_notify_dispatch_data_finish(DATA_PIPE *pipe);
uint32_t pi_get_file_type(DATA_PIPE *pipe);
// Only a URL task keeps the version of its origin's file: for other owners
// every reply is of the stored version. A reply of the origin: 0 when it is of the stored
// version, 1 when the stored data were of another one and the task started
// over from byte 0 with this one, or why it cannot start over.
int pi_check_source_version(DATA_PIPE *pipe, const SOURCE_VERSION *version);
// The data manager's answer to a whole-file reply of the origin to a request
// for part of it (dm_take_whole_answer); 0 for other owners.
int pi_take_whole_answer(DATA_PIPE *pipe, const SOURCE_VERSION *version);
// The owner's version stamp (0 for owners that keep none): a reply taken
// under another stamp than the current one is of a version no longer kept.
uint32_t pi_get_version_stamp(DATA_PIPE *pipe);

// The common table's range change: P2P, HTTP and FTP pipes take the range
// by their kind; other kinds ignore it. Tables of other tasks fall back to it.
int pft_common_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);

// Registration, one slot each.
int pft_register_change_range_handler(PIPE_FUNCTION_TABLE *table, pft_change_range_handler fn);
int pft_register_get_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                              pft_convert_range_handler fn);
int pft_register_set_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                              pft_convert_range_handler fn);
int pft_register_get_file_size_handler(PIPE_FUNCTION_TABLE *table, pft_get_file_size_handler fn);
int pft_register_set_file_size_handler(PIPE_FUNCTION_TABLE *table, pft_set_file_size_handler fn);
int pft_register_get_data_buffer_handler(PIPE_FUNCTION_TABLE *table,
                                         pft_get_data_buffer_handler fn);
int pft_register_free_data_buffer_handler(PIPE_FUNCTION_TABLE *table,
                                          pft_free_data_buffer_handler fn);
int pft_register_put_data_handler(PIPE_FUNCTION_TABLE *table, pft_put_data_handler fn);
int pft_register_read_data_handler(PIPE_FUNCTION_TABLE *table, pft_read_data_handler fn);
int pft_register_notify_dispatch_data_finish_handler(PIPE_FUNCTION_TABLE *table,
                                                     pft_notify_dispatch_finish_handler fn);
int pft_register_get_file_type_handler(PIPE_FUNCTION_TABLE *table, pft_get_file_type_handler fn);
int pft_register_get_checked_range_list_handler(PIPE_FUNCTION_TABLE *table,
                                                pft_get_checked_range_list_handler fn);

// The three built-in tables; filled when the connect manager module starts.
PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table(void);
PIPE_FUNCTION_TABLE *pft_get_speedup_pipe_function_table(void);
PIPE_FUNCTION_TABLE *pft_get_bt_pipe_function_table(void);
int build_globla_pipe_function_table(void);
int clear_globla_pipe_function_table(void);
