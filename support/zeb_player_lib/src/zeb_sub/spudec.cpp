// Sub-picture decoder: creation from a palette or an index header, unit
// assembly into the time-ordered queue, the heartbeat that makes due
// pictures current, reset and release.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spudec_internal.h"

namespace
{

constexpr uint32_t kNoEnd = 0xFFFFFFFFu; // display started, no stop seen yet
constexpr size_t kHeaderLineMax = 1024;  // longer index lines hold nothing for the decoder

// DVD frames: anything within 720 x 576 is one of the two standards.
constexpr int kDvdWidth = 720;
constexpr int kDvdNtscHeight = 480;
constexpr int kDvdPalHeight = 576;

uint32_t clamp_byte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint32_t>(v);
}

// A 0xRRGGBB palette line colour as a word with the luma in bits 16-23.
uint32_t palette_rgb_to_word(uint32_t rgb)
{
    double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // The fraction is cut before scaling to 16-235. Pure red, 0xFF0000, gives 38.097, cut to 38,
    // then 38 * 219 / 255 + 16 = 48, so the word is 0x300000.
    uint32_t c = clamp_byte(static_cast<uint32_t>(0.1494 * r + 0.6061 * g + 0.2445 * b));
    return (c * 219 / 255 + 16) << 16;
}

// A custom colour: BT.601 studio-range luma in bits 16-23.
uint32_t custom_rgb_to_word(uint32_t rgb)
{
    double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // The extra 0.5 rounds to the nearest level: white gives 219 + 16.5 = 235.5, cut to 235.
    uint32_t y = static_cast<uint32_t>((0.299 * r + 0.587 * g + 0.114 * b) * 219 / 255 + 16.5);
    return (y & 0xFF) << 16;
}

// A line takes effect only when all its values parse; a palette line with 15 colours leaves the
// table and derive_palette as they were. Lines with other prefixes are ignored.
void parse_header_line(spu_decoder *spu, const char *line, int *width, int *height)
{
    unsigned int v[16];
    if (strncmp(line, "size: ", 6) == 0) {
        int w, h;
        if (sscanf(line + 6, "%dx%d", &w, &h) == 2) {
            *width = w;
            *height = h;
        }
    } else if (strncmp(line, "palette: ", 9) == 0) {
        if (sscanf(line + 9, "%x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x",
                   &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                   &v[11], &v[12], &v[13], &v[14], &v[15]) == 16) {
            for (int i = 0; i < 16; ++i)
                spu->colour_table[i] = palette_rgb_to_word(v[i]);
            spu->derive_palette = 0;
        }
    } else if (strncasecmp(line, "forced subs: on", 15) == 0) {
        spu->forced_only = 1;
    } else if (strncmp(line, "custom colors: ON, tridx: ", 26) == 0) {
        unsigned int tridx;
        if (sscanf(line + 26, "%x, colors: %x, %x, %x, %x", &tridx, &v[0], &v[1], &v[2], &v[3]) ==
            5) {
            for (int i = 0; i < 4; ++i) {
                spu->custom_colour[i] = custom_rgb_to_word(v[i]);
                // Each hex digit of tridx flags one colour, the leftmost first: 1000 makes colour
                // 0 transparent, 0011 colours 2 and 3.
                if (tridx & (1u << (12 - 4 * i)))
                    spu->custom_colour[i] |= SPU_CUSTOM_TRANSPARENT;
            }
            spu->use_custom = 1;
        }
    }
}

void parse_header(spu_decoder *spu, const char *header, size_t length, int *width, int *height)
{
    if (length == SPU_HEADER_PALETTE_BYTES) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(header);
        // Two 16-bit halves make one entry, the first on top: 0x0080 and 0x1234 give 0x00801234,
        // whose luma is 0x80. The frame size stays as the caller passed it.
        for (uint32_t i = 0; i < SPU_PALETTE_SIZE; ++i, p += 4)
            spu->colour_table[i] = spu_be16(p) << 16 | spu_be16(p + 2);
        spu->derive_palette = 0;
        return;
    }
    char line[kHeaderLineMax];
    size_t at = 0;
    while (at < length) {
        const char *start = header + at;
        const char *nl = static_cast<const char *>(memchr(start, '\n', length - at));
        // A last line without a newline runs to the end of the header; the step of n + 1 then goes
        // past length and ends the loop.
        size_t n = nl != nullptr ? static_cast<size_t>(nl - start) : length - at;
        at += n + 1;
        // A line of 1023 bytes is the longest that still leaves room for the terminator sscanf
        // needs.
        if (n >= sizeof(line) || n == 0 || start[0] == '#')
            continue;
        memcpy(line, start, n);
        line[n] = '\0';
        parse_header_line(spu, line, width, height);
    }
}

// Frees the bytes with the last reference. Null is accepted because a walk that queued nothing
// never made a unit.
void unit_release(spu_unit *unit)
{
    if (unit != nullptr && --unit->refs == 0)
        free(unit);
}

void item_free(spu_item *item)
{
    unit_release(item->unit_copy);
    free(item);
}

void queue_item(spu_decoder *spu, spu_item *item)
{
    // Appends without sorting. The heartbeat stops at the first entry not yet due, so units have
    // to arrive in time order for each picture to appear on time.
    if (spu->last_pending != nullptr)
        spu->last_pending->next = item;
    else
        spu->first_pending = item;
    spu->last_pending = item;
}

// The control chain runs from the offset in bytes 2-3 through strictly
// increasing offsets, each sequence inside the bytes, to a sequence that
// points to itself.
bool control_chain_valid(const uint8_t *b, uint32_t length)
{
    if (length < 4)
        return false;
    uint32_t prev = 3; // a sequence cannot start inside the unit header
    uint32_t off = spu_be16(b + 2);
    for (;;) {
        // Strictly rising offsets rule out loops, and the 4 bytes are the delay and next offset
        // that process_unit reads. With length 20, a chain 10, 16, 16 passes because 16 + 4 = 20.
        if (off <= prev || off + 4 > length)
            return false;
        uint32_t next = spu_be16(b + off + 2);
        if (next == off)
            return true;
        prev = off;
        off = next;
    }
}

// The state the control sequences of one unit build up.
struct unit_walk {
    // Stays set for the rest of the unit, so sequences after the start command queue a sub-picture
    // too, even without a start of their own.
    int started;
    uint32_t start;
    uint32_t end;
    uint32_t left, top, width, height, stride;
    uint32_t field_pos[2];
    spu_unit *unit; // made on the first queued sub-picture
};

uint32_t clip_time(int64_t t)
{
    // Keeps the low 32 bits, so a time wraps rather than sticking at the maximum: 0x100000005
    // becomes 5.
    return static_cast<uint32_t>(t);
}

// Runs one sequence's commands, bounded by the unit's bytes.
void run_commands(spu_decoder *spu, unit_walk *w, const uint8_t *b, uint32_t length, uint32_t p,
                  uint32_t seq_time)
{
    while (p < length) {
        uint8_t cmd = b[p++];
        switch (cmd) {
        case SPU_CMD_FORCED_START:
        case SPU_CMD_START:
            w->started = 1;
            w->start = seq_time;
            // A new start discards the end left by an earlier sequence; otherwise the new picture
            // would inherit it.
            w->end = kNoEnd;
            spu->current_forced = cmd == SPU_CMD_FORCED_START;
            break;
        case SPU_CMD_STOP:
            w->end = seq_time;
            break;
        case SPU_CMD_PALETTE:
        case SPU_CMD_ALPHA: {
            if (p + 2 > length)
                return;
            // Four nibbles, slot 0 first: bytes 0x32 0x10 give 3, 2, 1, 0.
            uint32_t v[4] = {static_cast<uint32_t>(b[p] >> 4), static_cast<uint32_t>(b[p] & 15),
                             static_cast<uint32_t>(b[p + 1] >> 4),
                             static_cast<uint32_t>(b[p + 1] & 15)};
            p += 2;
            for (int i = 0; i < 4; ++i) {
                if (cmd == SPU_CMD_PALETTE)
                    spu->slot_colour[i] = v[i];
                else if (!w->started || v[i] > spu->slot_alpha[i])
                    spu->slot_alpha[i] = v[i];
            }
            break;
        }
        case SPU_CMD_AREA: {
            if (p + 6 > length)
                return;
            const uint8_t *a = b + p;
            p += 6;
            // Each pair of 12-bit coordinates fills three bytes. 00 A2 CF gives x0 = 10 and x1 =
            // 719, so the width is 710 and the stride, rounded up to a multiple of 8, is 712.
            uint32_t x0 = a[0] << 4 | a[1] >> 4, x1 = (a[1] & 15) << 8 | a[2];
            uint32_t y0 = a[3] << 4 | a[4] >> 4, y1 = (a[4] & 15) << 8 | a[5];
            w->left = x0;
            w->top = y0;
            w->width = x1 + 1 > x0 ? x1 + 1 - x0 : 0;
            w->height = y1 > y0 ? y1 - y0 : 0;
            w->stride = (w->width + 7) & ~7u;
            break;
        }
        case SPU_CMD_FIELDS:
            if (p + 4 > length)
                return;
            // Byte offsets become nibble positions, the unit in which the run codes are read:
            // offset 4 is nibble 8.
            w->field_pos[0] = spu_be16(b + p) * 2;
            w->field_pos[1] = spu_be16(b + p + 2) * 2;
            p += 4;
            break;
        default:
            // SPU_CMD_END leaves here, and so does an unknown command, since without its operand
            // size the next command cannot be found.
            return;
        }
    }
}

void queue_sub_picture(spu_decoder *spu, unit_walk *w, const uint8_t *b, uint32_t length)
{
    // The bytes are copied because unit_buf is reused for the next unit while these sub-pictures
    // still wait in the queue.
    if (w->unit == nullptr) {
        w->unit = static_cast<spu_unit *>(malloc(sizeof(spu_unit) + length));
        if (w->unit == nullptr)
            return;
        w->unit->refs = 1; // the walk's own reference, dropped when it ends
        w->unit->length = length;
        memcpy(w->unit->bytes, b, length);
    }
    spu_item *item = static_cast<spu_item *>(calloc(1, sizeof(spu_item)));
    if (item == nullptr)
        return;
    ++w->unit->refs;
    item->unit_copy = w->unit;
    item->unit_length = length;
    // Stored by value: later sequences and units overwrite the decoder's slots before this item is
    // decoded.
    memcpy(item->slot_colour, spu->slot_colour, sizeof(item->slot_colour));
    memcpy(item->slot_alpha, spu->slot_alpha, sizeof(item->slot_alpha));
    item->control_offset = spu_be16(b + 2);
    item->field_pos[0] = w->field_pos[0];
    item->field_pos[1] = w->field_pos[1];
    item->left = w->left;
    item->top = w->top;
    item->width = w->width;
    item->height = w->height;
    item->stride = w->stride;
    item->show_from = w->start;
    item->show_until = w->end;
    queue_item(spu, item);
}

// Walks a complete unit's control sequences and queues its sub-pictures.
void process_unit(spu_decoder *spu, const uint8_t *b, uint32_t length, int64_t t)
{
    // The walk below has no bounds or loop checks of its own for the chain; it depends on this
    // test.
    if (!control_chain_valid(b, length))
        return;
    unit_walk w = {};
    uint32_t off = spu_be16(b + 2);
    for (;;) {
        int64_t delay = static_cast<int64_t>(spu_be16(b + off)) * SPU_CLOCK_PER_DELAY;
        int64_t seq_time = t + delay;
        // With a negative unit time, a sequence that falls before zero starts at 0 instead of
        // wrapping to a huge unsigned time.
        if (t < 0 && seq_time <= 0)
            seq_time = 0;
        uint32_t next = spu_be16(b + off + 2);
        run_commands(spu, &w, b, length, off + 4, clip_time(seq_time));
        if (w.started) {
            // Without a stop command the picture ends one tick before the next sequence. With t =
            // 0 and a next delay of 10 that is 10 * 1024 - 1 = 10239.
            if (w.end == kNoEnd && next != off) {
                int64_t end =
                    t + static_cast<int64_t>(spu_be16(b + next)) * SPU_CLOCK_PER_DELAY - 1;
                w.end = end > 0 ? clip_time(end) : 0;
            }
            // An end of 0 means the picture was over before the clock began. A start sequence
            // followed by a stop sequence queues two items with the same start; the heartbeat
            // keeps the second, which carries the real stop time.
            if (w.end != 0)
                queue_sub_picture(spu, &w, b, length);
        }
        if (next == off)
            break;
        off = next;
    }
    // Queued items hold their own references, so the bytes outlive the walk if something was
    // queued.
    unit_release(w.unit);
}

bool grow_unit_buffer(spu_decoder *spu, uint32_t size)
{
    if (spu->unit_capacity >= size)
        return true;
    // The pointer and capacity change only on success, so after a failed realloc the old buffer
    // remains valid and owned.
    uint8_t *grown = static_cast<uint8_t *>(realloc(spu->unit_buf, size));
    if (grown == nullptr)
        return false;
    spu->unit_buf = grown;
    spu->unit_capacity = size;
    return true;
}

} // namespace

spu_decoder *spudec_new_scaled(const uint32_t *palette, int frame_width, int frame_height,
                               const char *header, size_t header_length)
{
    spu_decoder *spu = static_cast<spu_decoder *>(calloc(1, sizeof(spu_decoder)));
    if (spu == nullptr)
        return nullptr;
    if (palette != nullptr)
        memcpy(spu->colour_table, palette, sizeof(spu->colour_table));
    else
        spu->derive_palette = 1;
    // Parsed after the palette argument, so a palette in the header wins, and a "size:" line
    // replaces the frame size passed in.
    if (header != nullptr && header_length > 0)
        parse_header(spu, header, header_length, &frame_width, &frame_height);
    // So 640 x 480 becomes 720 x 480, and 0 x 0, as spudec_new passes, becomes 720 x 576; 1920 x
    // 1080 is kept.
    if (frame_width <= kDvdWidth && frame_height <= kDvdPalHeight) {
        bool ntsc = frame_height == 240 || frame_height == kDvdNtscHeight;
        frame_width = kDvdWidth;
        frame_height = ntsc ? kDvdNtscHeight : kDvdPalHeight;
    }
    spu->frame_width = static_cast<uint32_t>(frame_width);
    spu->frame_height = static_cast<uint32_t>(frame_height);
    spu->base_scale_x = spu->base_scale_y = 256;
    return spu;
}

spu_decoder *spudec_new(const uint32_t *palette)
{
    return spudec_new_scaled(palette, 0, 0, nullptr, 0);
}

void spudec_assemble(spu_decoder *spu, const uint8_t *data, size_t length, int64_t time)
{
    // The first fragment must contain the two size bytes. This also swallows a unit's last byte
    // arriving alone, as the unit was already processed one byte short.
    if (spu == nullptr || data == nullptr || length < 2)
        return;
    // Every fragment overwrites the time, so a unit carries the time of its last fragment.
    spu->unit_time = time;
    if (spu->unit_filled == 0) {
        uint32_t size = spu_be16(data);
        if (!grow_unit_buffer(spu, size) || length > size)
            return;
        memcpy(spu->unit_buf, data, length);
        spu->unit_size = size;
        spu->unit_filled = static_cast<uint32_t>(length);
    } else {
        // The subtraction cannot wrap, because a unit kept waiting is always filled below its
        // size. An overrun drops the unit, and the next fragment is read as the start of a new
        // one.
        if (length > spu->unit_size - spu->unit_filled) {
            spu->unit_filled = 0;
            return;
        }
        memcpy(spu->unit_buf + spu->unit_filled, data, length);
        spu->unit_filled += static_cast<uint32_t>(length);
    }
    // Some muxers leave out a unit's last byte: one short counts as whole.
    if (spu->unit_filled + 1 >= spu->unit_size) {
        // Passes the filled count, not the announced size, so a left-out last byte is never read.
        process_unit(spu, spu->unit_buf, spu->unit_filled, spu->unit_time);
        spu->unit_filled = 0;
    }
}

void spudec_heartbeat(spu_decoder *spu, uint32_t time)
{
    if (spu == nullptr)
        return;
    spu->now_time = time;
    // Of several due pictures only the last stays current: decode just that.
    spu_item *due = nullptr;
    while (spu->first_pending != nullptr && spu->first_pending->show_from <= time) {
        spu_item *item = spu->first_pending;
        spu->first_pending = item->next;
        // Otherwise queue_item would link the next item to one that has been freed.
        if (spu->first_pending == nullptr)
            spu->last_pending = nullptr;
        if (due != nullptr)
            item_free(due);
        due = item;
    }
    // With nothing new due, the current picture stays, and spudec_visible judges it by the updated
    // time.
    if (due == nullptr)
        return;
    spu->show_from = due->show_from;
    spu->show_until = due->show_until;
    spudec_decode_item(spu, due);
    item_free(due);
    // Set even if decoding left a height of 0, in which case spudec_visible hides the picture.
    spu->changed = 1;
}

int spudec_visible(spu_decoder *spu)
{
    // The end is exclusive: from 100 until 200 the picture shows at 100 to 199.
    return spu != nullptr && spu->now_time >= spu->show_from && spu->now_time < spu->show_until &&
           spu->height > 0;
}

int spudec_changed(spu_decoder *spu)
{
    return spu != nullptr && (spu->changed || spu->now_time > spu->show_until);
}

// Palette, frame size, slots and allocated buffers survive, so the decoder can take new units
// straight away.
void spudec_reset(spu_decoder *spu)
{
    if (spu == nullptr)
        return;
    while (spu->first_pending != nullptr) {
        spu_item *next = spu->first_pending->next;
        item_free(spu->first_pending);
        spu->first_pending = next;
    }
    spu->last_pending = nullptr;
    spu->unit_filled = 0;
    spu->unit_size = 0;
    spu->now_time = 0;
    // With both the time and the end at 0, the current picture no longer counts as visible.
    spu->show_until = 0;
}

void spudec_free(spu_decoder *spu)
{
    if (spu == nullptr)
        return;
    // Releases the queued items and their shared units, which nothing else refers to once the
    // decoder is gone.
    spudec_reset(spu);
    free(spu->unit_buf);
    free(spu->grey_plane);
    free(spu->alpha_plane);
    free(spu->index_plane);
    free(spu->scaled_grey);
    free(spu->scaled_alpha);
    free(spu);
}
