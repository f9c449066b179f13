// Parses a sharing computer's folder listing into the ordered entry list
// ROUNDS times and prints "SECONDS ENTRIES", so that bench/lan_listing can
// time it beside Python's ElementTree on the same document.
// Usage: lan_listing_bench FILE ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "NBWirelessShareParse.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE ROUNDS\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string body = text.str();
    int rounds = std::atoi(argv[2]);
    size_t entries = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        NBWirelessShareFileList list =
            NBWirelessShareParseListing(body.data(), body.size(), nullptr);
        entries = list ? list->size() : 0;
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", spent.count(), entries);
    return entries == 0;
}
