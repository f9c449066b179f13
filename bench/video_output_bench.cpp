// Draws the planar 4:2:0 pictures of a raw file with the video view's GLES 2
// renderer (upload, draw, read-back into the layer, as in playback) at the
// picture's own size, and prints "pictures_per_second <n>". Used by
// bench/video_output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "es2_renderer.h"
#include "ui_gl_layer.h"
#include "ui_view.h"

namespace
{

// Gives the same type for any picture, so the renderer needs no decoder to ask.
int planarType(int *type)
{
    *type = 3;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s FILE.yuv WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    int width = atoi(argv[2]), height = atoi(argv[3]);
    // A full-size luma plane plus two chroma planes of a quarter each: 640 x 480 takes 460,800
    // bytes.
    size_t size = size_t(width) * size_t(height) * 3 / 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::vector<uint8_t>> pictures;
    // Only whole pictures are kept: a short read at the end fails and ends the loop. Everything is
    // in memory before the clock starts, so file reading is not timed.
    for (std::vector<uint8_t> picture(size);
         in.read(reinterpret_cast<char *>(picture.data()), std::streamsize(size));)
        pictures.push_back(picture);
    if (width <= 0 || height <= 0 || pictures.empty()) {
        fprintf(stderr, "%s: no %dx%d pictures in %s\n", argv[0], width, height, argv[1]);
        return 1;
    }
    ES2Renderer::setPictureTypeSource(planarType);
    auto layer = std::make_shared<ui::GLLayer>();
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, width, height), layer);
    auto renderer = ES2Renderer::create(layer);
    OV_RECT rect = {0, 0, width, height};
    // The order matters: the null check guards both calls, and the rectangle is set only after the
    // resize succeeded. Source and target are the same rectangle, so nothing is scaled.
    if (!renderer || !renderer->resizeFromLayer() || renderer->set_video_rect(&rect, &rect) != 0) {
        fprintf(stderr, "%s: no GLES 2 renderer here\n", argv[0]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    // The strides equal the plane widths, as the rows of the raw file are packed without padding.
    for (const auto &picture : pictures)
        renderer->render_buffer(picture.data(), height, width, width / 2, width / 2);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Without a frame in the layer the drawing produced nothing, so no rate is printed.
    if (!layer->latestFrame())
        return 1;
    printf("pictures_per_second %.0f\n", double(pictures.size()) / seconds);
    return 0;
}
