/*
 * Publishes the state of the engine's tasks in three fixed tables, each guarded by a shared board,
 * so that readers can copy a row without touching a live task. A refresh rebuilds the task and
 * vaveri tables from the task list, and skips a table whose board is busy instead of waiting. Rows
 * of the BT file pool last longer: they are taken for a task, refilled on request and released by
 * task id, with a few retries for the board. Readers block until they get the board and search by
 * task id. tm_tables_init has to come first, as it sets up the default board that guards the task
 * table.
 */
#include "tm_tables.h"

#include <cstring>

#include "bt_task.h"
#include "ov_sharebrd.h"
#include "ov_thread.h"
#include "p2sp_task.h"

namespace
{

// Four tries with a sleep of 1 after each, the last included, bound the time write_board can hold
// up its thread.
enum : uint32_t {
    WRITE_TRIES = 4,
    WRITE_RETRY_MS = 1,
};

// Carries its own task id because rows do not line up with those of g_snapshot: BT tasks and tasks
// without info are left out.
struct VAVERI_ROW {
    uint32_t task_id;
    GQ_VAVERI_INFO info;
};

GQ_TASK_INFO g_snapshot[TM_TABLE_ROWS];
VAVERI_ROW g_vaveri[TM_TABLE_ROWS];
// The first word of a row is the id of the task that owns it; 0 marks a free row.
GQ_BT_FILE_POOL_ROW g_bt_pool[TM_TABLE_ROWS];
RW_SHAREBRD g_vaveri_board = {{0}, {0}, g_vaveri};
RW_SHAREBRD g_bt_pool_board = {{0}, {0}, g_bt_pool};

void fill_snapshot(GQ_TASK_INFO *row, const GQ_TASK *task)
{
    row->task_id = task->task_id;
    row->download_speed = task->download_speed;
    row->server_speed = task->server_speed;
    row->peer_speed = task->peer_speed;
    row->upload_speed = task->upload_speed;
    row->progress = task->progress;
    row->working_server_pipes = task->working_server_pipes;
    row->connecting_server_pipes = task->connecting_server_pipes;
    row->working_peer_pipes = task->working_peer_pipes;
    row->connecting_peer_pipes = task->connecting_peer_pipes;
    row->file_size = task->file_size;
    row->state = task->state;
    row->failure_code = task->failure_code;
    row->start_time = task->start_time;
    row->last_running_time = task->last_running_time;
    row->file_create_status = task->file_create_status;
    row->downloaded_bytes = task->downloaded_bytes;
    row->written_bytes = task->written_bytes;
    row->origin_error = task->origin_error;
    row->waiting_for = task->waiting_for;
}

// Only tasks in these two states have their figures updated before they are copied; the others are
// published as they stand.
bool is_active(const GQ_TASK *task)
{
    return task->state == GQ_STATE_RUNNING || task->state == GQ_STATE_HELD;
}

bool has_ended(uint32_t state)
{
    return state == GQ_STATE_SUCCESS || state == GQ_STATE_FAILED;
}

// Whether the row of this task in the table as it was showed it ended.
bool ended_before(const GQ_TASK_INFO (&before)[TM_TABLE_ROWS], uint32_t task_id)
{
    for (const GQ_TASK_INFO &row : before)
        if (row.task_id == task_id)
            return has_ended(row.state);
    return false;
}

// The ids of the tasks whose rows now show them ended for the first time go
// to ended_ids; their number.
uint32_t refresh_snapshot(LIST *tasks, tm_update_fn update, uint32_t (&ended_ids)[TM_TABLE_ROWS])
{
    if (begin_write_data(nullptr) != 0)
        return 0; // a reader holds it: next time
    // The old rows are kept to tell a new ending from one already reported. A skipped refresh
    // loses no ending: the table still shows the task running, so the next pass finds the change.
    GQ_TASK_INFO before[TM_TABLE_ROWS];
    memcpy(before, g_snapshot, sizeof(before));
    memset(g_snapshot, 0, sizeof(g_snapshot));
    uint32_t row = 0, ended = 0;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *task = reinterpret_cast<GQ_TASK *>(it->data);
        // Runs before the copy, so the row shows the new figures and a state changed by the
        // update.
        if (is_active(task))
            update(task);
        // Continues instead of leaving the loop: tasks beyond the last row are not published, but
        // the active ones still need their update.
        if (row == TM_TABLE_ROWS)
            continue;
        fill_snapshot(&g_snapshot[row++], task);
        // A task without an earlier row counts as not ended before. Each row adds at most one id,
        // so ended_ids cannot overflow.
        if (has_ended(task->state) && !ended_before(before, task->task_id))
            ended_ids[ended++] = task->task_id;
    }
    end_write_data();
    return ended;
}

void refresh_vaveri(LIST *tasks)
{
    if (cus_rws_begin_write_data(&g_vaveri_board, nullptr) != 0)
        return;
    memset(g_vaveri, 0, sizeof(g_vaveri));
    uint32_t row = 0;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks) && row < TM_TABLE_ROWS;
         it = list_next(it)) {
        GQ_TASK *task = reinterpret_cast<GQ_TASK *>(it->data);
        if (task->kind == GQ_TASK_BT)
            continue;
        GQ_VAVERI_INFO info = {};
        // The row number advances only on success, so the filled rows stay together at the front.
        if (dt_get_vaveri_info(task, 0xFFFFFFFFu, &info) == 0)
            g_vaveri[row++] = {task->task_id, info};
    }
    cus_rws_end_write_data(&g_vaveri_board);
}

void clear_vaveri_row(uint32_t task_id)
{
    // One try without waiting. If a reader holds the board the row stays for now, and the next
    // refresh_vaveri that gets the board rebuilds the table from the task list.
    if (cus_rws_begin_write_data(&g_vaveri_board, nullptr) != 0)
        return;
    for (VAVERI_ROW &row : g_vaveri)
        if (row.task_id == task_id)
            row = {};
    cus_rws_end_write_data(&g_vaveri_board);
}

// On 0 the caller holds the board for writing and must end the write itself; on
// OV_ERR_SHAREBRD_BUSY it holds nothing and must not touch the table.
int write_board(RW_SHAREBRD *board)
{
    for (uint32_t i = 0; i < WRITE_TRIES; ++i) {
        if (cus_rws_begin_write_data(board, nullptr) == 0)
            return 0;
        ov_sleep(WRITE_RETRY_MS);
    }
    return OV_ERR_SHAREBRD_BUSY;
}

} // namespace

void tm_tables_init(void)
{
    memset(g_snapshot, 0, sizeof(g_snapshot));
    // From here on the begin and end calls without a board argument guard g_snapshot; the other
    // two boards are static and name their tables themselves.
    init_default_rw_sharebrd(g_snapshot);
    // No reader holds a board here: the API refuses calls until the start is over.
    if (write_board(&g_vaveri_board) == 0) {
        memset(g_vaveri, 0, sizeof(g_vaveri));
        cus_rws_end_write_data(&g_vaveri_board);
    }
    if (write_board(&g_bt_pool_board) == 0) {
        memset(g_bt_pool, 0, sizeof(g_bt_pool));
        cus_rws_end_write_data(&g_bt_pool_board);
    }
}

void tm_tables_uninit(void)
{
    uninit_default_rw_sharebrd();
}

void tm_tables_refresh(LIST *tasks, tm_update_fn update, tm_ended_fn ended)
{
    uint32_t ended_ids[TM_TABLE_ROWS];
    uint32_t count = refresh_snapshot(tasks, update, ended_ids);
    refresh_vaveri(tasks);
    // Called after both boards are released and the walk over the list is over, so the callback
    // may clear rows with tm_tables_clear_task, which needs those boards for writing.
    for (uint32_t i = 0; i < count; ++i)
        ended(ended_ids[i]);
}

void tm_tables_clear_task(uint32_t task_id)
{
    void *record = nullptr;
    if (begin_write_data(&record) == 0) {
        for (GQ_TASK_INFO &row : g_snapshot)
            if (row.task_id == task_id)
                row = {};
        end_write_data();
    }
    clear_vaveri_row(task_id);
}

// Claims the first free row by writing the task id into it while the board is held. With no free
// row it returns TM_ERR_TASK_LIMIT and leaves out unwritten.
int tm_bt_pool_take(uint32_t task_id, GQ_BT_FILE_POOL_ROW **out)
{
    int ret = write_board(&g_bt_pool_board);
    if (ret != 0)
        return ret;
    ret = TM_ERR_TASK_LIMIT;
    for (GQ_BT_FILE_POOL_ROW &row : g_bt_pool) {
        if (row.words[0] == 0) {
            row = {{task_id, 0, 0, 0}};
            *out = &row;
            ret = 0;
            break;
        }
    }
    cus_rws_end_write_data(&g_bt_pool_board);
    return ret;
}

int tm_bt_pool_refresh(GQ_TASK *task)
{
    int ret = write_board(&g_bt_pool_board);
    if (ret != 0)
        return ret;
    // The test for id 0 matters because free rows hold 0 and would all match. A task without a row
    // is no error: the function still returns 0.
    for (GQ_BT_FILE_POOL_ROW &row : g_bt_pool)
        if (row.words[0] == task->task_id && task->task_id != 0)
            bt_get_file_info_pool(task, &row);
    cus_rws_end_write_data(&g_bt_pool_board);
    return 0;
}

void tm_bt_pool_release(uint32_t task_id)
{
    if (write_board(&g_bt_pool_board) != 0)
        return;
    for (GQ_BT_FILE_POOL_ROW &row : g_bt_pool)
        if (row.words[0] == task_id)
            row = {};
    cus_rws_end_write_data(&g_bt_pool_board);
}

int tm_read_task_info(uint32_t task_id, GQ_TASK_INFO *out)
{
    void *record = nullptr;
    begin_read_data_block(&record);
    int ret = TM_ERR_NO_SUCH_TASK;
    const GQ_TASK_INFO *rows = static_cast<const GQ_TASK_INFO *>(record);
    // A null record skips the loop, which gives TM_ERR_NO_SUCH_TASK. The row is copied out before
    // the read ends, as a refresh may rewrite it right after.
    for (uint32_t i = 0; rows && i < TM_TABLE_ROWS; ++i) {
        if (rows[i].task_id == task_id) {
            *out = rows[i];
            ret = 0;
            break;
        }
    }
    end_read_data();
    return ret;
}

int tm_read_vaveri_info(uint32_t task_id, GQ_VAVERI_INFO *out)
{
    cus_rws_begin_read_data_block(&g_vaveri_board, nullptr);
    int ret = TM_ERR_NO_SUCH_TASK;
    for (const VAVERI_ROW &row : g_vaveri) {
        if (row.task_id == task_id) {
            *out = row.info;
            ret = 0;
            break;
        }
    }
    cus_rws_end_read_data(&g_vaveri_board);
    return ret;
}

int tm_read_bt_file_info(uint32_t task_id, uint32_t file_index, void *out)
{
    cus_rws_begin_read_data_block(&g_bt_pool_board, nullptr);
    int ret = TM_ERR_NO_SUCH_TASK;
    for (const GQ_BT_FILE_POOL_ROW &row : g_bt_pool) {
        if (row.words[0] == task_id) {
            // Called with the board still held, so the row cannot be refreshed or released while
            // its file is looked up. Its code becomes the result.
            ret = bt_get_file_info(&row, file_index, out);
            break;
        }
    }
    cus_rws_end_read_data(&g_bt_pool_board);
    return ret;
}
