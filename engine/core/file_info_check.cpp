// Content ids and block checks of the file record: cid from three parts of
// the data file, gcid over the block hashes, and every hash block checked
// from memory or by reading it back from the data file.
#include <cstring>

#include "data_buffer.h"
#include "file_info.h"
#include "file_info_hasher.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_string.h"

namespace
{

// The limit is three times CID_PART_SIZE (3 * 20480 = 61440). Above it the three parts cannot
// overlap; at or below it, hashing the whole file costs no more than hashing three parts.
enum : uint32_t {
    CID_PART_SIZE = 20480,
    CID_WHOLE_FILE_LIMIT = 61440, // files up to this size are hashed whole
    HASH_SIZE = 20,
};

// Gives the block's start offset through start and returns its length, cut at the end of the file.
// With a block_size of 262144 and a file of 600000 bytes, block 2 starts at 524288 and has 75712
// bytes. The block must start inside the file, as the subtraction is unsigned.
uint64_t block_bytes(const FILE_INFO *info, uint32_t block, uint64_t *start)
{
    *start = static_cast<uint64_t>(block) * info->block_size;
    uint64_t end = *start + info->block_size;
    return (end > info->file_size ? info->file_size : end) - *start;
}

// Bit block % 8 of byte block / 8 stands for the block, so block 10 is bit 2 of byte 1. The bitmap
// must be allocated and the block below block_count.
void set_bit(FILE_INFO *info, uint32_t block)
{
    info->checked_bitmap[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
}

void clear_bit(FILE_INFO *info, uint32_t block)
{
    info->checked_bitmap[block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
}

// Reads the bytes [offset, offset + length) of the data file through the
// units that cover them.
int read_part(FILE_INFO *info, uint64_t offset, uint32_t length, SHA1_CTX *sha)
{
    uint32_t unit = get_data_unit_size();
    uint32_t first = static_cast<uint32_t>(offset / unit);
    uint64_t end = offset + length;
    // Reads go by whole units, so the end is rounded up to a unit edge, then cut at file_size so
    // that nothing past the data is asked for. With a unit of 16384, offset 33333 and length 20480
    // in a file of 100000 bytes, first is 2, cover_end is 65536 and cover is 32768.
    uint64_t cover_end = (end + unit - 1) / unit * unit;
    if (cover_end > info->file_size)
        cover_end = info->file_size;
    uint32_t cover = static_cast<uint32_t>(cover_end - static_cast<uint64_t>(first) * unit);
    void *memory = nullptr;
    if (ov_malloc(cover, &memory) != 0 || memory == nullptr)
        return FILE_INFO_ERR_CID_NO_MEMORY;
    RANGE_DATA_BUFFER node = {first, (cover + unit - 1) / unit, cover, cover,
                              static_cast<char *>(memory)};
    int ret = fm_file_syn_read_buffer(info->tmp_file, &node);
    // Only the wanted bytes are hashed: the buffer starts at a unit edge, so the part begins
    // offset - first * unit bytes into it (33333 - 32768 = 565 in the case above). The 1ull keeps
    // that product in 64 bits for offsets beyond 4 GiB.
    if (ret == 0)
        sha1_update(sha, reinterpret_cast<uint8_t *>(node.buffer) + (offset - first * 1ull * unit),
                    length);
    ov_free(memory);
    return ret == 0 ? 0 : FILE_INFO_ERR_CID_READ;
}

// The digest of a finished block: compared with the hub's hash, or stored.
int block_digest_done(FILE_INFO *info, uint32_t block, const uint8_t *digest)
{
    if (block >= info->block_count || info->hashes == nullptr)
        return FILE_INFO_ERR_BLOCK_NUMBER;
    RANGE range;
    to_range(info, block, &range);
    // With hub hashes the digest must match unless the block's range is in no_check; a block let
    // through that way keeps the hub's hash in info->hashes, so the gcid is still computed over
    // the hub's value. Without hub hashes the digest itself is stored, ready for get_file_gcid.
    if (info->hub_hashes_valid) {
        if (!range_list_is_include(&info->no_check, &range) &&
            memcmp(info->hashes + static_cast<uint64_t>(block) * HASH_SIZE, digest, HASH_SIZE)) {
            // The bit stays clear on a mismatch, and the notification takes the block out of the
            // written range, so it counts as missing again.
            file_info_notify_check(info, block, 0);
            return FILE_INFO_ERR_HASH_MISMATCH;
        }
    } else {
        memcpy(info->hashes + static_cast<uint64_t>(block) * HASH_SIZE, digest, HASH_SIZE);
    }
    set_bit(info, block);
    file_info_notify_check(info, block, 1);
    return 0;
}

void read_back_done(TMP_FILE *file, void *user_data, RANGE_DATA_BUFFER *node, int32_t result,
                    uint32_t bytes_read);

int issue_read(FILE_INFO *info)
{
    // Set before the request goes out, because read_back_done clears it; set afterwards, it could
    // overwrite that and stay on. A refused request clears it here, since start_check_blocks and
    // file_info_release_read_buffer do nothing while it is set.
    info->read_in_flight = 1;
    int ret = fm_file_asyn_read_buffer(info->tmp_file, info->read_buffer, read_back_done, info);
    if (ret != 0)
        info->read_in_flight = 0;
    return ret;
}

void read_back_done(TMP_FILE *, void *user_data, RANGE_DATA_BUFFER *node, int32_t result,
                    uint32_t bytes_read)
{
    FILE_INFO *info = static_cast<FILE_INFO *>(user_data);
    if (node != info->read_buffer) {
        info->callbacks.file_event(info->owner, info, OV_ERR_BAD_FILE_DATA);
        return;
    }
    // Cleared before the branches below, as both file_info_release_read_buffer and
    // start_check_blocks return at once while a read is marked as in flight.
    info->read_in_flight = 0;
    if (result == FM_ERR_READ_CANCELLED) {
        info->block_in_check = FILE_INFO_NO_BLOCK;
        file_info_release_read_buffer(info);
        return;
    }
    if (info->block_in_check == FILE_INFO_NO_BLOCK) {
        // The block was abandoned while its read was in flight.
        if (info->closing)
            file_info_release_read_buffer(info);
        else
            start_check_blocks(info);
        return;
    }
    if (result != 0) {
        info->block_in_check = FILE_INFO_NO_BLOCK;
        info->callbacks.file_event(info->owner, info, result);
        return;
    }
    uint32_t unit = get_data_unit_size();
    // More of the block is left than this read brought. Only whole units are hashed, because the
    // next read must start at a unit edge (node->index counts units); a partial unit at the end is
    // read again. With a unit of 16384, 600000 bytes left and 262144 read, index moves on by 16,
    // 337856 bytes remain and the next read asks for 262144.
    if (info->bytes_left > bytes_read) {
        uint32_t whole = bytes_read / unit * unit;
        sha1_update(&info->sha, reinterpret_cast<uint8_t *>(node->buffer), whole);
        info->bytes_left -= whole;
        node->index += whole / unit;
        uint32_t next =
            node->buffer_length < info->bytes_left ? node->buffer_length : info->bytes_left;
        node->data_length = next;
        node->count = (next + unit - 1) / unit;
        int ret = issue_read(info);
        if (ret != 0) {
            info->block_in_check = FILE_INFO_NO_BLOCK;
            info->callbacks.file_event(info->owner, info, ret);
        }
        return;
    }
    // The last piece: exactly bytes_left bytes are hashed, even if the read returned more.
    sha1_update(&info->sha, reinterpret_cast<uint8_t *>(node->buffer), info->bytes_left);
    uint8_t digest[HASH_SIZE];
    sha1_finish(&info->sha, digest);
    uint32_t block = info->block_in_check;
    // Cleared before the digest is judged and the queue goes on, since start_check_blocks starts
    // nothing while a block is in check. The queue continues whether or not this block passed.
    info->block_in_check = FILE_INFO_NO_BLOCK;
    block_digest_done(info, block, digest);
    start_check_blocks(info);
}

// The node and its buffer are kept in info->read_buffer and reused from block to block until
// file_info_release_read_buffer. On failure the node is freed and read_buffer stays null, so a
// later call tries again.
int prepare_read_buffer(FILE_INFO *info)
{
    if (info->read_buffer != nullptr)
        return 0;
    RANGE_DATA_BUFFER *node = nullptr;
    int ret = alloc_range_data_buffer(&node);
    if (ret != 0)
        return ret;
    // Blocks are read back in pieces as large as the pool's largest buffers
    // (a few large reads per block, each one trip to a file thread), or of
    // one unit when the pool has no large one to spare.
    uint32_t length = dm_data_buffer_pool()->max_class * DATA_BUFFER_UNIT;
    ret = dm_get_buffer_from_data_buffer(&length, &node->buffer);
    if (ret != 0) {
        length = get_data_unit_size();
        ret = dm_get_buffer_from_data_buffer(&length, &node->buffer);
    }
    if (ret != 0) {
        free_range_data_buffer(node);
        return ret;
    }
    // Caps data_length for each read: read_back_block and read_back_done both take the smaller of
    // this and the bytes still to hash.
    node->buffer_length = length;
    info->read_buffer = node;
    return 0;
}

// Looks at the last extension only, after removing the temporary suffix if the name ends with it:
// "a.mkv" plus that suffix counts as media, "a.mkv.txt" does not. A name without a dot is not
// media.
int is_media_name(const char *name)
{
    static const char *const media[] = {".avi", ".asf", ".mpeg", ".mpga", ".mpg", ".mp4",
                                        ".m3u", ".mov", ".wmv",  ".rmvb", ".rm",  ".3gp",
                                        ".dat", ".flv", ".mkv",  ".qzmv", ".swf"};
    char stem[FILE_INFO_NAME_SIZE];
    uint32_t length = ov_strlen(name);
    uint32_t suffix = sizeof(FILE_INFO_TMP_SUFFIX) - 1;
    if (length >= suffix && ov_stricmp(name + length - suffix, FILE_INFO_TMP_SUFFIX) == 0)
        length -= suffix;
    memcpy(stem, name, length);
    stem[length] = '\0';
    const char *dot = strrchr(stem, '.');
    if (dot == nullptr)
        return 0;
    for (const char *ext : media)
        if (ov_stricmp(dot, ext) == 0)
            return 1;
    return 0;
}

// Hashes the bytes [pos, end) that the sorted buffers hold without a gap
// from pos on, here or, given a ticket, on the hash worker (the ticket
// becomes the last job's); the position reached.
uint64_t hash_buffers(LIST *buffers, SHA1_CTX *sha, uint64_t pos, uint64_t end,
                      uint64_t *ticket = nullptr)
{
    uint32_t unit = get_data_unit_size();
    for (LIST_ITERATOR it = list_begin(buffers); it != list_end(buffers) && pos < end;
         it = list_next(it)) {
        const RANGE_DATA_BUFFER *node = reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
        uint64_t node_start = static_cast<uint64_t>(node->index) * unit;
        uint64_t node_end = node_start + node->data_length;
        // The list is sorted, so a buffer that starts after pos means a gap, and no later buffer
        // can fill it. With a unit of 16384 and buffers over units 0-1, 1-2 and 5, pos goes from 0
        // to 32768 to 49152 and stops there.
        if (node_start > pos)
            break;
        if (node_end <= pos)
            continue;
        uint64_t to = node_end < end ? node_end : end;
        // Buffers may overlap: the part before pos was hashed already and is skipped, so no byte
        // goes into the digest twice.
        const uint8_t *data = reinterpret_cast<uint8_t *>(node->buffer) + (pos - node_start);
        uint32_t length = static_cast<uint32_t>(to - pos);
        if (ticket != nullptr)
            *ticket = fih_queue_update(sha, data, length);
        else
            sha1_update(sha, data, length);
        pos = to;
    }
    return pos;
}

FILE_INFO_RUNNING_HASH *running_hash_of(FILE_INFO *info, uint32_t block)
{
    // A freed slot keeps its old block number, so in_use has to be tested along with the block.
    for (FILE_INFO_RUNNING_HASH &slot : info->running)
        if (slot.in_use && slot.block == block)
            return &slot;
    return nullptr;
}

// A free slot, or else the one used longest ago.
FILE_INFO_RUNNING_HASH *reuse_running_hash(FILE_INFO *info)
{
    FILE_INFO_RUNNING_HASH *oldest = &info->running[0];
    for (FILE_INFO_RUNNING_HASH &slot : info->running) {
        if (!slot.in_use)
            return &slot;
        // Compares ages rather than the stamps themselves: with the clock at 10, a slot last used
        // at 4 has age 6 and gives way before one used at 9, with age 1.
        if (info->running_clock - slot.last_use > info->running_clock - oldest->last_use)
            oldest = &slot;
    }
    return oldest;
}

// Takes the block's bytes that the receiver holds in order after what its
// running hash has taken; a block whose start is held gets a running hash.
void advance_running_hash(FILE_INFO *info, uint32_t block)
{
    if (file_info_block_is_checked(info, block))
        return;
    uint64_t start = 0;
    uint64_t end = block_bytes(info, block, &start) + start;
    FILE_INFO_RUNNING_HASH *slot = running_hash_of(info, block);
    if (slot == nullptr) {
        uint32_t unit = get_data_unit_size();
        // SHA-1 takes its bytes in order, so a running hash can begin only once the block's first
        // unit is in the receiver's cache. Until then the block is left alone and tried again on a
        // later arrival.
        RANGE first = {static_cast<uint32_t>(start / unit), 1};
        if (!range_list_is_include(&info->receiver.cached, &first))
            return;
        slot = reuse_running_hash(info);
        fih_wait(slot->ticket); // a slot forgotten or reused may still be hashing
        slot->in_use = 1;
        slot->block = block;
        slot->hashed = 0;
        sha1_initialize(&slot->sha);
    }
    // Stamped on each visit, even one that adds no bytes, so that a block still receiving data is
    // not the first to lose its slot.
    slot->last_use = ++info->running_clock;
    uint64_t pos = start + slot->hashed;
    if (pos >= end)
        return;
    uint32_t unit = get_data_unit_size();
    RANGE rest = {static_cast<uint32_t>(pos / unit),
                  static_cast<uint32_t>((end - pos + unit - 1) / unit)};
    LIST buffers;
    list_init(&buffers);
    // hashed counts the bytes handed to the worker, not those it has finished; slot->ticket tells
    // when it has caught up. If the buffers cannot be fetched, hashed stays as it was and the next
    // arrival goes on from there.
    if (data_receiver_get_releate_data_buffer(&info->receiver, &rest, &buffers) == 0)
        slot->hashed = hash_buffers(&buffers, &slot->sha, pos, end, &slot->ticket) - start;
    list_clear(&buffers);
}

// The block's running hash when it has taken all of the block, else null.
FILE_INFO_RUNNING_HASH *whole_running_hash(FILE_INFO *info, uint32_t block)
{
    // A whole hash here means that all bytes were queued. The worker may still be on the last of
    // them, so callers compare or wait for the ticket before they use the context.
    FILE_INFO_RUNNING_HASH *slot = running_hash_of(info, block);
    uint64_t start = 0;
    return slot != nullptr && slot->hashed == block_bytes(info, block, &start) ? slot : nullptr;
}

// Whether the block's digest, only to be recorded (no hub hash to compare
// with), waits for the last pieces the hash worker still has of it: then it
// is finished later (file_info_finish_hashed_blocks) rather than waited for,
// which would stop the engine thread while the worker catches up.
bool digest_pending(FILE_INFO *info, uint32_t block)
{
    FILE_INFO_RUNNING_HASH *slot = whole_running_hash(info, block);
    return !info->hub_hashes_valid && slot != nullptr && fih_last_done() < slot->ticket;
}

// The digest of a block whose running hash took all of it; the slot is freed.
bool take_running_digest(FILE_INFO *info, uint32_t block, uint8_t *digest)
{
    FILE_INFO_RUNNING_HASH *slot = whole_running_hash(info, block);
    if (slot == nullptr)
        return false;
    // The worker writes to slot->sha until this ticket is done; finishing the context earlier
    // would give a digest of only part of the block.
    fih_wait(slot->ticket);
    sha1_finish(&slot->sha, digest);
    slot->in_use = 0;
    return true;
}

// Takes over what the block's running hash took, when that ends on a unit
// (a gap stopped it: its later bytes reached the file before the gap was
// filled), so that only the rest is read back; else starts afresh. The
// bytes from the block's start that are hashed already.
uint64_t resume_running_hash(FILE_INFO *info, uint32_t block)
{
    FILE_INFO_RUNNING_HASH *slot = running_hash_of(info, block);
    if (slot == nullptr || slot->hashed % get_data_unit_size() != 0) {
        sha1_initialize(&info->sha);
        return 0;
    }
    // The context may be copied only after the worker is done with it. From here info->sha carries
    // the hash on, and the slot is free for another block.
    fih_wait(slot->ticket);
    info->sha = slot->sha;
    slot->in_use = 0;
    return slot->hashed;
}

// Starts hashing the block from the data file.
int read_back_block(FILE_INFO *info, uint32_t block)
{
    // Without a buffer the block goes back into the queue, the owner is told, and 0 is returned: a
    // later start_check_blocks tries it again.
    if (prepare_read_buffer(info) != 0) {
        add_check_block(info, block);
        info->callbacks.file_event(info->owner, info, FILE_INFO_EVENT_NO_READ_MEMORY);
        return 0;
    }
    uint64_t start = 0;
    uint64_t length = block_bytes(info, block, &start);
    uint64_t hashed = resume_running_hash(info, block);
    // Skips what the running hash covered: with 65536 bytes of a 262144-byte block hashed, the
    // read starts 65536 bytes into the block and 196608 bytes are left. start_check_blocks tries
    // take_running_digest first, so a block hashed to its end does not get here.
    start += hashed;
    length -= hashed;
    RANGE_DATA_BUFFER *node = info->read_buffer;
    uint32_t unit = get_data_unit_size();
    // Must be set before the read is issued: read_back_done takes FILE_INFO_NO_BLOCK to mean that
    // the block was abandoned and throws the data away.
    info->block_in_check = block;
    info->bytes_left = static_cast<uint32_t>(length);
    node->index = static_cast<uint32_t>(start / unit);
    node->data_length =
        node->buffer_length < length ? node->buffer_length : static_cast<uint32_t>(length);
    node->count = (node->data_length + unit - 1) / unit;
    int ret = issue_read(info);
    if (ret != 0) {
        info->block_in_check = FILE_INFO_NO_BLOCK;
        info->callbacks.file_event(info->owner, info, ret);
    }
    return ret;
}
} // namespace

// Does nothing while a read is in flight, as that read still fills the buffer. When it ends
// cancelled, or abandoned while info->closing is set, read_back_done calls this again.
void file_info_release_read_buffer(FILE_INFO *info)
{
    if (info->read_buffer == nullptr || info->read_in_flight)
        return;
    drop_buffer_from_range_buffer(info->read_buffer);
    free_range_data_buffer(info->read_buffer);
    info->read_buffer = nullptr;
}

// Doubles the size from the minimum until 512 blocks cover the file or the maximum is reached;
// past the maximum the number of blocks grows instead. If the minimum were 256 KiB, a file of 300
// MiB would go through 512 KiB (512 blocks cover 256 MiB) to 1 MiB, the maximum allowing. An empty
// file gets the minimum.
uint32_t compute_block_size(uint64_t file_size)
{
    uint64_t size = FILE_INFO_MIN_BLOCK_SIZE;
    while (size * 512 < file_size && size < FILE_INFO_MAX_BLOCK_SIZE)
        size *= 2;
    return static_cast<uint32_t>(size);
}

// Turns a block into its range of units, cut at the end of the file. With 16 units per block and a
// file of 37 units, block 2 gives index 32 and num 5, and block 3, past the end, gives num 0. The
// result is 0 in each case, so a caller has to look at num.
int to_range(const FILE_INFO *info, uint32_t block, RANGE *out)
{
    uint64_t units = compute_unit_num(info->file_size);
    uint64_t index = static_cast<uint64_t>(block) * info->units_per_block;
    uint64_t num = info->units_per_block;
    if (index >= units)
        num = 0;
    else if (index + num > units)
        num = units - index;
    out->index = static_cast<uint32_t>(index);
    out->num = static_cast<uint32_t>(num);
    return 0;
}

namespace
{

// The content id of a file of size whose parts read() hashes: three parts of
// 20 KiB (start, a third in, end), or the whole of a small file.
template <typename READ> int cid_of(uint64_t size, uint8_t *cid, READ read)
{
    SHA1_CTX sha;
    sha1_initialize(&sha);
    int ret = 0;
    if (size > CID_WHOLE_FILE_LIMIT) {
        // A file of 100000 bytes is hashed at offsets 0, 33333 and 79520, 20480 bytes each, in
        // that order. After a failed part the others are skipped and cid is left unwritten.
        const uint64_t offsets[] = {0, size / 3, size - CID_PART_SIZE};
        for (uint64_t offset : offsets)
            if (ret == 0)
                ret = read(offset, static_cast<uint32_t>(CID_PART_SIZE), &sha);
    } else {
        ret = read(0, static_cast<uint32_t>(size), &sha);
    }
    if (ret == 0)
        sha1_finish(&sha, cid);
    return ret;
}

} // namespace

int get_file_3_part_cid(FILE_INFO *info, uint8_t *cid)
{
    // An empty file is refused just like one that is not open: neither has content to identify.
    if (info->tmp_file == nullptr || info->file_size == 0)
        return FILE_INFO_ERR_FILE_NOT_CREATED;
    return cid_of(info->file_size, cid, [info](uint64_t offset, uint32_t length, SHA1_CTX *sha) {
        return read_part(info, offset, length, sha);
    });
}

// Computes the same cid as get_file_3_part_cid, but straight from a path, without a FILE_INFO. The
// caller supplies the size, which fixes the offsets; a file shorter than that fails with
// FILE_INFO_ERR_CID_READ.
int file_info_path_cid(const char *path, uint64_t size, uint8_t *cid)
{
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return FILE_INFO_ERR_CID_READ;
    ret = cid_of(size, cid, [fd](uint64_t offset, uint32_t length, SHA1_CTX *sha) {
        void *memory = nullptr;
        // At least one byte is asked for, so that a size of 0 does not depend on how an empty
        // allocation is answered. The casts of the error codes to int give all returns of the
        // lambda one type, which its deduced return type needs.
        if (ov_malloc(length ? length : 1, &memory) != 0 || memory == nullptr)
            return static_cast<int>(FILE_INFO_ERR_CID_NO_MEMORY);
        char *at = static_cast<char *>(memory);
        uint32_t done = 0;
        int read = 0;
        // A read may return fewer bytes than asked, so it is repeated from where it stopped until
        // the part is full, an error comes or no bytes arrive.
        while (read == 0 && done < length) {
            uint32_t n = 0;
            read = ov_pread(fd, at + done, length - done, offset + done, &n);
            if (n == 0)
                break; // the file ends early
            done += n;
        }
        if (read == 0 && done == length)
            sha1_update(sha, static_cast<uint8_t *>(memory), length);
        ov_free(memory);
        return read == 0 && done == length ? 0 : static_cast<int>(FILE_INFO_ERR_CID_READ);
    });
    ov_close_ex(fd);
    return ret;
}

int file_info_is_all_checked(const FILE_INFO *info)
{
    if (info->file_size == 0 || info->block_count == 0 || info->checked_bitmap == nullptr)
        return 0;
    uint32_t full = info->block_count / 8;
    for (uint32_t i = 0; i < full; ++i)
        if (info->checked_bitmap[i] != 0xFF)
            return 0;
    // The bits of the last, partly used byte: with 19 blocks, two bytes must be 0xFF and the third
    // 0x07. That byte is compared as a whole, so bits past the last block must stay zero.
    uint32_t rest = info->block_count % 8;
    return rest == 0 || info->checked_bitmap[full] == static_cast<uint8_t>((1u << rest) - 1);
}

// A missing bitmap or a block number out of range counts as not checked.
int file_info_block_is_checked(const FILE_INFO *info, uint32_t block)
{
    return info->checked_bitmap != nullptr && block < info->block_count &&
           (info->checked_bitmap[block / 8] >> (block % 8)) & 1;
}

int get_file_gcid(FILE_INFO *info, uint8_t *gcid)
{
    // Until all blocks are checked, info->hashes may have entries that were never filled in, and a
    // gcid over them would mean nothing.
    if (!file_info_is_all_checked(info) || info->hashes == nullptr)
        return FILE_INFO_ERR_BLOCK_MISSING;
    SHA1_CTX sha;
    sha1_initialize(&sha);
    uint64_t length = static_cast<uint64_t>(info->block_count) * HASH_SIZE;
    for (uint64_t done = 0; done < length;) {
        // Fed in steps of at most 1 GiB, because the length passed to sha1_update is 32 bits while
        // the hash table's size is computed in 64.
        uint32_t step =
            length - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length - done);
        sha1_update(&sha, info->hashes + done, step);
        done += step;
    }
    sha1_finish(&sha, gcid);
    return 0;
}

// Gives 1 only when a cid is known, the file's own could be computed and both agree. A 0 may
// therefore also mean that the file could not be read, not just that its content differs.
int file_info_check_cid(FILE_INFO *info)
{
    uint8_t cid[HASH_SIZE];
    return info->cid_valid && get_file_3_part_cid(info, cid) == 0 &&
           memcmp(cid, info->cid, HASH_SIZE) == 0;
}

// Also gives 0 while blocks are still unchecked, since get_file_gcid fails then.
int file_info_check_gcid(FILE_INFO *info)
{
    uint8_t gcid[HASH_SIZE];
    return info->gcid_valid && get_file_gcid(info, gcid) == 0 &&
           memcmp(gcid, info->gcid, HASH_SIZE) == 0;
}

// Keeps the queue in ascending order without duplicates: adding 7 to 2, 5, 9 puts it before 9, and
// adding 5 again changes nothing and returns 0.
int add_check_block(FILE_INFO *info, uint32_t block)
{
    LIST_ITERATOR it = list_begin(&info->check_queue);
    while (it != list_end(&info->check_queue) && it->data < block)
        it = list_next(it);
    if (it != list_end(&info->check_queue) && it->data == block)
        return 0;
    return list_insert(&info->check_queue, block, it);
}

// Rebuilds the queue from the written ranges: each unchecked block that is wholly in the file is
// added. This is how blocks get back in after a failed read or after file_info_delete_range
// emptied the queue. When there is nothing to check and all data is received, it reports
// FILE_INFO_EVENT_DONE.
int file_info_has_block_need_check(FILE_INFO *info)
{
    if (info->no_disk)
        return 0;
    uint32_t queued = 0;
    for (uint32_t block = 0; block < info->block_count; ++block) {
        RANGE range;
        to_range(info, block, &range);
        if (!file_info_block_is_checked(info, block) &&
            range_list_is_include(&info->written, &range) && add_check_block(info, block) == 0)
            ++queued;
    }
    if (info->calc_bcid && queued)
        return 1;
    if (file_info_ia_all_received(info))
        info->callbacks.file_event(info->owner, info, FILE_INFO_EVENT_DONE);
    return 0;
}

// Works through the queue until a block needs the disk. Blocks with a complete running hash are
// settled within the loop; the first one without is read back, and read_back_done calls this again
// when that block is finished. So at most one block is read back at a time.
int start_check_blocks(FILE_INFO *info)
{
    for (;;) {
        if (info->no_disk || !info->calc_bcid || !fm_file_is_created(info->tmp_file))
            return 0;
        if (info->block_in_check != FILE_INFO_NO_BLOCK || info->read_in_flight)
            return 0;
        if (list_size(&info->check_queue) == 0 && !file_info_has_block_need_check(info))
            return 0;
        uintptr_t block = 0;
        list_pop(&info->check_queue, &block);
        if (file_info_block_is_checked(info, static_cast<uint32_t>(block)))
            continue; // finished when its hash did
        // Once the whole file is received, no further arrival would come to finish the block, so
        // it is not put back; take_running_digest below then waits for the worker.
        if (digest_pending(info, static_cast<uint32_t>(block)) &&
            !file_info_whole_file_received(info))
            return add_check_block(info, static_cast<uint32_t>(block)); // the next arrival ends it
        uint8_t digest[HASH_SIZE];
        if (take_running_digest(info, static_cast<uint32_t>(block), digest)) {
            // Hashed as its data arrived: nothing to read back.
            block_digest_done(info, static_cast<uint32_t>(block), digest);
            continue;
        }
        return read_back_block(info, static_cast<uint32_t>(block));
    }
}

// Checks a block from memory alone: by its running hash if that took all of it, else over the
// receiver's buffers together with those in extra. It does not read the file; a gap gives
// FILE_INFO_ERR_BLOCK_MISSING and records nothing.
int check_block(FILE_INFO *info, uint32_t block, LIST *extra)
{
    if (block >= info->block_count || info->hashes == nullptr)
        return FILE_INFO_ERR_BLOCK_NUMBER;
    // Waiting here would also leave the worker idle until the next buffer
    // comes. A block with a hash to meet is settled now, so that a bad one is
    // dropped and fetched again at once.
    if (digest_pending(info, block))
        return FILE_INFO_ERR_BLOCK_HASHING;
    uint8_t digest[HASH_SIZE];
    if (take_running_digest(info, block, digest))
        return block_digest_done(info, block, digest);
    RANGE range;
    to_range(info, block, &range);
    LIST buffers;
    list_init(&buffers);
    int ret = data_receiver_get_releate_data_buffer(&info->receiver, &range, &buffers);
    // The splice works on a copy of the entries, so the caller's own list stays as it was.
    if (ret == 0 && extra != nullptr) {
        LIST copy;
        list_init(&copy);
        for (LIST_ITERATOR it = list_begin(extra); ret == 0 && it != list_end(extra);
             it = list_next(it))
            ret = list_push(&copy, it->data);
        if (ret == 0)
            ret = buffer_list_splice(&buffers, &copy);
        list_clear(&copy);
    }
    uint64_t start = 0;
    uint64_t end = block_bytes(info, block, &start);
    end += start;
    SHA1_CTX sha;
    sha1_initialize(&sha);
    uint64_t pos = ret == 0 ? hash_buffers(&buffers, &sha, start, end) : start;
    list_clear(&buffers);
    if (ret != 0)
        return ret;
    if (pos < end)
        return FILE_INFO_ERR_BLOCK_MISSING;
    sha1_finish(&sha, digest);
    return block_digest_done(info, block, digest);
}

// Advances the running hash of each block that the new range touches. With 16 units per block, a
// range at index 30 with num 4 covers units 30 to 33, so blocks 1 and 2 are advanced. An empty
// range is turned away first, as the last unit is found by subtracting 1.
void file_info_hash_arrival(FILE_INFO *info, const RANGE *range)
{
    if (info->no_disk || !info->calc_bcid || info->hashes == nullptr ||
        info->units_per_block == 0 || range->num == 0)
        return;
    uint32_t first = range->index / info->units_per_block;
    uint32_t last = static_cast<uint32_t>((static_cast<uint64_t>(range->index) + range->num - 1) /
                                          info->units_per_block);
    for (uint32_t block = first; block <= last && block < info->block_count; ++block)
        advance_running_hash(info, block);
}

void file_info_finish_hashed_blocks(FILE_INFO *info)
{
    uint64_t done = fih_last_done();
    for (FILE_INFO_RUNNING_HASH &slot : info->running) {
        // Takes only blocks that are queued in full and whose ticket is done, so the wait inside
        // take_running_digest has nothing left to wait for and the caller is not held up.
        if (!slot.in_use || slot.ticket > done || whole_running_hash(info, slot.block) != &slot)
            continue;
        uint32_t block = slot.block;
        uint8_t digest[HASH_SIZE];
        take_running_digest(info, block, digest);
        // A bad block's buffers are dropped so that its data is not used again. With bcid_enabled,
        // the failed check has also forgotten the other running hashes, and the rest of the loop
        // passes over their slots.
        if (block_digest_done(info, block, digest) == FILE_INFO_ERR_HASH_MISMATCH) {
            RANGE range;
            to_range(info, block, &range);
            data_receiver_del_buffer(&info->receiver, &range);
        }
    }
}

// Only in_use is cleared. The worker may still be writing to a context, so the ticket is kept, and
// advance_running_hash waits for it before it reuses the slot.
void file_info_forget_running_hashes(FILE_INFO *info)
{
    for (FILE_INFO_RUNNING_HASH &slot : info->running)
        slot.in_use = 0;
}

// Waits for the forgotten slots too, since their contexts may still be in the worker's hands.
void file_info_wait_running_hashes(FILE_INFO *info)
{
    for (FILE_INFO_RUNNING_HASH &slot : info->running)
        fih_wait(slot.ticket);
}

// Brings the range lists in line with a check's outcome, then tells the owner, so the callback
// sees them already updated. Does nothing unless bcid_enabled is set.
int file_info_notify_check(FILE_INFO *info, uint32_t block, int32_t passed)
{
    if (!info->bcid_enabled)
        return 0;
    RANGE range;
    to_range(info, block, &range);
    if (passed) {
        range_list_add_range(&info->checked, &range, nullptr, nullptr);
    } else {
        // A failed block leaves both the receiver's ranges and the written list, which makes it
        // missing again. The running hashes go as well, as they may cover bytes that are about to
        // be replaced.
        data_receiver_erase_range(&info->receiver, &range);
        range_list_delete_range(&info->written, &range, nullptr, nullptr);
        file_info_forget_running_hashes(info);
    }
    if (info->callbacks.block_checked != nullptr)
        info->callbacks.block_checked(info->owner, info, &range, passed);
    return 0;
}

int file_info_set_hub_return_info(FILE_INFO *info, uint64_t size, uint32_t block_size,
                                  uint32_t hub_value, const uint8_t *hashes, uint32_t count)
{
    // block_size must be a multiple of the unit, or units_per_block would be rounded down and
    // block ranges would drift away from the byte offsets.
    if (hashes == nullptr || count == 0 || block_size == 0 || block_size % get_data_unit_size())
        return OV_ERR_INVALID_ARGUMENT;
    uint64_t bytes = static_cast<uint64_t>(count) * HASH_SIZE;
    if (bytes > 0xFFFFFFFFu)
        return OV_ERR_INVALID_ARGUMENT;
    void *hash_memory = nullptr;
    void *bitmap_memory = nullptr;
    // Memory is replaced only when the number of blocks changes or a table is absent. Both new
    // tables are obtained before the old ones are freed, so a failure leaves the previous hashes
    // and bitmap in place.
    if (count != info->block_count || info->hashes == nullptr || info->checked_bitmap == nullptr) {
        if (ov_malloc(static_cast<uint32_t>(bytes), &hash_memory) != 0 ||
            ov_malloc((count + 7) / 8, &bitmap_memory) != 0) {
            ov_free(hash_memory);
            info->callbacks.file_event(info->owner, info, FILE_INFO_EVENT_NO_HASH_MEMORY);
            return OV_ERR_NO_MEMORY;
        }
        memset(bitmap_memory, 0, (count + 7) / 8);
        ov_free(info->hashes);
        ov_free(info->checked_bitmap);
        info->hashes = static_cast<uint8_t *>(hash_memory);
        info->checked_bitmap = static_cast<uint8_t *>(bitmap_memory);
    }
    info->file_size = size;
    info->block_size = block_size;
    info->units_per_block = block_size / get_data_unit_size();
    // Their byte counts and block numbers belong to the old block size.
    file_info_forget_running_hashes(info);
    info->hub_value = hub_value;
    info->block_count = count;
    memcpy(info->hashes, hashes, bytes);
    // Bits set without hub hashes only say that a digest was recorded, not that it matched, so
    // they are cleared and the blocks are checked against the hub's hashes. A bitmap marked by
    // bitmap_applied is kept, as are results already obtained against hub hashes.
    if (!info->hub_hashes_valid && !info->bitmap_applied)
        memset(info->checked_bitmap, 0, (count + 7) / 8);
    info->hub_hashes_valid = 1;
    return 0;
}

// Hashes and bitmap stay as they are; from now on block_digest_done stores digests instead of
// comparing them.
int file_info_invalid_bcid(FILE_INFO *info)
{
    info->hub_hashes_valid = 0;
    return 0;
}

int file_info_drop_hub_info(FILE_INFO *info)
{
    info->hub_hashes_valid = 0;
    info->cid_valid = 0;
    info->gcid_valid = 0;
    // Without this, file_info_reset_bcid_info would return early if it had run before, and the old
    // checked bits would remain.
    info->bcid_reset_done = 0;
    int ret = file_info_set_geometry(info, compute_block_size(info->file_size));
    return ret != 0 ? ret : file_info_reset_bcid_info(info);
}

int file_info_bcid_valid(const FILE_INFO *info)
{
    return info->hub_hashes_valid;
}

uint32_t file_info_get_bcid_num(const FILE_INFO *info)
{
    return info->block_count;
}

const uint8_t *file_info_get_bcid_buffer(const FILE_INFO *info)
{
    return info->hashes;
}

// Governs file_info_notify_check: while off, results change neither the range lists nor reach the
// owner's block_checked callback.
int file_info_set_bcid_enable(FILE_INFO *info, uint32_t enabled)
{
    info->bcid_enabled = enabled ? 1 : 0;
    return 0;
}

// Governs the hashing itself: while off, file_info_hash_arrival and start_check_blocks do nothing.
int file_info_set_is_calc_bcid(FILE_INFO *info, uint32_t enabled)
{
    info->calc_bcid = enabled ? 1 : 0;
    return 0;
}

// Takes effect once, until file_info_drop_hub_info clears bcid_reset_done. If a read is in flight,
// the final call starts nothing; read_back_done finds no block in check and resumes the queue
// then.
int file_info_reset_bcid_info(FILE_INFO *info)
{
    if (info->bcid_reset_done)
        return 0;
    info->bcid_reset_done = 1;
    list_clear(&info->check_queue);
    file_info_forget_running_hashes(info);
    if (info->checked_bitmap != nullptr)
        memset(info->checked_bitmap, 0, (info->block_count + 7) / 8);
    info->block_in_check = FILE_INFO_NO_BLOCK;
    return start_check_blocks(info);
}

int file_info_add_check_done_range(FILE_INFO *info, const RANGE *range)
{
    int ret = range_list_add_range(&info->checked, range, nullptr, nullptr);
    if (ret != 0 || info->units_per_block == 0 || info->checked_bitmap == nullptr)
        return ret;
    // The bits are worked out from the checked range that now overlaps the new one, not from the
    // new one alone, so a block completed by several smaller ranges is marked too.
    RANGE span = {};
    range_list_get_first_overlap_range(&span, &info->checked, range);
    uint64_t units = compute_unit_num(info->file_size);
    uint64_t span_end = static_cast<uint64_t>(span.index) + span.num;
    // Rounded up to the first block that starts inside the span. With 16 units per block and a
    // span of units 10 to 69, first is 1 and blocks 1 to 3 are marked; block 4 ends at 80 and
    // stops the loop, unless the file itself ends at unit 70. If no whole block fits,
    // sync_last_block keeps its former value.
    uint64_t first = (span.index + info->units_per_block - 1) / info->units_per_block;
    for (uint64_t block = first; block < info->block_count; ++block) {
        uint64_t block_end = (block + 1) * info->units_per_block;
        if ((block_end > units ? units : block_end) > span_end)
            break;
        set_bit(info, static_cast<uint32_t>(block));
        info->sync_last_block = block;
    }
    info->sync_first_block = first;
    return 0;
}

// Makes the range missing again in each record of it: checked, written, buffered, received and
// cached. A block loses its checked bit even if the range touches only part of it.
int file_info_delete_range(FILE_INFO *info, const RANGE *range)
{
    file_info_forget_running_hashes(info);
    range_list_delete_range(&info->checked, range, nullptr, nullptr);
    range_list_delete_range(&info->written, range, nullptr, nullptr);
    data_receiver_del_buffer(&info->receiver, range);
    range_list_delete_range(&info->receiver.received, range, nullptr, nullptr);
    range_list_delete_range(&info->receiver.cached, range, nullptr, nullptr);
    if (info->units_per_block != 0 && range->num != 0 && info->checked_bitmap != nullptr) {
        uint64_t first = range->index / info->units_per_block;
        uint64_t last =
            (static_cast<uint64_t>(range->index) + range->num - 1) / info->units_per_block;
        for (uint64_t block = first; block <= last && block < info->block_count; ++block)
            clear_bit(info, static_cast<uint32_t>(block));
        // A read for this block may still be in flight; read_back_done then sees
        // FILE_INFO_NO_BLOCK and discards the result.
        if (info->block_in_check != FILE_INFO_NO_BLOCK && info->block_in_check >= first &&
            info->block_in_check <= last)
            info->block_in_check = FILE_INFO_NO_BLOCK;
    }
    // The whole queue is emptied, not just the blocks touched; start_check_blocks refills it from
    // the written ranges.
    return list_clear(&info->check_queue);
}

// Lets ranges of media files pass without a matching hash, if the setting allows it. The name is
// judged once and the answer kept in media_state. The range is added in either case, and the
// result tells whether the total is still within three blocks: with 16 units per block, up to 48
// units.
int file_info_add_no_need_check_range(FILE_INFO *info, const RANGE *range)
{
    int32_t allowed = 0;
    settings_get_bool_item(FILE_INFO_MEDIA_NO_CHECK_KEY, &allowed);
    if (!allowed)
        return 0;
    if (info->media_state == FILE_INFO_MEDIA_UNDECIDED)
        info->media_state = is_media_name(info->file_name) ? FILE_INFO_MEDIA : FILE_INFO_NOT_MEDIA;
    if (info->media_state != FILE_INFO_MEDIA)
        return 0;
    range_list_add_range(&info->no_check, range, nullptr, nullptr);
    return range_list_get_total_num(&info->no_check) <= 3ull * info->units_per_block;
}
