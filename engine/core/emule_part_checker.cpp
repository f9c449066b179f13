/*
 * Turns a stream of received parts into pass or fail verdicts without blocking the engine thread.
 * A queued part is picked up on a later turn by a posted message; its units are then read and
 * hashed in a loop that leaves whenever a read is pending or must be retried, and comes back
 * through the read callback or the message. The verdict goes to the data manager, and another
 * message starts the next part. Two fields hold the state: current names the part in progress,
 * msg_id the single pending message.
 */
#include "emule_part_checker.h"

#include <cstring>

#include "asyn_frame.h"
#include "emule_data_manager.h"
#include "file_manager.h"
#include "ov_mem.h"

// The read request lives apart from the checker: a read still in flight
// when the checker goes away keeps it and frees it on completion.
struct EMULE_PART_READ {
    EMULE_PART_CHECKER *checker; // null once the checker is gone
    // Raised around each read; at uninit it decides whether the checker or the read callback frees
    // this block.
    uint32_t in_flight;
    FILE_INFO_READ request;
    char buffer[16384];
};

namespace
{

const uint32_t kUnit = 16384;

void start_next(EMULE_PART_CHECKER *checker);
void read_step(EMULE_PART_CHECKER *checker);

int32_t on_message(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // Uninit cancels the message, so the checker behind user_data may be gone by now and must not
    // be touched.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    auto *checker = reinterpret_cast<EMULE_PART_CHECKER *>(info->user_data);
    // Cleared first, because schedule refuses to post and start_next refuses to run while it is
    // set.
    checker->msg_id = 0;
    if (checker->current != EMULE_NO_PART)
        read_step(checker);
    else
        start_next(checker);
    return 0;
}

// Runs the checker again after delay ms (0: on the next turn).
void schedule(EMULE_PART_CHECKER *checker, uint32_t delay)
{
    // One message at a time: a pending one stands, with its own delay.
    if (checker->msg_id != 0)
        return;
    MSG_INFO info{};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(checker);
    if (post_message(&info, on_message, 1, delay, &checker->msg_id) != 0)
        checker->msg_id = 0;
}

// Hashes the part's bytes of the unit just read; false when the read came
// back short of them.
bool hash_unit(EMULE_PART_CHECKER *checker)
{
    EMULE_DATA_MANAGER *dm = checker->dm;
    const FILE_INFO_READ &request = checker->read->request;
    uint64_t part_begin = static_cast<uint64_t>(checker->current) * EMULE_PART_SIZE;
    uint64_t part_end = part_begin + emule_get_part_size(dm->file_size, checker->current);
    uint64_t unit_begin = static_cast<uint64_t>(request.range.index) * kUnit;
    // Parts do not end on unit borders, so the unit is clipped to the part. With parts of 9728000
    // bytes, unit 593 spans 9715712 to 9732096: its first 12288 bytes belong to part 0 and the
    // other 4096 to part 1.
    uint64_t from = unit_begin > part_begin ? unit_begin : part_begin;
    uint64_t to = unit_begin + kUnit < part_end ? unit_begin + kUnit : part_end;
    // Leaves before the digest or units change, so the same unit can simply be read again.
    if (unit_begin + request.data_length < to)
        return false;
    md4_update(&checker->md4,
               reinterpret_cast<const uint8_t *>(request.destination) + (from - unit_begin),
               static_cast<uint32_t>(to - from));
    ++checker->units.index;
    --checker->units.num;
    return true;
}

void judge(EMULE_PART_CHECKER *checker)
{
    EMULE_DATA_MANAGER *dm = checker->dm;
    uint8_t digest[EMULE_HASH_SIZE];
    md4_finish(&checker->md4, digest);
    uint32_t part = checker->current;
    uint64_t at = static_cast<uint64_t>(part) * EMULE_HASH_SIZE;
    // Without a hash set nothing can vouch for the data.
    int32_t passed = dm->part_hash != nullptr && at + EMULE_HASH_SIZE <= dm->part_hash_length &&
                     memcmp(digest, dm->part_hash + at, EMULE_HASH_SIZE) == 0;
    // Cleared before the notification, since add_part ignores the current part and the receiver
    // could not queue this one again.
    checker->current = EMULE_NO_PART;
    emule_notify_check_part_hash_result(dm, part, passed);
    schedule(checker, 0);
}

void read_done(FILE_INFO *, FILE_INFO_READ *request, int32_t result)
{
    auto *read = static_cast<EMULE_PART_READ *>(request->user_data);
    read->in_flight = 0;
    EMULE_PART_CHECKER *checker = read->checker;
    // Uninit ran during the read and left the block to this callback.
    if (checker == nullptr) {
        ov_free(read);
        return;
    }
    if (result == FM_ERR_READ_CANCELLED || checker->current == EMULE_NO_PART)
        return;
    if (result != 0 || !hash_unit(checker)) {
        schedule(checker, EMULE_NO_DATA_RETRY_MS);
        return;
    }
    read_step(checker);
}

// Reads unit after unit until one must be waited for, then judges.
void read_step(EMULE_PART_CHECKER *checker)
{
    EMULE_PART_READ *read = checker->read;
    while (checker->units.num != 0) {
        read->request =
            FILE_INFO_READ{RANGE{checker->units.index, 1}, read->buffer, kUnit, 0, read_done, read};
        // Set before the call, so that it already holds whenever the completion runs.
        read->in_flight = 1;
        int ret = emule_read_data(checker->dm, &read->request);
        if (ret == FILE_INFO_READ_STARTED)
            return;
        read->in_flight = 0;
        if (ret == FM_ERR_READ_CANCELLED)
            return;
        if (ret == FILE_INFO_ERR_NOT_WRITTEN) {
            schedule(checker, EMULE_UNIT_RETRY_MS);
            return;
        }
        // Not received, no open file, or a read that failed: the unit is
        // tried again later rather than judged on bytes it does not hold.
        if (ret != 0 || !hash_unit(checker)) {
            schedule(checker, EMULE_NO_DATA_RETRY_MS);
            return;
        }
    }
    judge(checker);
}

bool start_part(EMULE_PART_CHECKER *checker, uint32_t part)
{
    EMULE_DATA_MANAGER *dm = checker->dm;
    // Checked again here, as the part's state may have changed while it waited in the queue.
    if (emule_part_is_verified(dm, part) || !emule_part_is_received(dm, part))
        return false;
    if (emule_part_index_to_range(dm->file_size, part, &checker->units) != 0)
        return false;
    // Must precede read_step: hash_unit derives the part's byte limits from it.
    checker->current = part;
    md4_initialize(&checker->md4);
    read_step(checker);
    return true;
}

void start_next(EMULE_PART_CHECKER *checker)
{
    // Skips parts that no longer need a check. If a part is read and judged without waiting, the
    // message posted by judge ends the loop, so the next part waits for another turn.
    while (checker->current == EMULE_NO_PART && checker->msg_id == 0 &&
           list_size(&checker->queue) != 0) {
        uintptr_t part = 0;
        list_pop(&checker->queue, &part);
        start_part(checker, static_cast<uint32_t>(part));
    }
}

bool is_queued(EMULE_PART_CHECKER *checker, uint32_t part)
{
    for (LIST_ITERATOR it = list_begin(&checker->queue); it != list_end(&checker->queue);
         it = list_next(it))
        if (it->data == part)
            return true;
    return false;
}

} // namespace

int emule_part_checker_init(EMULE_PART_CHECKER *checker, EMULE_DATA_MANAGER *dm)
{
    memset(checker, 0, sizeof *checker);
    checker->dm = dm;
    checker->current = EMULE_NO_PART;
    list_init(&checker->queue);
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(EMULE_PART_READ), &memory);
    if (ret != 0)
        return ret;
    checker->read = static_cast<EMULE_PART_READ *>(memory);
    memset(checker->read, 0, offsetof(EMULE_PART_READ, buffer));
    checker->read->checker = checker;
    return 0;
}

int emule_part_checker_uninit(EMULE_PART_CHECKER *checker)
{
    list_clear(&checker->queue);
    if (checker->msg_id != 0)
        cancel_message_by_msgid(checker->msg_id);
    checker->msg_id = 0;
    checker->current = EMULE_NO_PART;
    EMULE_PART_READ *read = checker->read;
    checker->read = nullptr;
    if (read != nullptr) {
        // With a read in flight the buffer is still in use; the null pointer passes ownership to
        // read_done.
        read->checker = nullptr;
        if (!read->in_flight)
            ov_free(read);
    }
    return 0;
}

int emule_part_checker_add_part(EMULE_PART_CHECKER *checker, uint32_t part)
{
    if (part >= emule_get_part_count(checker->dm->file_size))
        return OV_ERR_INVALID_ARGUMENT;
    if (checker->current != part && !is_queued(checker, part)) {
        int ret = list_push(&checker->queue, part);
        if (ret != 0)
            return ret;
    }
    // A busy checker needs no message, because judge schedules the next start itself.
    if (checker->current == EMULE_NO_PART)
        schedule(checker, 0);
    return 0;
}

int emule_part_checker_recv_range(EMULE_PART_CHECKER *checker, const RANGE *range)
{
    EMULE_DATA_MANAGER *dm = checker->dm;
    uint64_t size = dm->file_size;
    uint64_t first = static_cast<uint64_t>(range->index) * kUnit;
    // Also keeps the subtraction below from wrapping when the range or the file is empty.
    if (range->num == 0 || first >= size)
        return 0;
    uint64_t end = first + static_cast<uint64_t>(range->num) * kUnit;
    // Inclusive end. Unit 593 alone gives last byte 9732095, so the loop visits both parts 0 and
    // 1.
    uint64_t last_byte = (end < size ? end : size) - 1;
    for (uint64_t part = first / EMULE_PART_SIZE; part <= last_byte / EMULE_PART_SIZE; ++part) {
        auto p = static_cast<uint32_t>(part);
        if (!emule_part_is_verified(dm, p) && emule_part_is_received(dm, p)) {
            int ret = emule_part_checker_add_part(checker, p);
            if (ret != 0)
                return ret;
        }
    }
    return 0;
}
