// Part arithmetic of eMule files and the test that a hash set belongs to a
// file. Parts (9,728,000 bytes) and the engine's 16,384-byte units do not
// line up: a part is 593.75 units, so neighbours share their edge units.
#include <cstring>

#include "emule_data_manager.h"

namespace
{

const uint64_t kUnit = 16384;

} // namespace

uint32_t emule_get_part_count(uint64_t file_size)
{
    // Rounds up: 9728000 bytes make one part, 9728001 make two, and an empty file has none.
    return static_cast<uint32_t>((file_size + EMULE_PART_SIZE - 1) / EMULE_PART_SIZE);
}

uint32_t emule_get_part_size(uint64_t file_size, uint32_t part)
{
    // Without this test, file_size - 1 would wrap for an empty file.
    if (file_size == 0)
        return 0xFFFFFFFFu;
    // Taken from the last byte, so an exact multiple ends in a full part: 19456000 bytes give last
    // part 1 of 9728000 bytes.
    uint64_t last = (file_size - 1) / EMULE_PART_SIZE;
    if (part < last)
        return EMULE_PART_SIZE;
    if (part == last)
        return static_cast<uint32_t>(file_size - last * EMULE_PART_SIZE);
    return 0xFFFFFFFFu;
}

int emule_part_index_to_range(uint64_t file_size, uint32_t part, RANGE *out)
{
    uint32_t size = emule_get_part_size(file_size, part);
    if (size == 0xFFFFFFFFu)
        return -1;
    uint64_t begin = static_cast<uint64_t>(part) * EMULE_PART_SIZE;
    // Start rounds down and end rounds up, so shared units belong to both parts. Part 1 of a
    // longer file runs from 593.75 to 1187.5 units, which gives {593, 595}.
    uint64_t first = begin / kUnit;
    uint64_t end = (begin + size + kUnit - 1) / kUnit;
    *out = RANGE{static_cast<uint32_t>(first), static_cast<uint32_t>(end - first)};
    return 0;
}

uint64_t emule_get_range_size(uint64_t file_size, const RANGE *range)
{
    if (file_size == 0 || range->num == 0)
        return 0;
    uint64_t last_unit = (file_size - 1) / kUnit;
    uint64_t range_last = static_cast<uint64_t>(range->index) + range->num - 1;
    if (range_last < last_unit)
        return range->num * kUnit;
    // The last unit may be short: in a file of 40000 bytes, {1, 2} holds 23616 bytes. A range
    // reaching past it yields 0.
    if (range_last == last_unit)
        return file_size - range->index * kUnit;
    return 0;
}

void emule_range_to_include_part_index(uint64_t file_size, uint64_t begin, uint64_t end,
                                       uint32_t *first, uint32_t *count)
{
    // Counts only parts lying wholly inside the bytes, except that the file's end completes a
    // short last part. With 10000000 bytes, 1 to the end gives first 1, count 1.
    uint64_t from = (begin + EMULE_PART_SIZE - 1) / EMULE_PART_SIZE;
    uint64_t to = end / EMULE_PART_SIZE + (end == file_size ? 1 : 0);
    // At an exact multiple of the part size the end adds no real part.
    uint64_t parts = emule_get_part_count(file_size);
    if (to > parts)
        to = parts;
    *first = static_cast<uint32_t>(from);
    *count = to > from ? static_cast<uint32_t>(to - from) : 0;
}

uint32_t emule_part_bitmap_bits(uint64_t file_size)
{
    // Differs from the part count only at exact multiples: 9728000 bytes give 2 here and 1 there.
    return static_cast<uint32_t>(file_size / EMULE_PART_SIZE + 1);
}

int emule_part_hash_fits(uint64_t file_size, const uint8_t *file_hash, const uint8_t *hashes,
                         uint32_t length)
{
    if (hashes == nullptr || length == 0 || length % EMULE_HASH_SIZE != 0)
        return 0;
    uint32_t count = length / EMULE_HASH_SIZE;
    if (count != emule_get_part_count(file_size) && count != emule_part_bitmap_bits(file_size))
        return 0;
    // A lone part hash is the file hash itself; with more parts, the file hash is the MD4 of the
    // hashes in a row.
    if (count == 1)
        return memcmp(hashes, file_hash, EMULE_HASH_SIZE) == 0;
    MD4_CTX md4;
    uint8_t digest[EMULE_HASH_SIZE];
    md4_initialize(&md4);
    md4_update(&md4, hashes, length);
    md4_finish(&md4, digest);
    return memcmp(digest, file_hash, EMULE_HASH_SIZE) == 0;
}
