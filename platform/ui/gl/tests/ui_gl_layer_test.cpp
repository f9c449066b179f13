// GLES 2 on Mesa's surfaceless EGL: a pattern drawn on a renderer's own
// thread reads back exactly into the layer, and the tree's picture shows it
// at the layer's place; storage follows the layer's size.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <thread>

#include "ui_gl_layer.h"
#include "ui_renderer.h"
#include "ui_test_support.h"
#include "ui_view.h"

using namespace ui;
using uitest::PixelIs;

namespace
{

class GLLayerTest : public uitest::UiTest
{
};

// Draws on its own thread, as a video renderer does: red over the whole
// storage, green in its top-left quarter (GL's origin is bottom-left).
bool drawPattern(GLContext &context, GLLayer &layer)
{
    bool ok = false;
    std::thread renderer([&] {
        if (!GLContext::setCurrentContext(&context))
            return;
        GLuint framebuffer, renderbuffer;
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        if (context.renderbufferStorageFromLayer(layer)) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      renderbuffer);
            GLint width, height;
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
            glViewport(0, 0, width, height);
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, height / 2, width / 2, height - height / 2);
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                 context.presentRenderbuffer(layer);
        }
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteFramebuffers(1, &framebuffer);
        GLContext::setCurrentContext(nullptr);
    });
    renderer.join();
    return ok;
}

TEST_F(GLLayerTest, APatternFromARendererThreadReadsBackExactly)
{
    auto context = GLContext::create();
    ASSERT_TRUE(context) << "no GLES 2 on surfaceless EGL";
    auto layer = std::make_shared<GLLayer>();
    auto video = std::make_shared<View>(Rect(20, 10, 64, 48), layer);
    EXPECT_FALSE(layer->latestFrame());
    ASSERT_TRUE(drawPattern(*context, *layer));

    ImagePtr frame = layer->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelWidth(), 64);
    EXPECT_EQ(frame->pixelHeight(), 48);
    EXPECT_TRUE(PixelIs(*frame, 0, 0, Color::greenColor(), 0));
    EXPECT_TRUE(PixelIs(*frame, 31, 23, Color::greenColor(), 0));
    EXPECT_TRUE(PixelIs(*frame, 32, 23, Color::redColor(), 0));
    EXPECT_TRUE(PixelIs(*frame, 31, 24, Color::redColor(), 0));
    EXPECT_TRUE(PixelIs(*frame, 63, 47, Color::redColor(), 0));

    // The tree's picture shows the frame at the view's place, unscaled.
    auto root = std::make_shared<View>(Rect(0, 0, 100, 80));
    root->setBackgroundColor(Color::blueColor());
    root->addSubview(video);
    ImagePtr screen = renderView(*root);
    EXPECT_TRUE(PixelIs(*screen, 20, 10, Color::greenColor(), 0));
    EXPECT_TRUE(PixelIs(*screen, 51, 33, Color::greenColor(), 0));
    EXPECT_TRUE(PixelIs(*screen, 52, 34, Color::redColor(), 0));
    EXPECT_TRUE(PixelIs(*screen, 83, 57, Color::redColor(), 0));
    EXPECT_TRUE(PixelIs(*screen, 84, 58, Color::blueColor(), 0));

    // Storage follows the layer's size at the next frame.
    video->setFrame(Rect(0, 0, 30, 20));
    ASSERT_TRUE(drawPattern(*context, *layer));
    EXPECT_EQ(layer->latestFrame()->pixelWidth(), 30);
    EXPECT_EQ(layer->latestFrame()->pixelHeight(), 20);
}

TEST_F(GLLayerTest, PresentingWithoutStorageFails)
{
    auto context = GLContext::create();
    ASSERT_TRUE(context);
    GLLayer layer;
    EXPECT_FALSE(context->presentRenderbuffer(layer));
    EXPECT_FALSE(layer.latestFrame());
}

} // namespace
