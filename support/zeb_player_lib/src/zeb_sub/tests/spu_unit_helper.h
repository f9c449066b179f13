// Builds DVD sub-picture units from a known bitmap, the way a DVD encoder
// does: each row run-length coded into its field, then control sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A bitmap of 2-bit colour codes (0 background .. 3 emphasis 2).
struct spu_bitmap {
    int width;
    int height;
    std::vector<uint8_t> codes; // width x height
};

struct spu_sequence {
    uint16_t delay;                // in units of 1024 ticks
    std::vector<uint8_t> commands; // without the closing 0xFF
};

// The run-length data of the rows of one field (even or odd rows).
std::vector<uint8_t> spu_encode_field(const spu_bitmap &bitmap, int first_row);

// A whole unit: the picture at (x, y) with the four palette indices and
// alpha values (one per slot, first command nibble first), then the given
// sequences. The first sequence gets the palette, alpha, area and field
// commands ahead of its own.
std::vector<uint8_t> spu_make_unit(const spu_bitmap &bitmap, int x, int y, const uint8_t palette[4],
                                   const uint8_t alpha[4], const std::vector<spu_sequence> &seqs);
