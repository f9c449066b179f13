// The video view: the surface the player shows its pictures and subtitles
// on. Its GL layer shows the frames its GLES 2 renderer reads back; two
// subtitle overlays (a label for text, with a second line when needed, and
// an image view for pictures) sit above it. On request the view moves into
// a window on an external screen and back.
//
// Threads: render_video and refresh_video run on the player library's video
// render thread (the renderer serialises its GL work); everything else on
// the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "es2_renderer.h"
#include "ui_external_window.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view.h"
#include "video_geometry.h"

class videoView : public ui::View
{
  public:
    // Made with std::make_shared and then _init (the renderer needs the
    // view's layer).
    static std::shared_ptr<videoView> initWithFrame(const ui::Rect &frame);
    static std::shared_ptr<videoView> initWithOVFrame(const OV_RECT &frame);
    explicit videoView(const ui::Rect &frame);
    ~videoView() override;
    const char *className() const override { return "videoView"; }

    int set_video_rect(const OV_RECT *rect, const OV_RECT *src_rect, int own_buffer);
    int update_video_rect(const OV_RECT *rect, const OV_RECT *src_rect);
    int clear_video_view();
    int render_video(const uint8_t *buffer, uint32_t length, int h, int y, int u, int v);
    int get_video_buffer_mempitch() const { return src_width_.load() * 4; }
    int set_video_size_mode(int mode);
    int get_video_size_mode();
    int refresh_video();
    void layoutSubviews() override;
    int set_video_logo(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size);
    int set_video_subtitle(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size);
    int set_video_logo();

    // External screen.
    bool detect_TVout();
    int setup_TVout(int enable);
    int update_TVout();
    void destory_TVout();
    void calc_zoom_scale();
    void conv_frame_size(ui::Rect *frame) const;
    bool isTvoutRunning() const { return is_tvout_running; }
    const std::shared_ptr<ui::ExternalScreenWindow> &tvWindow() const { return tv_window; }

    // Subtitle overlays.
    int create_video_subtitle(int kind);
    int destory_video_subtitle();
    int set_video_subtitle_attribute(const OV_RECT *rect, int font_effect, int font_size,
                                     uint32_t font_color);
    int render_video_subtitle_image(const uint8_t *pixels, int width, int height,
                                    const OV_RECT *location);
    int render_video_subtitle_text(const char *text, const OV_RECT *location);
    const ui::LabelPtr &subtitleLabel() const { return subtitle_lable; }
    const ui::LabelPtr &subtitleNextLabel() const { return subtitle_next_label; }
    const std::shared_ptr<ui::ImageView> &subtitleImageView() const { return subtitle_imageview; }
    float zoomX() const { return wzoom; }
    float zoomY() const { return hzoom; }

    // The renderer (null when no GLES 2 context could be made).
    ES2Renderer *renderer() const { return render.get(); }
    std::shared_ptr<ui::GLLayer> glLayer() const;

    // Whether external-screen output is wanted (process-wide).
    static bool tvoutEnabled();

  private:
    void _init();
    static ui::Rect frameOf(const OV_RECT *rect);
    void hand_over_kept_pictures();

    std::unique_ptr<ES2Renderer> render;
    OV_RECT video_rect = {};
    OV_RECT video_src_rect = {};
    std::atomic<int> src_width_{0}; // video_src_rect's width, for the render thread
    OV_RECT video_logo_rect = {};
    const uint8_t *video_logo_buffer = nullptr;
    OV_SIZE video_logo_size = {};
    OV_RECT video_subtitle_rect = {};
    const uint8_t *video_subtitle_buffer = nullptr;
    OV_SIZE video_subtitle_size = {};
    std::vector<uint8_t> logo_pixels_; // the resource logo's pixels
    bool is_tvout_running = false;
    std::shared_ptr<ui::ExternalScreenWindow> tv_window;
    ui::ViewPtr org_SuperView;
    ui::LabelPtr subtitle_lable;
    ui::LabelPtr subtitle_next_label;
    std::shared_ptr<ui::ImageView> subtitle_imageview;
    int subt_font_effect = 0;
    int subt_font_size = 0;
    uint32_t subt_font_color = 0;
    float wzoom = 1;
    float hzoom = 1;
};
