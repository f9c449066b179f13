// Shared by the two variants of the file manager: the operation records, the
// queue helpers and the retry rule. Not for other modules.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "file_manager.h"

enum : uint16_t {
    FM_OP_MOVE = 1, // block-slot variant: a block copied from one slot to another
    FM_OP_RESIZE = 520,
    FM_OP_READ = 521,
    FM_OP_WRITE = 522,
};

enum : int {
    FM_MOVE_QUEUED = 1, // a relocation went ahead of the write at the head
};

struct FM_OP {
    uint16_t kind;
    uint16_t retry;
    bool last; // last write of its list
    bool cancelled;
    bool owns_data; // a move carrying its own copy of a block: never cancelled
    bool moved_in;  // a move's read is done; its write is next
    bool reorder;   // the move is a step of the final reorder
    RANGE_DATA_BUFFER *node;
    LIST *list; // the caller's nodes, handed back with the last write
    char *data;
    uint32_t length;
    uint64_t offset;                    // of the system call in flight
    uint32_t progress;                  // bytes of the buffer already done
    uint32_t piece;                     // bytes of the system call in flight
    uint32_t block, from_slot, to_slot; // a move
    void *callback;
    void *user_data;
};

FM_OP *fm_head_of(LIST *queue);
void fm_pop_head(LIST *queue);
int fm_new_op(uint16_t kind, FM_OP **out);
void fm_free_op(FM_OP *op);
int fm_post_file_op(TMP_FILE *file, uint16_t operation, void *params, uint32_t timeout,
                    MSG_CALLBACK handler, uint32_t *id);
// Fails the head write and every queued write up to the end of its list.
void fm_fail_list(TMP_FILE *file, int32_t result);
// Issues whatever can go out next and the close once all is done.
void fm_pump(TMP_FILE *file);
// Counts a failure of the head operation: true when it is to be tried again.
bool fm_retry_again(const TMP_FILE *file, FM_OP *op, int32_t result);
// Opens the file's disk file for reading.
int fm_open_to_read(const TMP_FILE *file, int32_t *fd);
// Reads all of length bytes at offset.
int fm_pread_fully(int32_t fd, char *buffer, uint32_t length, uint64_t offset);

// The block-slot variant (file_manager_slots.cpp).
int fm_slot_init(TMP_FILE *file, uint64_t size, uint32_t block_size);
void fm_slot_free(TMP_FILE *file);
// Sets the head write's next piece (offset and length), choosing a slot for a
// block written for the first time: 0, FM_MOVE_QUEUED or an error.
int fm_slot_place_write(TMP_FILE *file, FM_OP *op);
// Sets the read's next piece from the block's slot: 0 or FM_ERR_UNAVAILABLE.
int fm_slot_locate_read(TMP_FILE *file, FM_OP *op);
// Issues the head move's read or write.
void fm_slot_start_move(TMP_FILE *file, FM_OP *op);
int fm_slot_syn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node);
