// The block-slot variant of the file manager: whole hash blocks in disk slots
// of one block size each (slot s at s x block size), recorded in a slot index
// that the task config file carries. Serves tasks continued from a config
// file in a non-zero block storage mode.
#include <cstring>

#include "asyn_params.h"
#include "fm_internal.h"
#include "ov_byte_order.h"
#include "ov_cursor.h"
#include "ov_disk.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "reactor_ops.h"

namespace
{

const uint32_t SLOT_TIMEOUT = 10000;
const int REORDER_DONE = 1;

uint32_t &slot_block(TMP_FILE *file, uint32_t slot)
{
    return file->slots[2 * static_cast<uint64_t>(slot)];
}

uint32_t &slot_in_use(TMP_FILE *file, uint32_t slot)
{
    return file->slots[2 * static_cast<uint64_t>(slot) + 1];
}

uint32_t block_length(const TMP_FILE *file, uint32_t block)
{
    return block + 1 == file->block_count ? file->last_block_length : file->block_size;
}

uint64_t slot_offset(const TMP_FILE *file, uint32_t slot)
{
    return static_cast<uint64_t>(slot) * file->block_size;
}

// The slot holding the block's data: an in-use slot, the spare slot N for
// the parked block, or FM_NO_BLOCK. A vacant slot waits for its own block and
// holds nothing.
uint32_t slot_of(const TMP_FILE *file, uint32_t block)
{
    if (block == file->parked_block)
        return file->block_count;
    for (uint32_t s = 0; s < file->block_count; ++s)
        if (s != file->vacant_slot && file->slots[2 * s + 1] && file->slots[2 * s] == block)
            return s;
    return FM_NO_BLOCK;
}

// The next piece of the op's buffer: the block, the offset inside it, and the
// piece's length (op->piece).
int next_piece(const TMP_FILE *file, FM_OP *op, uint32_t *block, uint32_t *in_block)
{
    uint64_t at = static_cast<uint64_t>(op->node->index) * get_data_unit_size() + op->progress;
    uint64_t number = at / file->block_size;
    if (file->slots == nullptr || number >= file->block_count)
        return OV_ERR_INVALID_ARGUMENT;
    *block = static_cast<uint32_t>(number);
    *in_block = static_cast<uint32_t>(at % file->block_size);
    uint32_t left = op->length - op->progress;
    uint32_t room = file->block_size - *in_block;
    op->piece = left < room ? left : room;
    return 0;
}

// A new slot needs a free entry and disk space to spare.
int new_slot_check(TMP_FILE *file)
{
    if (file->used_slots >= file->block_count)
        return FM_ERR_SLOTS_FULL;
    char folder[FM_MAX_FOLDER + 1];
    memcpy(folder, file->folder, file->folder_length);
    folder[file->folder_length] = '\0';
    return ov_check_enough_free_disk(folder, 0);
}

// Queues a copy of block from slot `from` to slot `to` at the head (a
// relocation) or at the end (a reorder step) of the write queue.
int queue_move(TMP_FILE *file, uint32_t block, uint32_t from, uint32_t to, bool reorder)
{
    FM_OP *op = nullptr;
    int ret = fm_new_op(FM_OP_MOVE, &op);
    if (ret != 0)
        return ret;
    void *memory = nullptr;
    op->length = block_length(file, block);
    if (ov_malloc(op->length, &memory) != 0 || memory == nullptr) {
        fm_free_op(op);
        return OV_ERR_NO_MEMORY;
    }
    op->data = static_cast<char *>(memory);
    op->owns_data = true;
    op->reorder = reorder;
    op->block = block;
    op->from_slot = from;
    op->to_slot = to;
    LIST *queue = &file->write_queue;
    ret = list_insert(queue, reinterpret_cast<uintptr_t>(op),
                      reorder ? list_end(queue) : list_begin(queue));
    if (ret != 0) {
        ov_free(memory);
        fm_free_op(op);
    }
    return ret;
}

// The index after a completed copy: the block is in `to` and `from` is free.
void apply_move(TMP_FILE *file, const FM_OP *op)
{
    uint32_t spare = file->block_count;
    if (op->to_slot == spare) {
        file->parked_block = op->block;
    } else {
        slot_block(file, op->to_slot) = op->block;
        slot_in_use(file, op->to_slot) = 1;
        if (op->to_slot >= file->used_slots)
            file->used_slots = op->to_slot + 1;
    }
    if (op->from_slot == spare) {
        file->parked_block = FM_NO_BLOCK;
    } else {
        slot_block(file, op->from_slot) = FM_VACATED_BLOCK;
        slot_in_use(file, op->from_slot) = 0;
    }
    if (op->reorder)
        file->vacant_slot = op->from_slot == spare ? FM_NO_BLOCK : op->from_slot;
}

// The next reorder step: fill the vacant slot with its own block, or park the
// block of the first misplaced slot in the spare slot. REORDER_DONE when every
// block is home.
int next_reorder_move(TMP_FILE *file, uint32_t *block, uint32_t *from, uint32_t *to)
{
    uint32_t vacant = file->vacant_slot;
    if (vacant == FM_NO_BLOCK) {
        uint32_t s = 0;
        while (s < file->block_count && slot_in_use(file, s) && slot_block(file, s) == s)
            ++s;
        if (s == file->block_count)
            return REORDER_DONE;
        if (slot_in_use(file, s)) {
            *block = slot_block(file, s);
            *from = s;
            *to = file->block_count;
            return 0;
        }
        vacant = s;
    }
    uint32_t source = slot_of(file, vacant);
    if (source == FM_NO_BLOCK)
        return FM_ERR_SLOT_INDEX; // the block is nowhere: the index is broken
    *block = vacant;
    *from = source;
    *to = vacant;
    return 0;
}

int queue_reorder_step(TMP_FILE *file)
{
    uint32_t block = 0, from = 0, to = 0;
    int ret = next_reorder_move(file, &block, &from, &to);
    if (ret != 0)
        return ret;
    ret = queue_move(file, block, from, to, true);
    if (ret == 0)
        fm_pump(file);
    return ret;
}

void reorder_step_done(TMP_FILE *file, int32_t result)
{
    fm_reorder_callback callback = file->reorder_callback;
    void *user_data = file->reorder_user_data;
    if (result == 0 && file->closing)
        result = FM_ERR_WRITE_CANCELLED; // the rest waits for the next session
    if (result == 0) {
        callback(file, user_data, 0, 0);
        result = queue_reorder_step(file);
        if (result == 0)
            return;
        if (result == REORDER_DONE)
            result = 0;
    }
    file->reorder_callback = nullptr;
    callback(file, user_data, result, 1);
}

// Drops the head move; a failed relocation fails the write waiting behind it.
void finish_move(TMP_FILE *file, FM_OP *op, int32_t result)
{
    bool reorder = op->reorder;
    ov_free(op->data);
    fm_pop_head(&file->write_queue);
    if (reorder)
        reorder_step_done(file, result);
    else if (result != 0)
        fm_fail_list(file, result);
}

int32_t move_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    TMP_FILE *file = reinterpret_cast<TMP_FILE *>(info->user_data);
    FM_OP *op = fm_head_of(&file->write_queue);
    uint32_t done = static_cast<FILE_IO_PARAM *>(info->params)->done;
    file->writing = 0;
    if (result == REACTOR_ERR_END_OF_FILE || (result == 0 && done < op->length))
        result = FM_ERR_SHORT_IO;
    if (!fm_retry_again(file, op, result)) {
        if (result != 0) {
            finish_move(file, op, op->moved_in ? FM_ERR_MOVE_WRITE : FM_ERR_MOVE_READ);
        } else if (!op->moved_in) {
            op->moved_in = true;
            op->retry = 0;
        } else {
            apply_move(file, op);
            finish_move(file, op, 0);
        }
    }
    fm_pump(file);
    return 0;
}

} // namespace

// Copies a block's whole slot into a buffer of its own: the occupant of the
// slot that a new block needs, or a reorder step.
void fm_slot_start_move(TMP_FILE *file, FM_OP *op)
{
    bool reading = !op->moved_in;
    uint32_t slot = reading ? op->from_slot : op->to_slot;
    FILE_IO_PARAM params = {op->data, op->length, slot_offset(file, slot), 0, 0, nullptr, nullptr};
    file->writing = 1;
    int ret = fm_post_file_op(file, reading ? OP_READ : OP_WRITE, &params, SLOT_TIMEOUT, move_done,
                              nullptr);
    if (ret != 0) {
        file->writing = 0;
        finish_move(file, op, reading ? FM_ERR_MOVE_READ : FM_ERR_MOVE_WRITE);
        fm_pump(file);
    }
}

namespace
{

uint32_t get_le32(const uint8_t *data, uint32_t index)
{
    return ov_load_le32(data + 4 * static_cast<uint64_t>(index));
}

bool valid_block_or_none(uint32_t value, uint32_t count)
{
    return value == FM_NO_BLOCK || value < count;
}

} // namespace

int fm_slot_init(TMP_FILE *file, uint64_t size, uint32_t block_size)
{
    if (block_size == 0 || size == 0)
        return OV_ERR_INVALID_ARGUMENT;
    file->file_size = size;
    if (block_size == file->block_size && file->slots != nullptr)
        return 0;
    uint64_t count = (size + block_size - 1) / block_size;
    if (count >= 0x1FFFFFFFu)
        return OV_ERR_INVALID_ARGUMENT;
    void *memory = nullptr;
    uint32_t bytes = static_cast<uint32_t>(count) * 8;
    if (ov_malloc(bytes, &memory) != 0 || memory == nullptr)
        return OV_ERR_NO_MEMORY;
    fm_slot_free(file);
    file->slots = static_cast<uint32_t *>(memory);
    file->block_size = block_size;
    file->block_count = static_cast<uint32_t>(count);
    file->last_block_length = static_cast<uint32_t>(size - (count - 1) * block_size);
    file->used_slots = 0;
    file->parked_block = FM_NO_BLOCK;
    file->vacant_slot = FM_NO_BLOCK;
    for (uint32_t s = 0; s < file->block_count; ++s) {
        slot_block(file, s) = FM_NO_BLOCK;
        slot_in_use(file, s) = 0;
    }
    return 0;
}

void fm_slot_free(TMP_FILE *file)
{
    ov_free(file->slots);
    file->slots = nullptr;
}

int fm_slot_place_write(TMP_FILE *file, FM_OP *op)
{
    uint32_t block = 0, in_block = 0;
    int ret = next_piece(file, op, &block, &in_block);
    if (ret != 0)
        return ret;
    uint32_t slot = slot_of(file, block);
    if (slot == FM_NO_BLOCK) {
        if (file->mode != 1 && block < file->used_slots && slot_in_use(file, block)) {
            // Its own slot holds another block: that one moves to a new slot
            // first, then this one takes its own.
            ret = new_slot_check(file);
            if (ret == 0)
                ret = queue_move(file, slot_block(file, block), block, file->used_slots, false);
            return ret == 0 ? FM_MOVE_QUEUED : ret;
        }
        if (file->mode != 1 && block < file->used_slots) {
            slot = block;
        } else {
            ret = new_slot_check(file);
            if (ret != 0)
                return ret;
            slot = file->used_slots++;
        }
        slot_block(file, slot) = block;
        slot_in_use(file, slot) = 1;
    }
    op->offset = slot_offset(file, slot) + in_block;
    return 0;
}

int fm_slot_locate_read(TMP_FILE *file, FM_OP *op)
{
    uint32_t block = 0, in_block = 0;
    int ret = next_piece(file, op, &block, &in_block);
    if (ret != 0)
        return ret;
    uint32_t slot = slot_of(file, block);
    if (slot == FM_NO_BLOCK)
        return FM_ERR_UNAVAILABLE;
    op->offset = slot_offset(file, slot) + in_block;
    return 0;
}

int fm_slot_syn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node)
{
    int32_t fd = -1;
    int ret = fm_open_to_read(file, &fd);
    if (ret != 0)
        return ret;
    FM_OP piece = {};
    piece.node = node;
    piece.length = node->data_length;
    while (ret == 0 && piece.progress < piece.length) {
        ret = fm_slot_locate_read(file, &piece);
        if (ret == 0)
            ret = fm_pread_fully(fd, node->buffer + piece.progress, piece.piece, piece.offset);
        piece.progress += piece.piece;
    }
    ov_close_ex(fd);
    return ret;
}

uint32_t fm_cfg_block_index_length(const TMP_FILE *file)
{
    return file != nullptr && file->mode != 0 ? 16 + 8 * file->block_count : 0;
}

int fm_flush_cfg_block_index_array(TMP_FILE *file, char **at, int32_t *left)
{
    if (file == nullptr)
        return FM_ERR_SLOT_INDEX;
    if (file->mode == 0)
        return 0;
    if (file->used_slots > file->block_count ||
        *left < static_cast<int64_t>(fm_cfg_block_index_length(file)))
        return FM_ERR_SLOT_INDEX;
    const uint32_t head[] = {file->block_count, file->used_slots, file->parked_block,
                             file->vacant_slot};
    for (uint32_t value : head)
        ov_set_int32_to_lt(at, left, static_cast<int32_t>(value));
    for (uint32_t i = 0; i < 2 * file->block_count; ++i)
        ov_set_int32_to_lt(at, left, static_cast<int32_t>(file->slots[i]));
    return 0;
}

int fm_load_cfg_block_index_array(TMP_FILE *file, const uint8_t *data, uint32_t length)
{
    if (file == nullptr || (length != 0 && data == nullptr))
        return OV_ERR_INVALID_ARGUMENT;
    if (file->mode == 0)
        return 0;
    uint32_t count = file->block_count;
    if (file->slots == nullptr || length < 16 || get_le32(data, 0) != count ||
        (length - 16) / 8 < count)
        return FM_ERR_SLOT_INDEX;
    uint32_t used = get_le32(data, 1);
    uint32_t parked = get_le32(data, 2);
    uint32_t vacant = get_le32(data, 3);
    if (used > count || !valid_block_or_none(parked, count) || !valid_block_or_none(vacant, count))
        return FM_ERR_SLOT_INDEX;
    // Where each block was first seen in use, to find a block in two slots.
    void *memory = nullptr;
    if (ov_malloc(count * 4, &memory) != 0 || memory == nullptr)
        return OV_ERR_NO_MEMORY;
    uint32_t *seen = static_cast<uint32_t *>(memory);
    memset(seen, 0xFF, count * 4ull);
    int ret = 0;
    for (uint32_t s = 0; ret == 0 && s < count; ++s) {
        uint32_t block = get_le32(data, 4 + 2 * s);
        uint32_t flag = get_le32(data, 5 + 2 * s);
        if (flag > 1 || (flag == 1 && block >= count))
            ret = FM_ERR_SLOT_INDEX;
        else if (flag == 1 && seen[block] != FM_NO_BLOCK && seen[block] != vacant)
            ret = FM_ERR_SLOT_INDEX;
        else if (flag == 1)
            seen[block] = s;
    }
    ov_free(seen);
    if (ret != 0)
        return ret;
    for (uint32_t i = 0; i < 2 * count; ++i)
        file->slots[i] = get_le32(data, 4 + i);
    file->used_slots = used;
    file->parked_block = parked;
    file->vacant_slot = vacant;
    return fm_check_cfg_block_index_array(file);
}

int fm_check_cfg_block_index_array(TMP_FILE *file)
{
    if (file == nullptr || file->mode == 0)
        return 0;
    int32_t fd = -1;
    uint64_t length = 0;
    if (fm_open_to_read(file, &fd) != 0)
        return FM_ERR_SLOT_INDEX;
    int ret = ov_filesize(fd, &length);
    ov_close_ex(fd);
    uint64_t slots = static_cast<uint64_t>(file->used_slots) * file->block_size;
    uint64_t needed = slots < file->file_size ? slots : file->file_size;
    // The last used slot may be partly written: one block of slack.
    if (ret != 0 || length + file->block_size <= needed)
        return FM_ERR_SLOT_INDEX;
    return 0;
}

int fm_block_has_slot(const TMP_FILE *file, uint32_t block)
{
    return file != nullptr && file->slots != nullptr && slot_of(file, block) != FM_NO_BLOCK;
}

int fm_all_slots_in_use(const TMP_FILE *file)
{
    if (file == nullptr || file->slots == nullptr || file->used_slots != file->block_count)
        return 0;
    for (uint32_t s = 0; s < file->block_count; ++s)
        if (!file->slots[2 * s + 1])
            return 0;
    return 1;
}

int fm_is_block_order_finished(const TMP_FILE *file)
{
    if (file == nullptr || file->mode != 3)
        return 1;
    if (file->slots == nullptr || file->parked_block != FM_NO_BLOCK ||
        file->vacant_slot != FM_NO_BLOCK)
        return 0;
    for (uint32_t s = 0; s < file->used_slots; ++s)
        if (!file->slots[2 * s + 1] || file->slots[2 * s] != s)
            return 0;
    return 1;
}

int fm_reorder_blocks(TMP_FILE *file, fm_reorder_callback callback, void *user_data)
{
    if (file == nullptr || callback == nullptr || file->mode == 0 || file->slots == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (file->closing || file->reorder_callback != nullptr)
        return FM_ERR_UNAVAILABLE;
    file->reorder_callback = callback;
    file->reorder_user_data = user_data;
    int ret = queue_reorder_step(file);
    if (ret != 0)
        file->reorder_callback = nullptr;
    return ret;
}
