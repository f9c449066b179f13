// Loads and stores of 16-, 32- and 64-bit words in a fixed byte order, for digests,
// ciphers and file formats whose bytes must not depend on the host's order. The compiler turns
// each into a single move (plus a byte swap where needed).
#pragma once

#include <cstdint>

static inline uint16_t ov_load_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline void ov_store_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline uint32_t ov_load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint32_t ov_load_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static inline void ov_store_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline void ov_store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline uint64_t ov_load_le64(const uint8_t *p)
{
    return (uint64_t)ov_load_le32(p) | ((uint64_t)ov_load_le32(p + 4) << 32);
}

static inline void ov_store_le64(uint8_t *p, uint64_t v)
{
    ov_store_le32(p, (uint32_t)v);
    ov_store_le32(p + 4, (uint32_t)(v >> 32));
}

static inline uint32_t ov_rotl32(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}
