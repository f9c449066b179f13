// Block buffering of the 64-byte-block digest of our own (MD4): it keeps its
// counter and state and hands its compression function here.
#pragma once

#include <cstddef>
#include <cstdint>

// Compresses `count` consecutive 64-byte blocks into the state.
typedef void (*ov_hash_blocks_fn)(uint32_t *state, const uint8_t *blocks, size_t count);

// Adds `len` bytes to a stream whose 64-byte buffer already holds `used` bytes
// (0 to 63): completes the buffered block, compresses whole blocks straight from
// the input, and keeps the rest in the buffer.
void ov_hash_absorb(uint32_t *state, uint8_t *buffer, uint32_t used, const uint8_t *data,
                    uint32_t len, ov_hash_blocks_fn blocks);

// Appends the Merkle-Damgard padding (0x80, zeros, the 64-bit message length
// in bits in the given byte order) to a stream of `used` buffered bytes.
void ov_hash_pad(uint32_t *state, uint8_t *buffer, uint32_t used, uint64_t bit_count,
                 bool big_endian_length, ov_hash_blocks_fn blocks);
