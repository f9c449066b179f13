/*
 * Free functions that forward to the methods of videoView, so callers need no more than its
 * forward declaration. They hold no state and do no locking, and the view's result comes back
 * unchanged except in detect_hdmi, which turns a bool into 1 or 0.
 */
#include "video_output.h"

#include "video_view.h"

int set_video_rect(videoView *view, const OV_RECT *rect, const OV_RECT *src_rect, int own_buffer)
{
    return view ? view->set_video_rect(rect, src_rect, own_buffer) : 0;
}

int update_video_rect(videoView *view, const OV_RECT *rect, const OV_RECT *src_rect)
{
    return view ? view->update_video_rect(rect, src_rect) : 0;
}

int clear_video_view(videoView *view)
{
    return view ? view->clear_video_view() : 0;
}

int set_video_logo_auto(videoView *view)
{
    return view ? view->set_video_logo() : 0;
}

int render_video(videoView *view, const uint8_t *buffer, uint32_t length, int h, int y, int u,
                 int v)
{
    return view ? view->render_video(buffer, length, h, y, u, v) : 0;
}

int set_video_size_mode(videoView *view, int mode)
{
    return view ? view->set_video_size_mode(mode) : 0;
}

int get_video_size_mode(videoView *view)
{
    // Two different answers mean there is no mode to report: 0 for a null view, -1 for a view
    // without a renderer.
    return view ? view->get_video_size_mode() : 0;
}

int refresh_video(videoView *view)
{
    return view ? view->refresh_video() : 0;
}

int detect_hdmi(videoView *view)
{
    return view && view->detect_TVout() ? 1 : 0;
}

int setup_hdmi(videoView *view, int enable)
{
    // The result is 0 whether or not the view moved, so it does not tell if an external screen was
    // found.
    return view ? view->setup_TVout(enable) : 0;
}

int create_video_subtitle(videoView *view, int kind)
{
    // -1 means that this overlay already exists or that the kind is neither 0 nor 1.
    return view ? view->create_video_subtitle(kind) : 0;
}

int destory_video_subtitle(videoView *view)
{
    return view ? view->destory_video_subtitle() : 0;
}

int set_video_subtitle_attribute(videoView *view, const OV_RECT *rect, int font_effect,
                                 int font_size, uint32_t font_color)
{
    return view ? view->set_video_subtitle_attribute(rect, font_effect, font_size, font_color) : 0;
}

int render_video_subtitle_image(videoView *view, const uint8_t *pixels, int width, int height,
                                const OV_RECT *location)
{
    return view ? view->render_video_subtitle_image(pixels, width, height, location) : 0;
}

int render_video_subtitle_text(videoView *view, const char *text, const OV_RECT *location)
{
    return view ? view->render_video_subtitle_text(text, location) : 0;
}
