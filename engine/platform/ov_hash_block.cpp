/*
 * Cuts a byte stream into 64-byte blocks for the caller's compression function and closes it with
 * padding. ov_hash_pad comes once, after the last ov_hash_absorb; neither hands back the fill
 * count, so the caller tracks it.
 */
#include "ov_hash_block.h"

#include <cstring>

#include "ov_byte_order.h"

void ov_hash_absorb(uint32_t *state, uint8_t *buffer, uint32_t used, const uint8_t *data,
                    uint32_t len, ov_hash_blocks_fn blocks)
{
    if (used) {
        uint32_t take = 64 - used;
        if (len < take) {
            memcpy(buffer + used, data, len);
            return;
        }
        memcpy(buffer + used, data, take);
        blocks(state, buffer, 1);
        data += take;
        len -= take;
    }
    if (len >= 64) {
        blocks(state, data, len / 64);
        // Rounds down to whole blocks: of 150 bytes, 128 are compressed and 22 stay.
        data += len & ~63u;
        len &= 63;
    }
    if (len)
        memcpy(buffer, data, len);
}

void ov_hash_pad(uint32_t *state, uint8_t *buffer, uint32_t used, uint64_t bit_count,
                 bool big_endian_length, ov_hash_blocks_fn blocks)
{
    buffer[used++] = 0x80;
    // The length needs the last 8 bytes. From 60 buffered bytes used becomes 61, so a second block
    // has to carry it.
    if (used > 56) {
        memset(buffer + used, 0, 64 - used);
        blocks(state, buffer, 1);
        used = 0;
    }
    memset(buffer + used, 0, 56 - used);
    uint32_t low = (uint32_t)bit_count, high = (uint32_t)(bit_count >> 32);
    if (big_endian_length) {
        ov_store_be32(buffer + 56, high);
        ov_store_be32(buffer + 60, low);
    } else {
        ov_store_le32(buffer + 56, low);
        ov_store_le32(buffer + 60, high);
    }
    blocks(state, buffer, 1);
}
