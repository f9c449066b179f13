// Builds DVD sub-picture units from a known bitmap, the way a DVD encoder
// does: each row run-length coded into its field, then control sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// A .sub program stream written the way DVD rippers write it: an MPEG-2
// pack header, then a private stream 1 packet with a time stamp.
struct sub_writer {
    std::string bytes;

    size_t pos() const { return bytes.size(); }

    void pack()
    {
        bytes += std::string("\0\0\1\xBA", 4);
        bytes += std::string("\x44\0\4\0\4\1\1\x89\xC3\xF8", 10);
    }
    void packet(uint8_t stream, uint32_t pts, const std::vector<uint8_t> &payload)
    {
        std::string pes;
        pes += '\x81';
        pes += '\x80';
        pes += '\x05';
        pes += static_cast<char>(0x21 | ((pts >> 29) & 6));
        pes += static_cast<char>(pts >> 22);
        pes += static_cast<char>(((pts >> 14) & 0xFE) | 1);
        pes += static_cast<char>(pts >> 7);
        pes += static_cast<char>(((pts << 1) & 0xFE) | 1);
        pes += static_cast<char>(0x20 + stream);
        pes.append(payload.begin(), payload.end());
        bytes += std::string("\0\0\1\xBD", 4);
        bytes += static_cast<char>(pes.size() >> 8);
        bytes += static_cast<char>(pes.size());
        bytes += pes;
    }
    // A whole subtitle at a new index position.
    size_t subtitle(uint8_t stream, uint32_t pts, const std::vector<uint8_t> &payload)
    {
        size_t at = pos();
        pack();
        packet(stream, pts, payload);
        return at;
    }
};
