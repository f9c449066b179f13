/*
 * Answers yes-or-no and sizing questions about an H.264 stream from its bytes and numbers alone;
 * nothing is kept between calls. The avcC version check comes first: the SPS parser, the
 * length-size reader and the path choice all go through it before they trust an offset in the
 * record. The length size read there is what the packet scan needs to step from one NAL unit to
 * the next. Unreadable input gives a plain answer (-1, 4 or 0) instead of an error.
 */
#include "i264_rules.h"

#include <strings.h>

namespace
{

constexpr size_t kAvccHeaderSize = 7;
constexpr uint8_t kNalTypeIdr = 5;
constexpr int kMaxHardwareRefs = 15;
constexpr int kNarrowInitialLimit = 50;
constexpr int kNarrowMaximumLimit = 100;
constexpr int kWideLimit = 220;
constexpr int kLimitStep = 10;
constexpr int64_t kCatchUpMarginUs = 20000;

// An exp-Golomb reader over an SPS with its emulation prevention bytes
// taken out. Reading past the end sets `bad`.
struct bit_reader {
    uint8_t bytes[256];
    size_t size = 0;
    size_t bit = 0;
    bool bad = false;

    unsigned u(int n)
    {
        // Reads bit by bit, highest bit first. After the end each further read gives 0 and leaves
        // `bad` set, so callers can parse on and test it once.
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            if (bit >= size * 8) {
                bad = true;
                return 0;
            }
            v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return v;
    }
    unsigned ue()
    {
        // Counts leading zeros, then reads as many bits again. 00101 has two zeros, so the result
        // is 3 + 01b = 4. The cap of 31 keeps the shift within 32 bits.
        int zeros = 0;
        while (!bad && u(1) == 0)
            if (++zeros > 31) {
                bad = true;
                return 0;
            }
        return ((1u << zeros) - 1) + u(zeros);
    }
    int se()
    {
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
        unsigned v = ue();
        return v & 1 ? int((v + 1) / 2) : -int(v / 2);
    }
};

// Profiles whose SPS carries chroma format, bit depths and scaling lists before the frame number
// field. A profile missing here would have those bits read as later fields.
bool high_profile(unsigned profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void skip_scaling_list(bit_reader *r, int size)
{
    // Only the bit position matters; the values are dropped. Once `next` is 0 the list takes no
    // more bits: from 8, a delta of -8 gives (8 - 8 + 256) % 256 = 0.
    int last = 8, next = 8;
    for (int j = 0; j < size && !r->bad; ++j) {
        if (next != 0)
            next = (last + r->se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

} // namespace

int i264_avcc_refs(const uint8_t *config, size_t length)
{
    if (!i264_config_is_avcc(config, length) || (config[5] & 0x1f) == 0 || length < 8)
        return -1;
    size_t sps_length = size_t(config[6]) << 8 | config[7];
    // At least the NAL header, profile, constraint and level bytes must be there. The length was
    // checked to be 8 or more, so the subtraction cannot wrap.
    if (sps_length < 4 || sps_length > length - 8)
        return -1;
    // The NAL header byte stays out; 00 00 03 loses its 03.
    bit_reader r;
    int zeros = 0;
    for (size_t i = 9; i < 8 + sps_length && r.size < sizeof(r.bytes); ++i) {
        if (zeros >= 2 && config[i] == 3) {
            zeros = 0;
            continue;
        }
        // The count starts over after a dropped 03, so 00 00 03 00 00 03 loses both.
        zeros = config[i] == 0 ? zeros + 1 : 0;
        r.bytes[r.size++] = config[i];
    }
    unsigned profile = r.u(8);
    r.u(16); // constraint flags, level
    r.ue();  // seq_parameter_set_id
    if (high_profile(profile)) {
        unsigned chroma = r.ue();
        if (chroma == 3)
            r.u(1);
        r.ue(); // luma bit depth
        r.ue(); // chroma bit depth
        r.u(1);
        if (r.u(1))
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.bad; ++i)
                if (r.u(1))
                    skip_scaling_list(&r, i < 6 ? 16 : 64);
    }
    r.ue(); // log2_max_frame_num_minus4
    unsigned poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.u(1);
        r.se();
        r.se();
        unsigned cycle = r.ue();
        // The count comes from the stream, so the loop is bounded by 256 and by the end of the
        // data.
        for (unsigned i = 0; i < cycle && i < 256 && !r.bad; ++i)
            r.se();
    }
    unsigned refs = r.ue();
    return r.bad || refs > 255 ? -1 : int(refs);
}

int i264_config_is_avcc(const uint8_t *config, size_t length)
{
    return config != nullptr && length >= kAvccHeaderSize && config[0] == 1 ? 1 : 0;
}

int i264_nal_length_size(const uint8_t *config, size_t length)
{
    if (!i264_config_is_avcc(config, length))
        return 4;
    int size = (config[4] & 0x03) + 1;
    // 3 is not a size the format allows.
    return size == 3 ? 4 : size;
}

int i264_packet_is_key(int demuxer_key, const uint8_t *data, size_t length, int nal_length_size)
{
    if (demuxer_key)
        return 1;
    if (data == nullptr || nal_length_size < 1 || nal_length_size > 4)
        return 0;
    const size_t field = static_cast<size_t>(nal_length_size);
    size_t at = 0;
    // `at` never passes `length`, so the difference cannot wrap. With 4-byte fields, a 2-byte
    // delimiter unit moves `at` to 6, and the next unit's first byte, at 10, is tested; 0x65 &
    // 0x1f is 5, an IDR.
    while (length - at > field) {
        size_t unit = 0;
        for (size_t i = 0; i < field; i++)
            unit = unit << 8 | data[at + i];
        at += field;
        if (unit == 0 || unit > length - at)
            return 0;
        if ((data[at] & 0x1f) == kNalTypeIdr)
            return 1;
        at += unit;
    }
    return 0;
}

int i264_use_hardware_path(const i264_media *media)
{
    if (media == nullptr)
        return 0;
    // Only the first three letters count, in either case; a null name does not rule the media out.
    if (media->format_name != nullptr && strncasecmp(media->format_name, "avi", 3) == 0)
        return 0;
    if (!media->is_h264 || media->refs < 0 || media->refs > kMaxHardwareRefs)
        return 0;
    return i264_config_is_avcc(media->config, media->config_length);
}

i264_section_limits i264_limits_for_width(int width, int device_width)
{
    // A video exactly as wide as the device counts as narrow.
    if (width > device_width)
        return {kWideLimit, kWideLimit};
    return {kNarrowInitialLimit, kNarrowMaximumLimit};
}

int i264_next_limit(int limit, int maximum)
{
    // Clamps the last step: 90 gives 100 and 100 stays. Wide video starts at its maximum, so 220
    // stays 220.
    return limit + kLimitStep < maximum ? limit + kLimitStep : maximum;
}

int i264_skip_rest_of_section(int has_audio, int audio_queues_empty, int64_t frame_time_us,
                              int64_t audio_clock_us)
{
    if (!has_audio || !audio_queues_empty)
        return 0;
    // A late frame gives a negative difference and also skips; exactly 20000 does not.
    return frame_time_us - audio_clock_us < kCatchUpMarginUs ? 1 : 0;
}
