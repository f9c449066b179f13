/*
 * Draws video frames into a layer with OpenGL ES 2.0 as one textured quad. A frame is copied into
 * the middle of a canvas with the proportions of the destination, and the texture coordinates
 * choose which part of that canvas fills the view. Rectangles must come first: set at once or
 * stored for the next frame, they size the textures and rebuild the program for the frame type.
 * Calls that touch GL go through Scope, which takes the render lock and makes the context current;
 * methods ending in Locked expect their caller to hold that lock.
 */
#include "es2_renderer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "ui_gl_layer.h"
#include "zeb_obj_api.h"

namespace
{

// The two frame types drawn by the YUV shader; a frame of another type is drawn as RGBA.
constexpr int kPictureTypePlanar = 3;
constexpr int kPictureTypeInterleaved = 7;

const char kVertexShader[] = R"(
attribute vec4 vPosition;
attribute vec2 vTexCoord;
attribute vec2 vLogoTexCoord;
attribute vec2 vSubtitleTexCoord;
varying highp vec2 texCoord;
varying highp vec2 logoTexCoord;
varying highp vec2 subtitleTexCoord;
void main()
{
    gl_Position = vPosition;
    texCoord = vTexCoord;
    logoTexCoord = vLogoTexCoord;
    subtitleTexCoord = vSubtitleTexCoord;
}
)";

// BT.601 video range; black outside the picture rows of the canvas.
const char kYuvFragmentShader[] = R"(
varying highp vec2 texCoord;
uniform sampler2D txture_y;
uniform sampler2D txture_u;
uniform sampler2D txture_v;
void main()
{
    lowp vec3 yuv = vec3(texture2D(txture_y, texCoord).a, texture2D(txture_u, texCoord).a,
                         texture2D(txture_v, texCoord).a) - vec3(0.0625, 0.5, 0.5);
    lowp mat3 m = mat3(1.164, 1.164, 1.164, 0.0, -0.391, 2.018, 1.596, -0.813, 0.0);
    if (texCoord.t >= 0.0 && texCoord.t <= 1.0)
        gl_FragColor = vec4(m * yuv, 1.0);
    else
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

// Blends the logo over the picture and then the subtitle over both, each by its own alpha. The YUV
// shader has no overlay samplers, so overlays show with RGBA frames only.
const char kRgbaFragmentShader[] = R"(
varying highp vec2 texCoord;
varying highp vec2 logoTexCoord;
varying highp vec2 subtitleTexCoord;
uniform sampler2D txture_y;
uniform sampler2D logoTexture;
uniform sampler2D subtitleTexture;
void main()
{
    lowp vec3 c = texture2D(txture_y, texCoord).rgb;
    lowp vec4 logo = texture2D(logoTexture, logoTexCoord);
    c = mix(c, logo.rgb, logo.a);
    lowp vec4 subtitle = texture2D(subtitleTexture, subtitleTexCoord);
    c = mix(c, subtitle.rgb, subtitle.a);
    gl_FragColor = vec4(c, 1.0);
}
)";

// Returns 0 on failure, after printing the compiler's log and deleting the shader, so the caller
// has nothing to free.
GLuint LoadShader(GLenum type, const char *source)
{
    GLuint shader = glCreateShader(type);
    if (!shader)
        return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        std::vector<char> log(static_cast<size_t>(length));
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        std::fprintf(stderr, "Error compiling shader:\n%s\n", log.data());
    }
    glDeleteShader(shader);
    return 0;
}

// Doubles until value fits: 642 from 256 gives 1024. The start must be above zero, or the loop
// would not end for a positive value.
int powerOfTwoAtLeast(int from, int value)
{
    int size = from;
    while (size < value)
        size *= 2;
    return size;
}

// Atomic because setPictureTypeSource replaces it without taking the render lock.
std::atomic<ES2Renderer::PictureTypeSource> g_picture_type{zeb_get_video_frame_type};

int pictureType()
{
    // Stays 0, which selects RGBA, if the source writes nothing.
    int type = 0;
    g_picture_type.load()(&type);
    return type;
}

// Acts on the texture bound to the active unit. No mipmaps are uploaded, so the minifying filter
// must be a plain one; with GL's default the texture would be incomplete and sample black.
// Clamping keeps coordinates outside 0 to 1 from repeating the image.
void setTextureParameters(GLint minFilter, GLint magFilter)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

// The render lock with the context current on this thread; both are given
// up at the end.
class ES2Renderer::Scope
{
  public:
    // The lock is taken before the context is made current, and the destructor's body gives up the
    // context before lock_ is released. The mutex is not recursive, so a method holding a Scope
    // must not call one that takes the lock again.
    explicit Scope(ES2Renderer &renderer) : lock_(renderer.render_lock_)
    {
        current_ = ui::GLContext::setCurrentContext(renderer.context_.get());
    }
    ~Scope() { ui::GLContext::setCurrentContext(nullptr); }
    bool current() const { return current_; }

  private:
    std::lock_guard<std::mutex> lock_;
    bool current_ = false;
};

void ES2Renderer::setPictureTypeSource(PictureTypeSource source)
{
    g_picture_type.store(source ? source : zeb_get_video_frame_type);
}

ES2Renderer::ES2Renderer(std::shared_ptr<ui::GLLayer> layer) : layer_(std::move(layer)) {}

// Null when the context or the shaders fail. A new renderer has a linked program, but its
// framebuffer has no storage until resizeFromLayer runs.
std::unique_ptr<ES2Renderer> ES2Renderer::create(std::shared_ptr<ui::GLLayer> layer)
{
    std::unique_ptr<ES2Renderer> renderer(new ES2Renderer(std::move(layer)));
    renderer->context_ = ui::GLContext::create();
    if (!renderer->context_ || !renderer->setUp())
        return nullptr;
    return renderer;
}

bool ES2Renderer::setUp()
{
    Scope scope(*this);
    if (!scope.current() || !loadShaders())
        return false;
    glGenFramebuffers(1, &defaultFramebuffer);
    glGenRenderbuffers(1, &colorRenderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              colorRenderbuffer);
    // bindAttributes writes uniforms, which go to the program in use, so the program is selected
    // first.
    glUseProgram(program);
    bindAttributes();
    // One-byte planes can have rows of any length; the default alignment of 4 would make GL expect
    // padding after a 321-byte row. The setting lasts as long as the context.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

ES2Renderer::~ES2Renderer()
{
    Scope scope(*this);
    if (!scope.current())
        return;
    GLuint textures[] = {spriteTexture, logo_texture, subtitle_texture};
    glDeleteTextures(3, textures);
    deleteYuvTexturesLocked();
    glDeleteProgram(program);
    glDeleteRenderbuffers(1, &colorRenderbuffer);
    glDeleteFramebuffers(1, &defaultFramebuffer);
}

bool ES2Renderer::loadShaders()
{
    GLuint vertex = LoadShader(GL_VERTEX_SHADER, kVertexShader);
    // The choice follows use_yuv, so a caller sets that first.
    GLuint fragment =
        LoadShader(GL_FRAGMENT_SHADER, yuv_ctx.use_yuv ? kYuvFragmentShader : kRgbaFragmentShader);
    program = glCreateProgram();
    if (vertex && fragment && program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // Locations take effect at link time, so they are bound before glLinkProgram. Their
        // numbers match the order of the arrays in bindAttributes.
        glBindAttribLocation(program, 0, "vPosition");
        glBindAttribLocation(program, 1, "vTexCoord");
        glBindAttribLocation(program, 2, "vLogoTexCoord");
        glBindAttribLocation(program, 3, "vSubtitleTexCoord");
        glLinkProgram(program);
    }
    GLint linked = 0;
    if (program)
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // An attached shader lives on until its program is deleted, so both can be released here; GL
    // ignores a zero name.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (!linked) {
        glDeleteProgram(program);
        // Zero tells render_buffer and refresh_video that there is nothing to draw with.
        program = 0;
        return false;
    }
    // Both are -1 under the YUV shader, and GL ignores writes to location -1.
    uniforms[0] = glGetUniformLocation(program, "logoTexture");
    uniforms[1] = glGetUniformLocation(program, "subtitleTexture");
    return true;
}

// GL keeps pointers to these member arrays and reads them at each draw, so a later change of
// coordinates needs no new binding. The arrays must not move while the attributes are enabled.
void ES2Renderer::bindAttributes()
{
    const float *arrays[] = {spriteVertices, spriteTexcoords, logoTexcoords, subtitleTexcoords};
    for (GLuint i = 0; i < 4; ++i) {
        glVertexAttribPointer(i, 2, GL_FLOAT, GL_FALSE, 0, arrays[i]);
        glEnableVertexAttribArray(i);
    }
    // Texture units are fixed: 0 for the RGBA picture, 1 for the logo, 2 for the subtitle and 3 to
    // 5 for the YUV planes.
    glUniform1i(uniforms[0], 1);
    glUniform1i(uniforms[1], 2);
}

bool ES2Renderer::resizeFromLayer()
{
    Scope scope(*this);
    if (!scope.current())
        return false;
    glDeleteFramebuffers(1, &defaultFramebuffer);
    glDeleteRenderbuffers(1, &colorRenderbuffer);
    glGenFramebuffers(1, &defaultFramebuffer);
    glGenRenderbuffers(1, &colorRenderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer);
    // The layer decides the size of the storage, so backingWidth and backingHeight can be read
    // only after this call.
    context_->renderbufferStorageFromLayer(*layer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              colorRenderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight);
    // The new storage holds no picture yet, so refresh_video must be free to draw.
    layer_shows_drawing = false;
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

int ES2Renderer::set_video_rect(const OV_RECT *rect, const OV_RECT *src_rect)
{
    // A direct change holds the lock, so it never overlaps a picture.
    Scope scope(*this);
    if (!scope.current())
        return 1;
    return setVideoRectLocked(rect, src_rect);
}

// Only stores the rectangles, which needs no GL context; render_buffer applies them before its
// next frame. A later call replaces a pair not yet applied, and a null on either side changes
// nothing.
int ES2Renderer::update_video_rect(const OV_RECT *rect, const OV_RECT *src_rect)
{
    if (rect && src_rect) {
        std::lock_guard<std::mutex> lock(render_lock_);
        new_video_rect = *rect;
        new_video_src_rect = *src_rect;
        need_update_rect = true;
    }
    return 0;
}

void ES2Renderer::deleteYuvTexturesLocked()
{
    // The three names are created and deleted together, so the first speaks for all. Zeroing them
    // lets render_buffer see that they are gone.
    if (yuv_ctx.yuvTexture[0]) {
        glDeleteTextures(3, yuv_ctx.yuvTexture);
        std::fill(std::begin(yuv_ctx.yuvTexture), std::end(yuv_ctx.yuvTexture), 0);
    }
}

void ES2Renderer::createYuvTexturesLocked(int type)
{
    // Interleaved chroma takes two bytes a texel, planar chroma one.
    uv_pix_type = type == kPictureTypeInterleaved ? GL_LUMINANCE_ALPHA : GL_ALPHA;
    glGenTextures(3, yuv_ctx.yuvTexture);
    const char *names[] = {"txture_y", "txture_u", "txture_v"};
    // Luma 16 and, further down, chroma 127 come out of the shader as near black, which colours
    // the canvas around the picture. Four bytes a texel is more than these uploads read.
    std::vector<uint8_t> fill(static_cast<size_t>(texture_size_x_real) * texture_size_y * 4, 16);
    for (int i = 0; i < 3; ++i) {
        yuv_ctx.uniform_yuv[i] = glGetUniformLocation(program, names[i]);
        // Writes to the program in use, so the caller has to select the new program before this
        // runs.
        glUniform1i(yuv_ctx.uniform_yuv[i], 3 + i);
        glActiveTexture(GL_TEXTURE3 + i);
        glBindTexture(GL_TEXTURE_2D, yuv_ctx.yuvTexture[i]);
        setTextureParameters(GL_LINEAR, GL_LINEAR);
        if (i == 0) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, texture_size_x_real, texture_size_y, 0,
                         GL_ALPHA, GL_UNSIGNED_BYTE, fill.data());
            std::fill(fill.begin(), fill.end(), 127);
        } else {
            // Chroma has half the luma resolution in both directions.
            glTexImage2D(GL_TEXTURE_2D, 0, uv_pix_type, texture_size_x_real / 2, texture_size_y / 2,
                         0, uv_pix_type, GL_UNSIGNED_BYTE, fill.data());
        }
    }
    yuv_ctx.raw_yuv_width = texture_size_x_real;
    yuv_ctx.raw_yuv_height = texture_size_y;
}

int ES2Renderer::setVideoRectLocked(const OV_RECT *rect, const OV_RECT *src_rect)
{
    layer_shows_drawing = false;
    // These rectangles take the place of a pair still waiting for the next frame.
    if (src_rect)
        need_update_rect = false;
    // Empty or unchanged rectangles keep the textures and the program; only the coordinates are
    // worked out again.
    if (!rect || !src_rect || is_rect_empty(rect) || is_rect_empty(src_rect) ||
        (is_rect_equal(rect, &video_rect) && is_rect_equal(src_rect, &video_src_rect))) {
        applySizeModeLocked();
        return 1;
    }
    video_rect = *rect;
    video_src_rect = *src_rect;
    glViewport(rect->left, rect->top, rect->width(), rect->height());

    float dw = float(rect->width()), dh = float(rect->height());
    float sw = float(src_rect->width()), sh = float(src_rect->height());
    float sx = dw / sw, sy = dh / sh;
    // The smaller scale fits the whole source into the destination. A 640x360 source in 1280x960
    // has scales 2 and 2.667, so f is 2, vec_ratio is 0.75 and the canvas is 640x480.
    float f = std::min(sx, sy);
    vec_ratio = (dw * sh < sw * dh) ? sx / sy : sy / sx;
    sub_img_height = static_cast<int>(dh / f);
    sub_img_width = static_cast<int>(dw / f);
    // The two extra texels leave room for the margin render_buffer keeps before the picture: 640 +
    // 2 leads to 1024, 480 + 2 to 512.
    texture_size_x = powerOfTwoAtLeast(256, sub_img_width + 2);
    texture_size_y = powerOfTwoAtLeast(256, sub_img_height + 2);
    picture_linesize_y = picture_linesize_u = picture_linesize_v = sub_img_width + 2;
    texture_size_x_real = powerOfTwoAtLeast(256, sub_img_width + 2);

    glDeleteTextures(1, &spriteTexture);
    spriteTexture = 0;
    deleteYuvTexturesLocked();
    // The canvas covers only part of its texture: 640 / 1024 = 0.625 across and 480 / 512 = 0.9375
    // down.
    sprite_tex_x = float(sub_img_width) / float(texture_size_x);
    sprite_tex_y = float(sub_img_height) / float(texture_size_y);
    g_magnify_ratio = f;

    int type = pictureType();
    // loadShaders picks the fragment shader from use_yuv, so the flag is set before the program is
    // rebuilt.
    yuv_ctx.use_yuv = type == kPictureTypePlanar || type == kPictureTypeInterleaved;
    glDeleteProgram(program);
    program = 0;
    if (!loadShaders())
        return 1;
    glUseProgram(program);
    bindAttributes();

    if (yuv_ctx.use_yuv) {
        createYuvTexturesLocked(type);
    } else {
        glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &spriteTexture);
        glBindTexture(GL_TEXTURE_2D, spriteTexture);
        setTextureParameters(GL_NEAREST, GL_LINEAR);
        // The vector starts zeroed, so the canvas around an RGBA picture is black.
        std::vector<uint8_t> zero(static_cast<size_t>(texture_size_y) * texture_size_x_real * 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_size_x_real, texture_size_y, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, zero.data());
        glUniform1i(glGetUniformLocation(program, "txture_y"), 0);
    }
    spriteTexcoords[2] = spriteTexcoords[6] = sprite_tex_x;
    spriteTexcoords[5] = spriteTexcoords[7] = sprite_tex_y;
    glUseProgram(program);
    // Transparent overlays until real ones come: an unbound unit would
    // sample opaque black over the picture.
    static const uint8_t kClear[16 * 16 * 4] = {};
    const OV_RECT corner = {1, 1, 17, 17};
    const OV_SIZE size = {16, 16};
    if (!logo_texture)
        setOverlayLocked(true, &corner, kClear, &size);
    if (!subtitle_texture)
        setOverlayLocked(false, &corner, kClear, &size);
    applySizeModeLocked();
    return 0;
}

void ES2Renderer::applySizeModeLocked()
{
    layer_shows_drawing = false;
    float tx = sprite_tex_x, ty = sprite_tex_y;
    float left = 0, right = tx, top = 0, bottom = ty;
    if (size_mode == 1 || size_mode == 2) {
        // z is how much of the canvas the view spans around its middle; mode 0 spans it exactly.
        // For the 640x480 canvas, mode 1 takes 0.75: left is (0.625 - 0.46875) / 2 = 0.078, or
        // column 80, and top is 0.117, or row 60, so the 360 picture rows fill the height and the
        // sides are cut. Mode 2 takes the magnification, 2, and spans 1280 columns, so on a view
        // 1280 wide a source pixel covers one screen pixel.
        float z = size_mode == 1 ? vec_ratio : g_magnify_ratio;
        left = (tx - z * tx) / 2;
        right = (tx + z * tx) / 2;
        top = (ty - z * ty) / 2;
        bottom = (ty + z * ty) / 2;
    } else if (size_mode != 0) {
        // An unknown mode leaves the coordinates as they are.
        return;
    }
    float coords[8] = {left, top, right, top, left, bottom, right, bottom};
    std::copy(std::begin(coords), std::end(coords), spriteTexcoords);
}

int ES2Renderer::set_size_mode(int mode)
{
    // The lock is enough here: only member arrays change, and GL reads them at the next draw.
    std::lock_guard<std::mutex> lock(render_lock_);
    if (mode == size_mode)
        return 0;
    size_mode = mode;
    applySizeModeLocked();
    return 0;
}

int ES2Renderer::get_size_mode()
{
    std::lock_guard<std::mutex> lock(render_lock_);
    return size_mode;
}

int ES2Renderer::setOverlayLocked(bool logo, const OV_RECT *rect, const uint8_t *buffer,
                                  const OV_SIZE *size)
{
    layer_shows_drawing = false;
    int w = size->x, h = size->y;
    if (w <= 0 || h <= 0)
        return 0;
    int vw = video_rect.width(), vh = video_rect.height();
    int tw = 16, th = 16;
    // The texture holds the image and spans at least half the video rectangle: a logo 200 wide in
    // a rectangle 1280 wide gets 1024, since 512 is less than 640.
    while (tw < w || 2 * tw < vw)
        tw *= 2;
    while (th < h || 2 * th < vh)
        th *= 2;
    GLuint &texture = logo ? logo_texture : subtitle_texture;
    glDeleteTextures(1, &texture);
    glActiveTexture(logo ? GL_TEXTURE1 : GL_TEXTURE2);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    setTextureParameters(GL_NEAREST, GL_LINEAR);
    // The image goes in at (1, 1) of a clear texture. Samples to its left or above are clamped to
    // the empty first column and row, so no edge smears over the picture.
    std::vector<uint8_t> clear(static_cast<size_t>(tw) * th * 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, clear.data());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);

    // The coordinates belong to the corners of the whole quad. For an image 200 wide in a rect 200
    // wide at left 100, with vw 1280 and tw 1024, left is -100 / 1024 and right is 1180 / 1024, so
    // pixel 100 samples coordinate 0.
    float rw = float(rect->width()), rh = float(rect->height());
    float left = rect->left < 1 ? 0 : -rw * float(rect->left) / float(tw * w);
    float top = rect->top < 1 ? 0 : -rh * float(rect->top) / float(th * h);
    float right = rw * float(vw - rect->left) / float(tw * w);
    float bottom = rh * float(vh - rect->top) / float(th * h);
    float coords[8] = {left, top, right, top, left, bottom, right, bottom};
    std::copy(std::begin(coords), std::end(coords), logo ? logoTexcoords : subtitleTexcoords);
    if (logo) {
        video_logo_rect = *rect;
        video_logo_size = *size;
    } else {
        subtitle_width = w;
        subtitle_height = h;
    }
    glUseProgram(program);
    return 0;
}

int ES2Renderer::set_video_logo(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size)
{
    if (!rect || !buffer || !size)
        return 0;
    Scope scope(*this);
    if (!scope.current())
        return 0;
    setOverlayLocked(true, rect, buffer, size);
    return logo_texture ? 1 : 0;
}

int ES2Renderer::set_video_subtitle(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size)
{
    if (!rect || !buffer || !size)
        return 0;
    Scope scope(*this);
    if (!scope.current())
        return 0;
    return setOverlayLocked(false, rect, buffer, size);
}

void ES2Renderer::applyPendingLocked()
{
    if (!need_update_rect)
        return;
    OV_RECT rect = new_video_rect, src = new_video_src_rect;
    setVideoRectLocked(&rect, &src);
    need_update_rect = false;
    static const uint8_t kClear[32 * 32] = {};
    // The size test keeps the upload inside kClear: 16x16 at four bytes is exactly its 1024 bytes.
    // A larger logo keeps its texture and coordinates.
    if (video_logo_size.x > 0 && video_logo_size.y > 0 &&
        size_t(video_logo_size.x) * size_t(video_logo_size.y) * 4 <= sizeof kClear)
        setOverlayLocked(true, &video_logo_rect, kClear, &video_logo_size);
}

void ES2Renderer::drawLocked()
{
    glUseProgram(program);
    // The coordinates run top left, top right, bottom left, bottom right, which a strip turns into
    // two triangles.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer);
    // A false result leaves refresh_video free to draw again.
    layer_shows_drawing = context_->presentRenderbuffer(*layer_);
}

// y, u and v are the bytes per row of each plane, and h is the number of luma rows to copy. The
// result is 0 whether or not a frame was drawn.
int ES2Renderer::render_buffer(const uint8_t *buffer, int h, int y, int u, int v)
{
    Scope scope(*this);
    if (!scope.current() || !buffer)
        return 0;
    // Comes before the texture test, because applying stored rectangles may create the textures.
    applyPendingLocked();
    if (!program || (yuv_ctx.use_yuv ? !yuv_ctx.yuvTexture[0] : !spriteTexture))
        return 0; // no rectangles yet: nowhere to draw
    int sw = video_src_rect.width(), sh = video_src_rect.height();
    int type = pictureType();
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    glViewport(0, 0, backingWidth, backingHeight);
    glClear(GL_COLOR_BUFFER_BIT);

    picture_linesize_y = y;
    if (type == kPictureTypeInterleaved) {
        // A texel holds a pair of chroma bytes here, so a 640-byte row is 320 texels.
        picture_linesize_u = picture_linesize_v = u / 2;
    } else {
        picture_linesize_u = u;
        picture_linesize_v = v;
    }
    // Centres the picture on the canvas: 360 rows in 480 give yo = 60, and 640 columns in 640 give
    // xo = 0.
    int xo = std::max(0, (sub_img_width - sw) / 2);
    int yo = std::max(0, (sub_img_height - sh) / 2);

    if (yuv_ctx.use_yuv) {
        size_t planeY = size_t(picture_linesize_y) * size_t(sh);
        const uint8_t *uData, *vData;
        if (uv_pix_type == GL_LUMINANCE_ALPHA) {
            // The shader reads alpha, the second byte of each pair. Starting one byte early puts
            // the first chroma byte there for U, and starting on the pair itself puts the second
            // byte there for V.
            uData = buffer + planeY - 1;
            vData = buffer + planeY;
        } else {
            uData = buffer + planeY;
            vData = buffer + planeY + size_t(picture_linesize_u) * size_t(sh) / 2;
        }
        // At least two luma texels and one chroma texel stay free before the picture, which keeps
        // the half-size planes in step: xo = 0 and yo = 60 give x0 = 2, y0 = 60, cx = 1 and cy =
        // 30.
        int x0 = std::max(2, xo), y0 = std::max(2, yo);
        int cx = std::max(1, xo / 2), cy = std::max(1, yo / 2);
        // A picture wider than its texture (a stride far past the canvas)
        // would be refused by GL part way: draw nothing instead.
        if (x0 + picture_linesize_y > yuv_ctx.raw_yuv_width || y0 + h > yuv_ctx.raw_yuv_height)
            return 0;
        for (int i = 0; i < 3; ++i)
            glUniform1i(yuv_ctx.uniform_yuv[i], 3 + i);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, yuv_ctx.yuvTexture[0]);
        // GL is given no row length apart from the width, so the full stride is uploaded, padding
        // included.
        glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, picture_linesize_y, h, GL_ALPHA, GL_UNSIGNED_BYTE,
                        buffer);
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, yuv_ctx.yuvTexture[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, cx, cy, picture_linesize_u, h / 2, uv_pix_type,
                        GL_UNSIGNED_BYTE, uData);
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, yuv_ctx.yuvTexture[2]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, cx, cy, picture_linesize_v, h / 2, uv_pix_type,
                        GL_UNSIGNED_BYTE, vData);
    } else {
        // RGBA rows are read back to back, sw * 4 bytes each.
        int x0 = std::max(1, xo), y0 = std::max(1, yo);
        if (x0 + sw > texture_size_x_real || y0 + sh > texture_size_y)
            return 0;
        glUniform1i(glGetUniformLocation(program, "txture_y"), 0);
        glUniform1i(uniforms[0], 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, spriteTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    }
    drawLocked();
    return 0;
}

int ES2Renderer::refresh_video()
{
    Scope scope(*this);
    // Repeats the last uploaded frame, and only when something has changed since the layer last
    // showed a drawing.
    if (!scope.current() || !program || layer_shows_drawing)
        return 0;
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    glViewport(0, 0, backingWidth, backingHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    drawLocked();
    return 0;
}

int ES2Renderer::clear_video_view()
{
    Scope scope(*this);
    if (!scope.current())
        return 0;
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer);
    context_->presentRenderbuffer(*layer_);
    // The layer now shows black rather than the frame, so a later refresh_video brings the frame
    // back.
    layer_shows_drawing = false;
    return 0;
}

ES2RendererGeometry ES2Renderer::geometry()
{
    // Copied under the lock, so the values all belong to the same set of rectangles.
    std::lock_guard<std::mutex> lock(render_lock_);
    ES2RendererGeometry g = {video_rect,      video_src_rect, vec_ratio,           g_magnify_ratio,
                             sprite_tex_x,    sprite_tex_y,   sub_img_width,       sub_img_height,
                             texture_size_x,  texture_size_y, texture_size_x_real, {},
                             need_update_rect};
    std::copy(std::begin(spriteTexcoords), std::end(spriteTexcoords), g.sprite_texcoords);
    return g;
}
