// Rectangles and sizes of the video view, its renderer and the bridge's
// rectangle calls, and the subtitle colour and font helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct OV_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

struct OV_SIZE {
    int32_t x; // width
    int32_t y; // height
};

OV_RECT *copy_rect(OV_RECT *destination, const OV_RECT *source);
bool is_rect_empty(const OV_RECT *rect);
bool is_rect_equal(const OV_RECT *a, const OV_RECT *b);

// A subtitle colour index as 0xRRGGBBAA; unknown indexes are white.
uint32_t EnumType2RGBA(int index);
// Writes the font name of a subtitle font type into buffer (at most size
// bytes with the terminator).
void FontType2KeyType(int type, char *buffer, size_t size);
// The main screen's application frame, in whole points.
void pu_get_screen_size(int32_t *width, int32_t *height);
