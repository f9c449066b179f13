/*
 * Computes a reflected CRC-16 and two folding hashes over byte ranges. The CRC table is built at
 * compile time, so each byte costs one lookup. ov_get_crc16 seeds the register, runs ov_add_crc16
 * and inverts the result; data arriving in pieces takes the same steps, with the inversion only
 * after the last piece. Both hashes run through fold_hash.
 */
#include "ov_checksum.h"

#include <array>

#include "ov_errors.h"

static constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        // Eight shifts take entry 1 through 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624 and
        // 0x2312 to 0x1189.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : (crc >> 1);
        table[i] = crc;
    }
    return table;
}

static constexpr std::array<uint16_t, 256> g_crc16_table = make_crc16_table();

uint16_t ov_add_crc16(uint16_t crc, const char *bytes, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        crc = static_cast<uint16_t>(g_crc16_table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}

uint16_t ov_inv_crc16(uint16_t crc)
{
    return crc ^ 0xFFFF;
}

uint16_t ov_get_crc16(const char *bytes, int32_t length)
{
    if (length <= 0)
        return 0;
    return ov_inv_crc16(ov_add_crc16(0xFFFF, bytes, length));
}

// h = (h << 4) + byte; the top nibble, once set, is folded into bits 4 to 7
// and cleared. Byte is int8_t or uint8_t: the stored keys depend on which.
template <typename Byte> static uint32_t fold_hash(uint32_t h, const char *bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        // A first byte 0x80 from h = 0 gives 0x80 unsigned, but signed it gives 0xFFFFFF80, which
        // folds to 0x0FFFFF70.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<Byte>(bytes[i])));
        uint32_t top = h & 0xF0000000u;
        if (top) {
            h ^= top >> 24;
            // With the top nibble clear, the next shift by 4 loses no bits.
            h &= ~top;
        }
    }
    return h;
}

int ov_get_url_hash_value(const char *bytes, uint32_t length, uint32_t *hash)
{
    if (!bytes || length == 0)
        return OV_ERR_GENERIC;
    *hash = fold_hash<int8_t>(0, bytes, length) & 0x7FFFFFFFu;
    return 0;
}

uint64_t ov_generate_hash_from_size_crc_hashvalue(const char *bytes, uint32_t length)
{
    if (!bytes || length == 0)
        return 0;
    uint64_t high = fold_hash<uint8_t>(0xFFFFFFFFu, bytes, length);
    uint64_t crc = ov_get_crc16(bytes, static_cast<int32_t>(length));
    // The three fields do not overlap: for "123456789" the low 32 bits are 0x906E0009.
    return (high << 32) | (crc << 16) | (length & 0xFFFFu);
}
