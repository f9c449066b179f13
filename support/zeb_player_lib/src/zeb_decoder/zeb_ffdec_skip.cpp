// Skip levels: on large pictures and slow devices some codecs skip the loop
// filter and non-reference or non-key frames, trading quality for speed.
#include "zeb_ffdec.h"

namespace
{

constexpr int kClasses = 7;

// One codec's row: both arrays are indexed by size class, 0 for the smallest class. The values lie
// on FFmpeg's AVDiscard scale, where 0 is the default, 8 drops non-reference, 16 bidirectional and
// 32 non-key frames, and 48 drops everything.
struct codec_levels {
    AVCodecID codec;
    int loop_filter[kClasses];
    int frame_skip[kClasses];
};

// Smallest area in pixels of each class. The values must ascend, because the lookup stops at the
// first one the picture does not reach.
constexpr int kThresholds[kClasses] = {168000, 307200, 374400, 480000, 921600, 1296000, 2073600};
// Differs from kThresholds in the first and third classes: a 400x450 picture (180000 pixels) is in
// the first class there but below every class here.
constexpr int kDualThresholds[kClasses] = {216000, 307200,  403200, 480000,
                                           921600, 1296000, 2073600};

// Screens narrower than 640 pixels on devices without exactly two processors.
constexpr codec_levels kDefault[] = {
    {AV_CODEC_ID_RV30, {48, 48, 48, 48, 48, 48, 48}, {0, 8, 8, 8, 8, 32, 32}},
    {AV_CODEC_ID_RV40, {48, 48, 48, 48, 48, 48, 48}, {8, 8, 8, 16, 16, 32, 32}},
    {AV_CODEC_ID_WMV1, {0, 16, 48, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_WMV2, {0, 16, 48, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_WMV3, {0, 16, 48, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_VC1, {0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_MPEG4, {0, 0, 48, 48, 48, 48, 48}, {0, 0, 0, 16, 16, 32, 32}},
    {AV_CODEC_ID_H264, {8, 8, 8, 8, 48, 48, 48}, {8, 8, 8, 8, 8, 32, 32}},
};

// Two processors.
constexpr codec_levels kDual[] = {
    {AV_CODEC_ID_RV30, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 0}},
    {AV_CODEC_ID_RV40, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 0}},
    {AV_CODEC_ID_WMV1, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_WMV2, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_WMV3, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_VC1, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_MPEG4, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 8}},
    {AV_CODEC_ID_H264, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 32}},
};

// Other processor counts, screens 640 to 1023 pixels wide.
constexpr codec_levels kMiddle[] = {
    {AV_CODEC_ID_RV30, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 0}},
    {AV_CODEC_ID_RV40, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 0}},
    {AV_CODEC_ID_WMV1, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_WMV2, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_WMV3, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_VC1, {0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_MPEG4, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 32}},
    {AV_CODEC_ID_H264, {0, 0, 0, 0, 0, 0, 48}, {0, 0, 0, 0, 0, 0, 32}},
};

// Other processor counts, screens 1024 pixels or wider.
constexpr codec_levels kWide[] = {
    {AV_CODEC_ID_RV30, {48, 48, 48, 48, 48, 48, 48}, {0, 8, 8, 8, 8, 32, 32}},
    {AV_CODEC_ID_RV40, {48, 48, 48, 48, 48, 48, 48}, {8, 8, 8, 8, 8, 32, 32}},
    {AV_CODEC_ID_WMV1, {0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_WMV2, {0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_WMV3, {0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_VC1, {0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}},
    {AV_CODEC_ID_MPEG4, {0, 0, 48, 48, 48, 48, 48}, {0, 0, 0, 8, 8, 32, 32}},
    {AV_CODEC_ID_H264, {0, 0, 0, 48, 48, 48, 48}, {0, 0, 0, 8, 8, 32, 32}},
};

} // namespace

// Returns 0 and leaves both outputs untouched when the size is not positive or the picture is
// below the first class. Otherwise it returns 1 with both outputs set, to 0 if the codec has no
// row. H.264 at 1280x720 with four processors and a 480 pixel screen uses kDefault: 921600 reaches
// five thresholds, so index 4 gives loop filter 48 and frame skip 8.
int ffdec_skip_levels(int codec_id, int width, int height, int cpu_count, int screen_width,
                      int *loop_filter, int *frame_skip)
{
    const int *thresholds = kThresholds;
    const codec_levels *table = kDefault;
    if (cpu_count == 2) {
        thresholds = kDualThresholds;
        table = kDual;
    } else if (screen_width >= 1024) {
        table = kWide;
    } else if (screen_width >= 640) {
        table = kMiddle;
    }
    // Checked before multiplying, since two negative sides would give a positive area.
    if (width <= 0 || height <= 0)
        return 0;
    // Widened before the multiplication, so large sides do not overflow int.
    int64_t area = int64_t(width) * height;
    int reached = 0;
    while (reached < kClasses && area >= thresholds[reached])
        ++reached;
    if (reached == 0)
        return 0;
    *loop_filter = 0;
    *frame_skip = 0;
    // The row count of kDefault serves for whichever table was chosen, so all four tables must
    // keep the same number of rows. A codec added to one needs a row in the others.
    for (size_t i = 0; i < sizeof(kDefault) / sizeof(kDefault[0]); ++i)
        if (table[i].codec == codec_id) {
            *loop_filter = table[i].loop_filter[reached - 1];
            *frame_skip = table[i].frame_skip[reached - 1];
        }
    return 1;
}

// Alternates between 0 and 1 as non-reference pictures pass. There is one for the process, so
// streams decoded side by side share the alternation.
std::atomic<uint8_t> h264_skip_index{0};

namespace
{

// One NAL unit header byte: whether it starts a slice and whether that
// slice's picture is referenced.
void look_at_nal(uint8_t header, bool *slice, bool *reference)
{
    // The low five bits are the unit type and 0x60 masks the reference bits. 0x65 is a referenced
    // slice, 0x01 an unreferenced one, and 0x67 is a parameter set.
    int type = header & 0x1f;
    // Parameter sets carry reference bits too, so they must leave before those are looked at. The
    // flags are only ever raised, which lets the caller gather them over a whole packet.
    if (type < 1 || type > 5)
        return;
    *slice = true;
    *reference = *reference || (header & 0x60) != 0;
}

} // namespace

int ffdec_h264_picture_kind(const uint8_t *data, size_t size, int nal_length_size)
{
    bool slice = false;
    bool reference = false;
    if (nal_length_size > 0) {
        // Length-prefixed units (MP4, MKV, FLV).
        size_t at = 0;
        // The strict comparison guarantees at least one byte after the length field, so the header
        // byte can be read.
        while (at + size_t(nal_length_size) < size) {
            uint64_t length = 0;
            for (int i = 0; i < nal_length_size; ++i)
                length = (length << 8) | data[at + size_t(i)];
            at += size_t(nal_length_size);
            // A bad length ends the walk, but units seen before it still count. Comparing with the
            // bytes left avoids an overflow in at + length.
            if (length == 0 || length > size - at)
                break;
            look_at_nal(data[at], &slice, &reference);
            at += size_t(length);
        }
    } else {
        // Start codes (raw streams, MPEG-TS): the byte after each 00 00 01.
        for (size_t i = 0; i + 3 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                look_at_nal(data[i + 3], &slice, &reference);
                // With the loop's own increment this resumes at the header byte. A four-byte start
                // code is matched from its second zero.
                i += 2;
            }
    }
    if (!slice)
        return FFDEC_H264_NO_PICTURE;
    return reference ? FFDEC_H264_REFERENCE : FFDEC_H264_NON_REFERENCE;
}

// True means drop the packet. Packets without a slice and reference pictures are kept and do not
// move the alternation, so of the non-reference pictures every second one goes, beginning with the
// first when the index is 0.
bool ffdec_h264_skip_packet(const uint8_t *data, size_t size, int nal_length_size)
{
    if (ffdec_h264_picture_kind(data, size, nal_length_size) != FFDEC_H264_NON_REFERENCE)
        return false;
    // One decision per picture: its slices stay together.
    return (h264_skip_index.fetch_xor(1) ^ 1) != 0;
}
