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

} // namespace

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
    if (media->format_name != nullptr && strncasecmp(media->format_name, "avi", 3) == 0)
        return 0;
    if (!media->is_h264 || media->refs > kMaxHardwareRefs)
        return 0;
    return i264_config_is_avcc(media->config, media->config_length);
}

i264_section_limits i264_limits_for_width(int width, int device_width)
{
    if (width > device_width)
        return {kWideLimit, kWideLimit};
    return {kNarrowInitialLimit, kNarrowMaximumLimit};
}

int i264_next_limit(int limit, int maximum)
{
    return limit + kLimitStep < maximum ? limit + kLimitStep : maximum;
}

int i264_skip_rest_of_section(int has_audio, int audio_queues_empty, int64_t frame_time_us,
                              int64_t audio_clock_us)
{
    if (!has_audio || !audio_queues_empty)
        return 0;
    return frame_time_us - audio_clock_us < kCatchUpMarginUs ? 1 : 0;
}
