/*
 * Keeps bit arrays in allocated storage and tests, sets, combines and compares them. A bitmap must
 * pass through one of the init functions before anything else, because resizing, loading and
 * freeing all read its current pointer or capacity. The accessors for both bit orders share one
 * pair of helpers and differ only in the mask they pass. Storage grows but does not shrink on a
 * resize, so two bitmaps with equal bit counts can differ in capacity, and several of the
 * two-bitmap operations refuse such a pair.
 */
#include "ov_bitmap.h"

#include <cstring>

#include "ov_errors.h"
#include "ov_mem.h"

static uint32_t bytes_for(uint32_t bits)
{
    // Widened to 64 bits so that adding 7 cannot wrap for counts close to 2^32. 9 bits need 2
    // bytes, 0 bits need none.
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) + 7) / 8);
}

int bitmap_init(BITMAP *bitmap)
{
    // Storage already held is forgotten here, not freed; bitmap_uninit is the call that releases
    // it.
    bitmap->bits = nullptr;
    bitmap->bit_count = 0;
    bitmap->mem_size = 0;
    return 0;
}

int bitmap_init_with_bit_count(BITMAP *bitmap, uint32_t bits)
{
    bitmap_init(bitmap);
    // With 0 bits nothing is allocated, so setting a bit fails and testing one gives 0.
    return bits ? bitmap_resize(bitmap, bits) : 0;
}

int bitmap_uninit(BITMAP *bitmap)
{
    ov_free(bitmap->bits);
    return bitmap_init(bitmap);
}

// Replaces the storage with a fresh block of size bytes; on failure the old
// storage stays.
static int replace_storage(BITMAP *bitmap, uint32_t size)
{
    void *mem = nullptr;
    int ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    ov_free(bitmap->bits);
    bitmap->bits = static_cast<uint8_t *>(mem);
    bitmap->mem_size = size;
    return 0;
}

int bitmap_resize(BITMAP *bitmap, uint32_t bits)
{
    uint32_t need = bytes_for(bits);
    if (bitmap->mem_size < need) {
        int ret = replace_storage(bitmap, need);
        if (ret != 0) {
            // Never leave a bit count or capacity that the storage cannot back.
            bitmap_uninit(bitmap);
            return ret;
        }
    }
    bitmap->bit_count = bits;
    // The whole capacity is cleared, not just the bytes in use, because comparing and copying run
    // over mem_size bytes. A bitmap without storage has a null pointer and is skipped.
    if (bitmap->mem_size)
        std::memset(bitmap->bits, 0, bitmap->mem_size);
    return 0;
}

int bitmap_from_bits(BITMAP *bitmap, const uint8_t *bytes, uint32_t length, uint32_t bits)
{
    if (length != bytes_for(bits))
        return OV_ERR_GENERIC;
    // A larger existing block is kept, and its bytes beyond length retain their old contents. If
    // the allocation fails, the bitmap stays as it was.
    if (bitmap->mem_size < length) {
        int ret = replace_storage(bitmap, length);
        if (ret != 0)
            return ret;
    }
    if (length)
        std::memcpy(bitmap->bits, bytes, length);
    bitmap->bit_count = bits;
    return 0;
}

static uint8_t bt_mask(uint32_t bit)
{
    // Bit 10 lies in byte 1 in both orders; here its mask is 0x20, in emule_mask it is 0x04.
    return static_cast<uint8_t>(0x80u >> (bit % 8));
}

static uint8_t emule_mask(uint32_t bit)
{
    return static_cast<uint8_t>(1u << (bit % 8));
}

static int set_with_mask(BITMAP *bitmap, uint32_t bit, bool on, uint8_t mask)
{
    if (!bitmap->bits || bit >= bitmap->bit_count)
        return OV_ERR_GENERIC;
    if (on)
        bitmap->bits[bit / 8] |= mask;
    else
        bitmap->bits[bit / 8] &= static_cast<uint8_t>(~mask);
    return 0;
}

static int test_with_mask(const BITMAP *bitmap, uint32_t bit, uint8_t mask)
{
    // A bit past the count reads as 0, which the caller cannot tell from a clear bit.
    if (!bitmap->bits || bit >= bitmap->bit_count)
        return 0;
    return (bitmap->bits[bit / 8] & mask) ? 1 : 0;
}

int bitmap_set(BITMAP *bitmap, uint32_t bit, bool on)
{
    return set_with_mask(bitmap, bit, on, bt_mask(bit));
}

int bitmap_at(const BITMAP *bitmap, uint32_t bit)
{
    return test_with_mask(bitmap, bit, bt_mask(bit));
}

int bitmap_emule_set(BITMAP *bitmap, uint32_t bit, bool on)
{
    return set_with_mask(bitmap, bit, on, emule_mask(bit));
}

int bitmap_emule_at(const BITMAP *bitmap, uint32_t bit)
{
    return test_with_mask(bitmap, bit, emule_mask(bit));
}

uint32_t bitmap_bit_count(const BITMAP *bitmap)
{
    return bitmap->bit_count;
}

uint8_t *bitmap_get_bits(const BITMAP *bitmap)
{
    return bitmap->bits;
}

int bitmap_range_is_all_set(const BITMAP *bitmap, uint32_t first, uint32_t last)
{
    if (!bitmap->bits || first >= bitmap->bit_count || last >= bitmap->bit_count || first > last)
        return 0;
    // Bits from position p to the end of its byte, and from the start of its
    // byte to position p.
    uint8_t head = static_cast<uint8_t>(0xFFu >> (first % 8));
    // For first = 3 and last = 5, head is 0x1F and tail is 0xFC; both lie in byte 0, and their
    // common part 0x1C covers exactly bits 3 to 5.
    uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - last % 8));
    uint32_t first_byte = first / 8;
    uint32_t last_byte = last / 8;
    if (first_byte == last_byte) {
        uint8_t mask = head & tail;
        return (bitmap->bits[first_byte] & mask) == mask;
    }
    if ((bitmap->bits[first_byte] & head) != head || (bitmap->bits[last_byte] & tail) != tail)
        return 0;
    // Bytes strictly between the two ends must be full; for neighbouring bytes the loop does not
    // run.
    for (uint32_t i = first_byte + 1; i < last_byte; ++i)
        if (bitmap->bits[i] != 0xFF)
            return 0;
    return 1;
}

int bitmap_xor(const BITMAP *a, const BITMAP *b, BITMAP *out)
{
    // out may not be an operand because setting it up resets its pointer and count before the
    // operands are read.
    if (a->bit_count != b->bit_count || a->mem_size != b->mem_size || !a->bits || !b->bits ||
        out == a || out == b)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = bitmap_init_with_bit_count(out, a->bit_count);
    if (ret != 0)
        return ret;
    uint32_t n = bytes_for(a->bit_count);
    for (uint32_t i = 0; i < n; ++i)
        out->bits[i] = a->bits[i] ^ b->bits[i];
    return 0;
}

int bitmap_is_equal(const BITMAP *a, const BITMAP *b, uint32_t skipped_bits)
{
    if (a->bit_count != b->bit_count || a->mem_size != b->mem_size || !a->bits || !b->bits)
        return 0;
    // Rounding up leaves a partly skipped byte out entirely: with 9 skipped bits the comparison
    // starts at byte 2.
    uint32_t from = bytes_for(skipped_bits);
    if (from >= a->mem_size)
        return 1;
    return std::memcmp(a->bits + from, b->bits + from, a->mem_size - from) == 0 ? 1 : 0;
}

int bitmap_copy(const BITMAP *source, BITMAP *destination)
{
    if (destination->bit_count < source->bit_count || destination->mem_size < source->mem_size ||
        !source->bits || !destination->bits)
        return OV_ERR_INVALID_ARGUMENT;
    // The destination keeps its own bit count, and any bytes it has beyond the source's capacity
    // are untouched.
    std::memcpy(destination->bits, source->bits, source->mem_size);
    return 0;
}

int bitmap_compare(const BITMAP *a, const BITMAP *b, int32_t *result)
{
    if (b->bit_count < a->bit_count || b->mem_size < a->mem_size || !a->bits || !b->bits ||
        a->mem_size == 0)
        return OV_ERR_INVALID_ARGUMENT;
    int cmp = std::memcmp(a->bits, b->bits, a->mem_size); // memcmp compares unsigned bytes
    *result = cmp > 0 ? 1 : (cmp < 0 ? -1 : 0);
    return 0;
}
