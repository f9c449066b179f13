// CRC-16/X-25 and the two folding hashes used as keys of URLs and data.
#pragma once

#include <cstdint>

// CRC-16/X-25 (reflected polynomial 0x8408, initial 0xFFFF, final XOR
// 0xFFFF); 0 for a length of 0 or less. "123456789" gives 0x906E.
uint16_t ov_get_crc16(const char *bytes, int32_t length);
// Continues a running register without the final XOR; ov_inv_crc16 applies
// it. From 0xFFFF, add then invert equals ov_get_crc16.
uint16_t ov_add_crc16(uint16_t crc, const char *bytes, int32_t length);
uint16_t ov_inv_crc16(uint16_t crc);

// 31-bit folding hash over the bytes taken as signed values (a byte above
// 0x7F counts as negative, so the key differs from an unsigned fold); -1 for
// null bytes or a length of 0.
int ov_get_url_hash_value(const char *bytes, uint32_t length, uint32_t *hash);
// High 32 bits: the folding hash from 0xFFFFFFFF over unsigned bytes; bits 16
// to 31: the CRC-16; bits 0 to 15: the low 16 bits of the length. 0 for null
// bytes or a length of 0.
uint64_t ov_generate_hash_from_size_crc_hashvalue(const char *bytes, uint32_t length);
