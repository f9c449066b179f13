// OpenGL ES 2 for the kit without a display: a context on Mesa's
// surfaceless EGL platform (software rendering), and a layer that shows
// what a renderer presents. A renderer makes the context current on its
// own thread, gives the bound render buffer storage of the layer's size,
// draws, and presents: the pixels are read back into the layer's latest
// frame under the layer's lock, which the window and the PNGs then draw.
#pragma once

#include <memory>
#include <mutex>

#include "ui_layer.h"

namespace ui
{

class GLLayer : public Layer
{
  public:
    const char *className() const override { return "CAEAGLLayer"; }

    // The last presented frame (null before the first); any thread.
    ImagePtr latestFrame() const;
    void drawInContext(GraphicsContext &context) override;

  private:
    friend class GLContext;
    void present(ImagePtr frame);

    mutable std::mutex mutex_;
    ImagePtr frame_; // under mutex_
};

class GLContext
{
  public:
    // A GLES 2 context; null when EGL or GLES 2 cannot be had here.
    static std::unique_ptr<GLContext> create();
    ~GLContext();
    GLContext(const GLContext &) = delete;
    GLContext &operator=(const GLContext &) = delete;

    // Binds the context to the calling thread, with no surface (draw into
    // a framebuffer of your own); null releases the thread's context.
    static bool setCurrentContext(GLContext *context);

    // Gives the render buffer bound now storage of the layer's size in
    // pixels (at least 1 x 1), RGBA 8 bits a channel. The context must be
    // current.
    bool renderbufferStorageFromLayer(const GLLayer &layer);
    // Reads the bound framebuffer's pixels (the storage's size) into the
    // layer's latest frame and asks the main run loop for a turn, so a
    // window redraws.
    bool presentRenderbuffer(GLLayer &layer);

  private:
    GLContext() = default;
    void *display_ = nullptr; // EGLDisplay
    void *context_ = nullptr; // EGLContext
    int width_ = 0;           // of the last storage given
    int height_ = 0;
};

} // namespace ui
