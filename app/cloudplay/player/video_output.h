// The plain functions through which the player bridge and its callbacks
// reach the video view: each takes the view first, and a null view makes
// each return 0 without effect.
#pragma once

#include <cstdint>

#include "video_geometry.h"

class videoView;

int set_video_rect(videoView *view, const OV_RECT *rect, const OV_RECT *src_rect, int own_buffer);
int update_video_rect(videoView *view, const OV_RECT *rect, const OV_RECT *src_rect);
int clear_video_view(videoView *view);
int set_video_logo_auto(videoView *view);
int render_video(videoView *view, const uint8_t *buffer, uint32_t length, int h, int y, int u,
                 int v);
int set_video_size_mode(videoView *view, int mode);
int get_video_size_mode(videoView *view);
int refresh_video(videoView *view);
int detect_hdmi(videoView *view);
int setup_hdmi(videoView *view, int enable);
int create_video_subtitle(videoView *view, int kind);
int destory_video_subtitle(videoView *view);
int set_video_subtitle_attribute(videoView *view, const OV_RECT *rect, int font_effect,
                                 int font_size, uint32_t font_color);
int render_video_subtitle_image(videoView *view, const uint8_t *pixels, int width, int height,
                                const OV_RECT *location);
int render_video_subtitle_text(videoView *view, const char *text, const OV_RECT *location);
