// What the sub-picture decoder's own files share.
#pragma once

#include "spudec.h"

// Big-endian 16-bit value.
inline uint32_t spu_be16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Makes a queued sub-picture the current picture: run-length decoding,
// palette, cropping. A picture whose planes cannot be allocated is left
// empty (height 0).
void spudec_decode_item(spu_decoder *spu, const spu_item *item);
