// Builds the animated GIF view from a file (the parse, the frame files'
// decoding and the compositing of every frame) a number of times and prints
// the seconds one build took on average, so that bench/gif_composite can set
// it beside `convert -coalesce` on the same file.
// Usage: gif_composite_bench FILE [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "QZGifImageView.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: gif_composite_bench FILE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? atoi(argv[2]) : 10;
    std::ifstream in(argv[1], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t frames = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        auto view = QZGifImageView::initWithGIFData(data);
        frames = view ? view->animationImages().size() : 0;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (frames == 0) {
        fprintf(stderr, "gif_composite_bench: %s gave no animation\n", argv[1]);
        return 1;
    }
    printf("%.6f %zu\n", took.count() / rounds, frames);
    return 0;
}
