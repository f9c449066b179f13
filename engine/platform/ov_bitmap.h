// BITMAP: a bit array in two bit orders. The BitTorrent order puts bit 0 in
// the most significant bit of byte 0; the eMule order in the least significant
// one. Bits beyond the bit count are undefined.
#pragma once

#include <cstdint>

struct BITMAP {
    uint8_t *bits; // storage from the engine allocator
    uint32_t bit_count;
    uint32_t mem_size; // capacity in bytes, at least (bit_count + 7) / 8
};

int bitmap_init(BITMAP *bitmap);
int bitmap_init_with_bit_count(BITMAP *bitmap, uint32_t bits);
int bitmap_uninit(BITMAP *bitmap);
// Sets the bit count and clears every byte (old bits are lost); grows the
// storage when it is too small. On allocation failure the bitmap is left empty.
int bitmap_resize(BITMAP *bitmap, uint32_t bits);
// -1 unless length is exactly (bits + 7) / 8; copies the bytes in.
int bitmap_from_bits(BITMAP *bitmap, const uint8_t *bytes, uint32_t length, uint32_t bits);

// BitTorrent order. set: -1 without storage or for a bit past the count.
int bitmap_set(BITMAP *bitmap, uint32_t bit, bool on);
int bitmap_at(const BITMAP *bitmap, uint32_t bit);
// eMule order.
int bitmap_emule_set(BITMAP *bitmap, uint32_t bit, bool on);
int bitmap_emule_at(const BITMAP *bitmap, uint32_t bit);

uint32_t bitmap_bit_count(const BITMAP *bitmap);
uint8_t *bitmap_get_bits(const BITMAP *bitmap);
// 1 when every bit from first to last (inclusive, BitTorrent order) is set;
// 0 when a bound is past the count or first is above last.
int bitmap_range_is_all_set(const BITMAP *bitmap, uint32_t first, uint32_t last);

// The following give 1624 for bitmaps whose sizes do not fit the operation.
// out is set up afresh (pass an empty or uninitialised bitmap: storage it
// held is not freed; it may not be a or b) and receives the bytewise XOR of a
// and b with a's bit count.
int bitmap_xor(const BITMAP *a, const BITMAP *b, BITMAP *out);
// 1 when both have storage, equal bit counts and capacities, and their bytes
// agree from byte (skipped_bits + 7) / 8 to the end of the capacity.
int bitmap_is_equal(const BITMAP *a, const BITMAP *b, uint32_t skipped_bits);
// Copies the source's capacity bytes into a destination at least as large.
int bitmap_copy(const BITMAP *source, BITMAP *destination);
// Compares a's capacity bytes with b's as unsigned bytes: 1, -1 or 0.
int bitmap_compare(const BITMAP *a, const BITMAP *b, int32_t *result);
