/*
 * Small stateless helpers for integer rectangles, subtitle colours and font names, and a query of
 * the main screen's frame.
 */
#include "video_geometry.h"

#include <cstring>

#include "ui_application.h"

OV_RECT *copy_rect(OV_RECT *destination, const OV_RECT *source)
{
    *destination = *source;
    return destination;
}

bool is_rect_empty(const OV_RECT *rect)
{
    // Inverted edges count as empty too: {10, 0, 5, 8} is empty because 5 <= 10.
    return rect->right <= rect->left || rect->bottom <= rect->top;
}

bool is_rect_equal(const OV_RECT *a, const OV_RECT *b)
{
    // A byte comparison is exact here, since four int32_t fields leave no padding.
    return memcmp(a, b, sizeof(OV_RECT)) == 0;
}

uint32_t EnumType2RGBA(int index)
{
    static const uint32_t kColors[] = {0x010101FF, 0xFFFFFFFF, 0x7F7F7FFF, 0xFF0000FF,
                                       0xFFFF00FF, 0x0000FFFF, 0x00FF00FF};
    if (index < 0 || index >= static_cast<int>(sizeof kColors / sizeof kColors[0]))
        return 0xFFFFFFFF;
    return kColors[index];
}

void FontType2KeyType(int type, char *buffer, size_t size)
{
    const char *name = type == 1 ? "Helvetica-Bold" : type == 2 ? "Helvetica-Oblique" : "Helvetica";
    if (!buffer || size == 0)
        return;
    // strncpy adds no terminator when it truncates, so the next line does: size 5 gives "Helv".
    strncpy(buffer, name, size - 1);
    buffer[size - 1] = '\0';
}

void pu_get_screen_size(int32_t *width, int32_t *height)
{
    ui::Rect frame = ui::Screen::mainScreen()->applicationFrame();
    *width = static_cast<int32_t>(frame.size.width);
    *height = static_cast<int32_t>(frame.size.height);
}
