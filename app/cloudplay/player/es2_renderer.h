// The GLES 2 renderer of the video view: uploads the player library's
// pictures (planar YUV 4:2:0, YUV 4:2:0 with interleaved chroma, or RGBA)
// into textures standing for a canvas of the view's aspect ratio measured
// in picture pixels, the picture centred on it, converts YUV with the
// BT.601 video-range matrix in a fragment shader, and shows the whole
// canvas (fit), a centred crop (fill) or one picture pixel per point
// (native). Frames are read back into the view's GL layer.
//
// EGL lets a context be current on one thread at a time: every GL call
// holds the render lock with the context current, and releases both
// after. The render thread applies a pending rectangle change itself under
// the lock, so it never waits for the main thread (which may be waiting
// for the renderers to go idle while rendering is switched off).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "video_geometry.h"

namespace ui
{
class GLContext;
class GLLayer;
} // namespace ui

// What the video view asks of its renderer.
class ESRendererDelegate
{
  public:
    virtual ~ESRendererDelegate() = default;
    virtual bool resizeFromLayer() = 0;
    virtual int set_video_rect(const OV_RECT *rect, const OV_RECT *src_rect) = 0;
    virtual int update_video_rect(const OV_RECT *rect, const OV_RECT *src_rect) = 0;
    virtual int render_buffer(const uint8_t *buffer, int h, int y, int u, int v) = 0;
    virtual int refresh_video() = 0;
    virtual int clear_video_view() = 0;
    virtual int set_size_mode(int mode) = 0;
    virtual int get_size_mode() = 0;
    virtual int set_video_logo(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size) = 0;
    virtual int set_video_subtitle(const OV_RECT *rect, const uint8_t *buffer,
                                   const OV_SIZE *size) = 0;
};

// The canvas and texture figures, for tests and the benchmark.
struct ES2RendererGeometry {
    OV_RECT video_rect;
    OV_RECT video_src_rect;
    float vec_ratio;
    float g_magnify_ratio;
    float sprite_tex_x;
    float sprite_tex_y;
    int sub_img_width;
    int sub_img_height;
    int texture_size_x;
    int texture_size_y;
    int texture_size_x_real;
    float sprite_texcoords[8];
    bool need_update_rect;
};

class ES2Renderer final : public ESRendererDelegate
{
  public:
    // Null when no GLES 2 context can be had or the shaders fail.
    static std::unique_ptr<ES2Renderer> create(std::shared_ptr<ui::GLLayer> layer);
    ~ES2Renderer() override;
    ES2Renderer(const ES2Renderer &) = delete;
    ES2Renderer &operator=(const ES2Renderer &) = delete;

    // Drawable storage of the layer's size; false when the frame buffer is
    // not complete.
    bool resizeFromLayer() override;
    // 0 when set; 1 for null, empty or unchanged rectangles. Cancels a
    // pending change.
    int set_video_rect(const OV_RECT *rect, const OV_RECT *src_rect) override;
    // Keeps both as the change the render thread applies before its next
    // picture.
    int update_video_rect(const OV_RECT *rect, const OV_RECT *src_rect) override;
    // Render thread: one picture of height h with the given plane strides.
    int render_buffer(const uint8_t *buffer, int h, int y, int u, int v) override;
    int refresh_video() override;
    int clear_video_view() override;
    int set_size_mode(int mode) override;
    int get_size_mode() override;
    int set_video_logo(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size) override;
    int set_video_subtitle(const OV_RECT *rect, const uint8_t *buffer,
                           const OV_SIZE *size) override;

    ES2RendererGeometry geometry();

    // Where the picture type comes from: the player library's library-wide
    // output type (zeb_get_video_frame_type) unless a test or benchmark
    // that draws pictures of its own names another; null restores it.
    using PictureTypeSource = int (*)(int *type);
    static void setPictureTypeSource(PictureTypeSource source);

  private:
    class Scope;
    explicit ES2Renderer(std::shared_ptr<ui::GLLayer> layer);
    bool setUp();
    bool loadShaders();
    void bindAttributes();
    int setVideoRectLocked(const OV_RECT *rect, const OV_RECT *src_rect);
    void applyPendingLocked();
    void createYuvTexturesLocked(int type);
    void deleteYuvTexturesLocked();
    void applySizeModeLocked();
    int setOverlayLocked(bool logo, const OV_RECT *rect, const uint8_t *buffer,
                         const OV_SIZE *size);
    void drawLocked();

    std::shared_ptr<ui::GLLayer> layer_;
    std::unique_ptr<ui::GLContext> context_;
    // Everything below is under render_lock_.
    std::mutex render_lock_;
    int backingWidth = 0;
    int backingHeight = 0;
    unsigned program = 0;
    unsigned spriteTexture = 0;
    unsigned logo_texture = 0;
    unsigned subtitle_texture = 0;
    OV_RECT video_rect = {};
    OV_RECT video_src_rect = {};
    OV_RECT new_video_rect = {};
    OV_RECT new_video_src_rect = {};
    bool need_update_rect = false;
    int size_mode = 0;
    float vec_ratio = 0;
    float sprite_tex_x = 1;
    float sprite_tex_y = 1;
    OV_RECT video_logo_rect = {};
    OV_SIZE video_logo_size = {};
    int texture_size_x = 0;
    int texture_size_y = 0;
    int sub_img_width = 0;
    int sub_img_height = 0;
    int texture_size_x_real = 0;
    int uniforms[2] = {-1, -1}; // logoTexture, subtitleTexture
    float spriteVertices[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
    float spriteTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    float logoTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    float subtitleTexcoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    float g_magnify_ratio = 1;
    struct {
        bool use_yuv = true;
        int uniform_yuv[3] = {-1, -1, -1};
        unsigned yuvTexture[3] = {};
        int raw_yuv_width = 0;
        int raw_yuv_height = 0;
    } yuv_ctx;
    unsigned uv_pix_type = 0x1400;
    int picture_linesize_y = 0;
    int picture_linesize_u = 0;
    int picture_linesize_v = 0;
    int subtitle_width = 0;
    int subtitle_height = 0;
    unsigned defaultFramebuffer = 0;
    unsigned colorRenderbuffer = 0;
    // The layer holds what drawing the current textures would give: a
    // refresh has nothing to add. A present reads the whole frame back,
    // and the library asks for a refresh forty times a second while paused.
    bool layer_shows_drawing = false;
};
