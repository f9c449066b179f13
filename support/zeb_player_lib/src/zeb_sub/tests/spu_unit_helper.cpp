/*
 * Builds test input for the sub-picture decoder: a bitmap becomes two run-length coded fields,
 * followed by a chain of control sequences that say how and when to show it. Offsets inside the
 * unit are big-endian 16-bit numbers counted from its first byte, so the pieces are laid down in
 * order and the total size is filled in last. Colour codes, palette and alpha values are packed
 * without masking and must fit their bits.
 */
#include "spu_unit_helper.h"

namespace
{

struct nibble_writer {
    std::vector<uint8_t> bytes;
    bool half = false;

    // The first nibble goes to the high half of a new byte; half is true while the low half is
    // still empty.
    void put(uint32_t nibble)
    {
        if (!half)
            bytes.push_back(static_cast<uint8_t>(nibble << 4));
        else
            bytes.back() |= static_cast<uint8_t>(nibble & 15);
        half = !half;
    }
    void put_code(uint32_t code, int nibbles)
    {
        for (int i = nibbles - 1; i >= 0; --i)
            put((code >> (4 * i)) & 15);
    }
};

void put_be16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

} // namespace

std::vector<uint8_t> spu_encode_field(const spu_bitmap &bitmap, int first_row)
{
    nibble_writer w;
    for (int y = first_row; y < bitmap.height; y += 2) {
        const uint8_t *row = &bitmap.codes[static_cast<size_t>(y) * bitmap.width];
        for (int x = 0; x < bitmap.width;) {
            int len = 1;
            while (x + len < bitmap.width && row[x + len] == row[x] && len < 255)
                ++len;
            uint32_t colour = row[x];
            // The length sits above two colour bits: 3 pixels of colour 2 give E, 5 of colour 1
            // give 15, 20 of colour 2 give 052. A row of 300 equal pixels is cut at 255, and the
            // remaining 45 take three nibbles.
            if (x + len == bitmap.width && len > 63)
                w.put_code(colour, 4); // length 0: to the end of the row
            else if (len < 4)
                w.put_code(static_cast<uint32_t>(len) << 2 | colour, 1);
            else if (len < 16)
                w.put_code(static_cast<uint32_t>(len) << 2 | colour, 2);
            else if (len < 64)
                w.put_code(static_cast<uint32_t>(len) << 2 | colour, 3);
            else
                w.put_code(static_cast<uint32_t>(len) << 2 | colour, 4);
            x += len;
        }
        // Each row starts on a byte boundary, so an odd nibble count is padded.
        if (w.half)
            w.put(0);
    }
    return w.bytes;
}

std::vector<uint8_t> spu_make_unit(const spu_bitmap &bitmap, int x, int y, const uint8_t palette[4],
                                   const uint8_t alpha[4], const std::vector<spu_sequence> &seqs)
{
    std::vector<uint8_t> top = spu_encode_field(bitmap, 0);
    std::vector<uint8_t> bottom = spu_encode_field(bitmap, 1);
    std::vector<uint8_t> unit(4);
    unit.insert(unit.end(), top.begin(), top.end());
    unit.insert(unit.end(), bottom.begin(), bottom.end());
    size_t control = unit.size();
    unit[2] = static_cast<uint8_t>(control >> 8);
    unit[3] = static_cast<uint8_t>(control);

    int x1 = x + bitmap.width - 1, y1 = y + bitmap.height; // rows count end - start
    // Coordinates are 12 bits each, a pair to three bytes: x 100 and x1 163 (0x064, 0x0A3) become
    // 06 40 A3.
    std::vector<uint8_t> setup = {
        0x03,
        static_cast<uint8_t>(palette[0] << 4 | palette[1]),
        static_cast<uint8_t>(palette[2] << 4 | palette[3]),
        0x04,
        static_cast<uint8_t>(alpha[0] << 4 | alpha[1]),
        static_cast<uint8_t>(alpha[2] << 4 | alpha[3]),
        0x05,
        static_cast<uint8_t>(x >> 4),
        static_cast<uint8_t>((x & 15) << 4 | x1 >> 8),
        static_cast<uint8_t>(x1),
        static_cast<uint8_t>(y >> 4),
        static_cast<uint8_t>((y & 15) << 4 | y1 >> 8),
        static_cast<uint8_t>(y1),
        0x06,
    };
    put_be16(setup, 4);
    put_be16(setup, static_cast<uint32_t>(4 + top.size()));

    size_t at = control;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < seqs.size(); ++i) {
        offsets.push_back(at);
        // Four bytes hold the delay and next offset, and one closes the commands. setup must be
        // complete by now, as its size shifts every later offset.
        at += 4 + seqs[i].commands.size() + 1 + (i == 0 ? setup.size() : 0);
    }
    for (size_t i = 0; i < seqs.size(); ++i) {
        put_be16(unit, seqs[i].delay);
        // The last sequence points to itself, which ends the chain.
        put_be16(unit, static_cast<uint32_t>(offsets[i + 1 < seqs.size() ? i + 1 : i]));
        if (i == 0)
            unit.insert(unit.end(), setup.begin(), setup.end());
        unit.insert(unit.end(), seqs[i].commands.begin(), seqs[i].commands.end());
        unit.push_back(0xFF);
    }
    unit[0] = static_cast<uint8_t>(unit.size() >> 8);
    unit[1] = static_cast<uint8_t>(unit.size());
    return unit;
}
