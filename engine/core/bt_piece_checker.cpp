#include "bt_piece_checker.h"

#include <cstring>

#include "asyn_frame.h"
#include "bt_file_manager_internal.h"
#include "file_info_hasher.h"
#include "ov_mem.h"
#include "ov_sha1.h"

struct BT_PIECE_CHECK {
    uint32_t piece;
    RANGE touched;
    SHA1_CTX sha;
    uint32_t in_edge;
    uint32_t waiting_disk;
    uint32_t reading;
    LIST read_infos; // BRS_READ_RANGE_INFO *, the head is the one being read
    FILE_INFO_READ request;
    BT_PIECE_CHECKER *checker; // null once the checker is gone
    char buffer[BT_UNIT_SIZE];
};

namespace
{

void start_next(BT_PIECE_CHECKER *checker);
void read_step(BT_PIECE_CHECK *check);

BT_RUNNING_PIECE *running_of(BT_PIECE_CHECKER *checker, uint32_t piece)
{
    for (BT_RUNNING_PIECE &slot : checker->running)
        if (slot.in_use && slot.piece == piece)
            return &slot;
    return nullptr;
}

// A slot for a new running hash: a free one, else the one longest without
// an arrival; only a slot whose updates are all done, as the workers may
// still use its context.
BT_RUNNING_PIECE *free_slot(BT_PIECE_CHECKER *checker)
{
    uint64_t done = fih_last_done();
    BT_RUNNING_PIECE *best = nullptr;
    for (BT_RUNNING_PIECE &slot : checker->running) {
        if (slot.ticket > done)
            continue;
        if (!slot.in_use)
            return &slot;
        if (best == nullptr || slot.used < best->used)
            best = &slot;
    }
    return best;
}

// The pieces that the torrent bytes [pos, end) touch, each with the part of
// them it holds.
template <typename F> void for_each_piece(BT_PIECE_CHECKER *checker, uint64_t pos, uint64_t end, F f)
{
    uint32_t length = checker->rs->piece_length;
    if (length == 0 || end <= pos)
        return;
    uint32_t last = static_cast<uint32_t>((end - 1) / length);
    for (uint32_t piece = static_cast<uint32_t>(pos / length); piece <= last; ++piece) {
        uint64_t start = static_cast<uint64_t>(piece) * length;
        uint64_t stop = start + brs_get_piece_length(checker->rs, piece);
        f(piece, start, pos > start ? pos : start, end < stop ? end : stop);
    }
}

bool is_edge_piece(BT_PIECE_CHECKER *checker, uint32_t piece)
{
    RANGE touched;
    return brs_piece_to_extra_padding_range(checker->rs, piece, &touched) != 0 ||
           bt_is_tmp_file_range(&checker->tmp, &touched);
}

// The running hash of a whole piece, waited for: its digest, or false when
// the piece was not hashed whole as it arrived.
bool take_running_digest(BT_PIECE_CHECKER *checker, uint32_t piece, SHA1_CTX *sha)
{
    BT_RUNNING_PIECE *slot = running_of(checker, piece);
    if (slot == nullptr)
        return false;
    slot->in_use = 0;
    BT_RANGE bytes;
    if (brs_piece_to_bt_range(checker->rs, piece, &bytes) != 0 ||
        slot->next != bytes.pos + bytes.length)
        return false;
    fih_wait(slot->ticket);
    *sha = slot->sha;
    return true;
}

void free_check(BT_PIECE_CHECK *check)
{
    brs_release_read_range_info_list(&check->read_infos);
    ov_free(check);
}

BRS_READ_RANGE_INFO *head_info(BT_PIECE_CHECK *check)
{
    return reinterpret_cast<BRS_READ_RANGE_INFO *>(list_begin(&check->read_infos)->data);
}

// The piece's bytes in the head read info's current unit: offset and count.
void unit_part(BT_PIECE_CHECK *check, uint32_t *offset, uint32_t *count)
{
    BRS_READ_RANGE_INFO *info = head_info(check);
    uint64_t in_unit = info->file_offset - static_cast<uint64_t>(info->start_unit) * BT_UNIT_SIZE;
    uint64_t n = BT_UNIT_SIZE - in_unit;
    *offset = static_cast<uint32_t>(in_unit);
    *count = static_cast<uint32_t>(info->wanted_length < n ? info->wanted_length : n);
}

// Hashes the piece's bytes of the current unit (the unit's bytes at data)
// and moves the read info on.
void hash_unit(BT_PIECE_CHECK *check, const char *data)
{
    uint32_t offset = 0;
    uint32_t count = 0;
    unit_part(check, &offset, &count);
    sha1_update(&check->sha, reinterpret_cast<const uint8_t *>(data) + offset, count);
    BRS_READ_RANGE_INFO *info = head_info(check);
    info->file_offset += count;
    info->wanted_length -= count;
    info->start_unit = static_cast<uint32_t>(info->file_offset / BT_UNIT_SIZE);
    if (info->wanted_length == 0) {
        list_erase(&check->read_infos, list_begin(&check->read_infos));
        brs_release_read_range_info(info);
    }
}

// A check that cannot go on (a read failed, or its sub-file stopped): the
// piece is left unjudged (it is queued again when more of its data arrive).
void drop_check(BT_PIECE_CHECKER *checker, BT_PIECE_CHECK *check)
{
    checker->current = nullptr;
    free_check(check);
    start_next(checker);
}

// The unit the check needs is not on the disk yet: the check waits for its
// write, unless the piece is no longer checked. Its sub-file stopped then
// (it ended or failed): the write's notice never comes once the file is
// closing, and a check waiting for it would hold up every piece queued
// behind it, for ever.
void wait_for_disk(BT_PIECE_CHECKER *checker, BT_PIECE_CHECK *check)
{
    if (!range_list_is_relevant(&checker->to_check, &check->touched)) {
        drop_check(checker, check);
        return;
    }
    check->waiting_disk = 1; // resumed by the write's notice, or by the timer
}

void remove_queued(BT_PIECE_CHECKER *checker, const RANGE *range)
{
    uint32_t first = 0;
    uint32_t last = 0;
    if (brs_range_to_extra_piece(checker->rs, range, &first, &last) != 0)
        return;
    for (LIST_ITERATOR it = list_begin(&checker->queue); it != list_end(&checker->queue);) {
        LIST_ITERATOR next = list_next(it);
        if (it->data >= first && it->data <= last)
            list_erase(&checker->queue, it);
        it = next;
    }
}

void bt_checker_verify_piece(BT_PIECE_CHECKER *checker, BT_PIECE_CHECK *check)
{
    uint8_t digest[20];
    sha1_finish(&check->sha, digest);
    uint64_t at = static_cast<uint64_t>(check->piece) * 20;
    int32_t passed =
        at + 20 <= checker->hash_length && memcmp(digest, checker->hashes + at, 20) == 0;
    const RANGE touched = check->touched;
    if (!passed) {
        // Fetched again: the edge units too, and every queued piece they
        // touch waits. The stored edge units proved nothing: left valid, a
        // single unit fetched anew would make the piece look complete and
        // judge it again on the bytes that just failed.
        if (check->in_edge) {
            bt_tmp_file_forget_range(&checker->tmp, &touched);
            range_list_add_range(&checker->need_edge, &touched, nullptr, nullptr);
        }
        remove_queued(checker, &touched);
    }
    checker->current = nullptr;
    uint32_t piece = check->piece;
    free_check(check);
    if (checker->events->check_finished)
        checker->events->check_finished(checker->owner, piece, &touched, passed);
    start_next(checker);
}

void edge_read_done(void *user, uint32_t, int32_t result, uint32_t bytes)
{
    auto *check = static_cast<BT_PIECE_CHECK *>(user);
    check->reading = 0;
    BT_PIECE_CHECKER *checker = check->checker;
    if (checker == nullptr) {
        free_check(check);
        return;
    }
    if (result != 0 || bytes < BT_UNIT_SIZE) {
        drop_check(checker, check);
        return;
    }
    hash_unit(check, check->buffer);
    read_step(check);
}

void disk_read_done(FILE_INFO *, FILE_INFO_READ *request, int32_t result)
{
    auto *check = static_cast<BT_PIECE_CHECK *>(request->user_data);
    check->reading = 0;
    BT_PIECE_CHECKER *checker = check->checker;
    if (checker == nullptr) {
        free_check(check);
        return;
    }
    uint32_t offset = 0;
    uint32_t count = 0;
    unit_part(check, &offset, &count);
    if (result != 0 || request->data_length < offset + count) {
        drop_check(checker, check);
        return;
    }
    hash_unit(check, check->buffer);
    read_step(check);
}

// The current unit from the sub-file's memory buffers: 1 when hashed.
int hash_from_memory(BT_PIECE_CHECKER *checker, BT_PIECE_CHECK *check, uint32_t file_index,
                     uint32_t unit)
{
    const char *data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
    uint32_t count = 0;
    unit_part(check, &offset, &count);
    if (!bfm_get_unit_data(checker->fm, file_index, unit, &data, &length) ||
        offset + count > length)
        return 0;
    hash_unit(check, data);
    return 1;
}

// Reads unit after unit until one must be waited for, then judges.
void read_step(BT_PIECE_CHECK *check)
{
    BT_PIECE_CHECKER *checker = check->checker;
    while (list_size(&check->read_infos) != 0) {
        BRS_READ_RANGE_INFO *info = head_info(check);
        uint32_t unit = info->start_unit;
        if (check->in_edge) {
            uint32_t padding = checker->rs->files[info->file_index].padding_start + unit;
            check->reading = 1;
            if (bt_read_tmp_file(&checker->tmp, padding, check->buffer, BT_UNIT_SIZE,
                                 edge_read_done, check) != 0) {
                check->reading = 0;
                drop_check(checker, check);
            }
            return;
        }
        const RANGE r{unit, 1};
        if (hash_from_memory(checker, check, info->file_index, unit))
            continue;
        if (!bfm_range_is_write(checker->fm, info->file_index, &r)) {
            wait_for_disk(checker, check);
            return;
        }
        check->request = FILE_INFO_READ{r, check->buffer, BT_UNIT_SIZE, 0, disk_read_done, check};
        check->reading = 1;
        int ret = bfm_read_unit(checker->fm, info->file_index, &check->request);
        if (ret == FILE_INFO_READ_STARTED)
            return;
        check->reading = 0;
        if (ret == FILE_INFO_ERR_NOT_WRITTEN) {
            wait_for_disk(checker, check);
            return;
        }
        if (ret != 0) {
            drop_check(checker, check);
            return;
        }
        hash_unit(check, check->buffer);
    }
    bt_checker_verify_piece(checker, check);
}

int bt_checker_start_piece_hash(BT_PIECE_CHECKER *checker, uint32_t piece)
{
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_PIECE_CHECK), &memory);
    if (ret != 0)
        return ret;
    auto *check = static_cast<BT_PIECE_CHECK *>(memory);
    memset(check, 0, offsetof(BT_PIECE_CHECK, buffer));
    list_init(&check->read_infos);
    check->piece = piece;
    check->checker = checker;
    brs_piece_to_extra_padding_range(checker->rs, piece, &check->touched);
    check->in_edge = bt_is_tmp_file_range(&checker->tmp, &check->touched);
    sha1_initialize(&check->sha);
    BT_RANGE bt;
    ret = brs_piece_to_bt_range(checker->rs, piece, &bt);
    if (ret == 0)
        ret = brs_bt_range_to_read_range_info_list(checker->rs, &bt, &check->read_infos);
    if (ret != 0) {
        free_check(check);
        return ret;
    }
    checker->current = check;
    // Hashed whole as it arrived: nothing to read.
    if (take_running_digest(checker, piece, &check->sha) && !check->in_edge) {
        bt_checker_verify_piece(checker, check);
        return 0;
    }
    read_step(check);
    return 0;
}

void start_next(BT_PIECE_CHECKER *checker)
{
    while (checker->current == nullptr && list_size(&checker->queue) != 0) {
        uintptr_t piece = 0;
        list_pop(&checker->queue, &piece);
        RANGE touched;
        if (brs_piece_to_extra_padding_range(checker->rs, static_cast<uint32_t>(piece), &touched) ==
                0 &&
            range_list_is_relevant(&checker->to_check, &touched))
            bt_checker_start_piece_hash(checker, static_cast<uint32_t>(piece));
    }
}

// The check waiting for the disk goes on, or an idle checker starts the next.
void step(BT_PIECE_CHECKER *checker)
{
    BT_PIECE_CHECK *check = checker->current;
    if (check != nullptr && check->waiting_disk && !check->reading) {
        check->waiting_disk = 0;
        read_step(check);
    } else if (check == nullptr) {
        start_next(checker);
    }
}

int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result != MSG_RESULT_CANCELLED)
        step(reinterpret_cast<BT_PIECE_CHECKER *>(info->user_data));
    return 0;
}

int32_t on_kick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    auto *checker = reinterpret_cast<BT_PIECE_CHECKER *>(info->user_data);
    checker->kick_pending = 0;
    step(checker);
    return 0;
}

// A step on the next turn rather than inside the caller.
void post_step(BT_PIECE_CHECKER *checker)
{
    if (checker->kick_pending)
        return;
    MSG_INFO info{};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(checker);
    if (post_message(&info, on_kick, 1, 0, &checker->kick_id) == 0)
        checker->kick_pending = 1;
}

// The check waiting for the disk looks again on the next turn.
void wake_waiting(BT_PIECE_CHECKER *checker)
{
    BT_PIECE_CHECK *check = checker->current;
    if (check != nullptr && check->waiting_disk && !check->reading)
        post_step(checker);
}

// An idle checker starts on the next turn.
void kick(BT_PIECE_CHECKER *checker)
{
    if (checker->current == nullptr)
        post_step(checker);
}

void tmp_written(void *user, uint32_t unit, int32_t result)
{
    auto *checker = static_cast<BT_PIECE_CHECKER *>(user);
    const RANGE r{unit, 1};
    if (result != 0) {
        range_list_add_range(&checker->need_edge, &r, nullptr, nullptr);
        return;
    }
    if (checker->events->tmp_range_write_ok)
        checker->events->tmp_range_write_ok(checker->owner, &r);
    bt_checker_recv_range(checker, &r);
}

// A piece's data are complete: edge pieces in the piece-edge file, others
// in the received ranges.
bool piece_complete(BT_PIECE_CHECKER *checker, const RANGE *touched)
{
    if (bt_is_tmp_file_range(&checker->tmp, touched))
        return bt_is_tmp_range_valid(&checker->tmp, touched);
    return checker->events->range_is_received != nullptr &&
           checker->events->range_is_received(checker->owner, touched);
}

// The owner waits for the piece-edge file's close as for its sub-files'.
void edge_file_closed(void *user)
{
    auto *checker = static_cast<BT_PIECE_CHECKER *>(user);
    if (checker->events->edge_file_closed != nullptr)
        checker->events->edge_file_closed(checker->owner);
}

} // namespace

int bt_init_piece_checker(BT_PIECE_CHECKER *checker, void *owner, const BT_CHECKER_EVENTS *events,
                          BT_RANGE_SWITCH *rs, BT_FILE_MANAGER *fm, const uint8_t *hashes,
                          uint32_t hash_length, const char *folder, const char *name)
{
    memset(checker, 0, sizeof *checker);
    checker->owner = owner;
    checker->events = events;
    checker->rs = rs;
    checker->fm = fm;
    checker->hashes = hashes;
    checker->hash_length = hash_length;
    range_list_init(&checker->need_edge);
    range_list_init(&checker->to_check);
    list_init(&checker->queue);
    bt_init_tmp_file(&checker->tmp, rs, folder, name);
    checker->tmp.closed = edge_file_closed;
    checker->tmp.closed_user = checker;
    int ret = start_timer(on_timer, -1, BT_CHECK_INTERVAL_MS, 0,
                          reinterpret_cast<uintptr_t>(checker), &checker->timer_id);
    if (ret != 0)
        bt_uninit_piece_checker(checker);
    return ret;
}

int bt_uninit_piece_checker(BT_PIECE_CHECKER *checker)
{
    // The workers are done with the running hashes' contexts before they go.
    for (BT_RUNNING_PIECE &slot : checker->running) {
        fih_wait(slot.ticket);
        slot.in_use = 0;
    }
    range_list_clear(&checker->need_edge);
    range_list_clear(&checker->to_check);
    list_clear(&checker->queue);
    if (checker->timer_id != 0)
        cancel_timer(checker->timer_id);
    if (checker->kick_pending)
        cancel_message_by_msgid(checker->kick_id);
    checker->timer_id = 0;
    checker->kick_pending = 0;
    BT_PIECE_CHECK *check = checker->current;
    checker->current = nullptr;
    if (check != nullptr) {
        check->checker = nullptr;
        if (!check->reading)
            free_check(check);
    }
    // Its queued reads end now (the detached check frees itself then).
    return bt_uninit_tmp_file(&checker->tmp);
}

int bt_checker_add_need_check_file(BT_PIECE_CHECKER *checker, uint32_t file_index)
{
    RANGE r;
    int ret = brs_get_padding_range_from_file_index(checker->rs, file_index, &r);
    if (ret != 0)
        return ret;
    range_list_add_range(&checker->to_check, &r, nullptr, nullptr);
    bt_add_tmp_file(&checker->tmp, file_index);
    return bt_get_tmp_file_need_donwload_range_list(&checker->tmp, &checker->need_edge);
}

int bt_checker_erase_need_check_range(BT_PIECE_CHECKER *checker, const RANGE *range)
{
    bt_checker_forget_arrival(checker, range);
    int ret = range_list_delete_range(&checker->to_check, range, nullptr, nullptr);
    // A check waiting for a unit of the stopped sub-file gives up now, not
    // at the timer's next round.
    wake_waiting(checker);
    return ret;
}

int bt_checker_put_data(BT_PIECE_CHECKER *checker, const RANGE *range, const char *data,
                        uint32_t data_length)
{
    if (!bt_is_tmp_file_range(&checker->tmp, range))
        return BT_ERR_NOT_EDGE_RANGE;
    int ret = bt_write_tmp_file(&checker->tmp, range, data, data_length, tmp_written, checker);
    if (ret != 0)
        return ret;
    return range_list_delete_range(&checker->need_edge, range, nullptr, nullptr);
}

void bt_checker_hash_arrival(BT_PIECE_CHECKER *checker, const RANGE *range, const char *data,
                             uint32_t data_length)
{
    BT_RANGE bytes;
    if (brs_padding_range_to_bt_range(checker->rs, range, &bytes) != 0)
        return;
    uint64_t end = bytes.pos + (data_length < bytes.length ? data_length : bytes.length);
    for_each_piece(checker, bytes.pos, end,
                   [&](uint32_t piece, uint64_t start, uint64_t from, uint64_t to) {
                       BT_RUNNING_PIECE *slot = running_of(checker, piece);
                       // A piece kept whole in the piece-edge file is judged
                       // from there.
                       if (slot == nullptr && from == start && !is_edge_piece(checker, piece) &&
                           (slot = free_slot(checker)) != nullptr) {
                           sha1_initialize(&slot->sha);
                           slot->piece = piece;
                           slot->in_use = 1;
                           slot->next = start;
                       }
                       if (slot == nullptr)
                           return;
                       if (slot->next != from) { // out of order, or again: read back when whole
                           slot->in_use = 0;
                           return;
                       }
                       slot->ticket = fih_queue_update(
                           &slot->sha, reinterpret_cast<const uint8_t *>(data) + (from - bytes.pos),
                           static_cast<uint32_t>(to - from));
                       slot->next = to;
                       slot->used = ++checker->arrivals;
                   });
}

void bt_checker_forget_arrival(BT_PIECE_CHECKER *checker, const RANGE *range)
{
    BT_RANGE bytes;
    if (brs_padding_range_to_bt_range(checker->rs, range, &bytes) != 0)
        return;
    for_each_piece(checker, bytes.pos, bytes.pos + bytes.length,
                   [&](uint32_t piece, uint64_t, uint64_t, uint64_t) {
                       if (BT_RUNNING_PIECE *slot = running_of(checker, piece))
                           slot->in_use = 0;
                   });
}

int bt_checker_recv_range(BT_PIECE_CHECKER *checker, const RANGE *range)
{
    uint32_t first = 0;
    uint32_t last = 0;
    int ret = brs_range_to_extra_piece(checker->rs, range, &first, &last);
    if (ret != 0)
        return ret;
    for (uint32_t piece = first; piece <= last; ++piece) {
        RANGE touched;
        if (brs_piece_to_extra_padding_range(checker->rs, piece, &touched) == 0 &&
            range_list_is_relevant(&checker->to_check, &touched) &&
            piece_complete(checker, &touched))
            list_push(&checker->queue, piece);
    }
    kick(checker);
    return 0;
}

int bt_checker_get_need_download_range(BT_PIECE_CHECKER *checker, RANGE_LIST *out)
{
    return range_list_cp_range_list(&checker->need_edge, out);
}

int bt_checker_get_tmp_file_valid_range(BT_PIECE_CHECKER *checker, RANGE_LIST *out)
{
    return range_list_cp_range_list(bt_tmp_file_get_valid_range_list(&checker->tmp), out);
}

int bt_checker_read_tmp_file(BT_PIECE_CHECKER *checker, uint32_t unit, char *buffer,
                             uint32_t length, bt_tmp_read_cb callback, void *user)
{
    return bt_read_tmp_file(&checker->tmp, unit, buffer, length, callback, user);
}

int bt_checker_del_tmp_file(BT_PIECE_CHECKER *checker)
{
    return bt_tmp_file_set_del_flag(&checker->tmp);
}

void bt_checker_data_written(BT_PIECE_CHECKER *checker)
{
    // The check waiting for a unit to reach the disk reads it now, not at
    // the timer's next round.
    wake_waiting(checker);
}
