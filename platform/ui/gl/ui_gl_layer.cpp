/*
 * Carries pictures drawn with GLES on one thread to a layer drawn on another. A renderer makes a
 * GLContext current, has renderbufferStorageFromLayer size its render buffer, draws, and calls
 * presentRenderbuffer, which reads the pixels back and swaps them into the layer. latestFrame and
 * present share the layer's mutex, so a drawing thread gets either the old frame or the new one,
 * whole. The storage call has to come first, as it records the size that presenting reads.
 */
#include "ui_gl_layer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fnd_run_loop.h"
#include "ui_graphics.h"

namespace ui
{

ImagePtr GLLayer::latestFrame() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

void GLLayer::present(ImagePtr frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    frame_ = std::move(frame);
}

void GLLayer::drawInContext(GraphicsContext &context)
{
    // The shared pointer taken here keeps the frame alive while it is drawn, so the lock is not
    // held during drawing. The picture is stretched to the bounds if the layer has changed size
    // since.
    if (ImagePtr frame = latestFrame())
        context.drawImage(*frame, Rect(0, 0, bounds().size.width, bounds().size.height));
}

namespace
{

EGLDisplay surfacelessDisplay()
{
    // The entry point belongs to an EGL extension, so it is looked up at run time; without it the
    // result is the same as for no display.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return EGL_NO_DISPLAY;
    return display;
}

} // namespace

std::unique_ptr<GLContext> GLContext::create()
{
    EGLDisplay display = surfacelessDisplay();
    if (display == EGL_NO_DISPLAY)
        return nullptr;
    // The surfaceless platform offers pbuffer configurations only (the
    // default asks for windows).
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    // eglChooseConfig also succeeds when nothing matches, and config is then unset, so the count
    // is checked before config is used.
    if (eglBindAPI(EGL_OPENGL_ES_API) &&
        eglChooseConfig(display, configAttributes, &config, 1, &count) && count == 1)
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        // The display is reference counted by EGL per process: other
        // contexts on it live on.
        return nullptr;
    }
    std::unique_ptr<GLContext> out(new GLContext());
    out->display_ = display;
    out->context_ = context;
    return out;
}

GLContext::~GLContext()
{
    // EGL puts off destroying a context that is still current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

bool GLContext::setCurrentContext(GLContext *context)
{
    if (!context) {
        EGLDisplay display = eglGetCurrentDisplay();
        // With no display current the thread has no context to release, which counts as success.
        return display == EGL_NO_DISPLAY ||
               eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    return eglMakeCurrent(context->display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context_);
}

bool GLContext::renderbufferStorageFromLayer(const GLLayer &layer)
{
    Size size = layer.bounds().size;
    int width = std::max(1, static_cast<int>(std::lround(size.width)));
    int height = std::max(1, static_cast<int>(std::lround(size.height)));
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    // On failure width_ and height_ keep the size of the last storage that was given.
    if (glGetError() != GL_NO_ERROR)
        return false;
    width_ = width;
    height_ = height;
    return true;
}

bool GLContext::presentRenderbuffer(GLLayer &layer)
{
    if (width_ <= 0 || height_ <= 0)
        return false;
    size_t row = static_cast<size_t>(width_) * 4;
    // With a height of 180, row 0 of flipped comes from row 179 of pixels, and row 179 from row 0.
    std::vector<uint8_t> pixels(row * height_), flipped(row * height_);
    // Rows are then packed without padding whatever the alignment was before, so row y starts at y
    // * row.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR)
        return false;
    // GL's rows run bottom up; pictures' top down.
    for (int y = 0; y < height_; y++)
        std::copy_n(pixels.data() + (height_ - 1 - y) * row, row, flipped.data() + y * row);
    ImagePtr frame = Image::fromRgba(flipped.data(), flipped.size(), width_, height_);
    if (!frame)
        return false;
    layer.present(std::move(frame));
    // Posted after the frame is stored, so the turn it causes already finds the new picture.
    fnd::RunLoop::main().post([] {});
    return true;
}

} // namespace ui
