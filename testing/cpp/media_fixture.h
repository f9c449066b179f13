// Media files that ffmpeg makes for a test from its lavfi sources, made once
// per test program in one scratch folder, and what ffprobe says of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path of `name`, made with `ffmpeg <args> <path>` on first use.
std::string make_media(const std::string &name, const std::string &args);
// ffprobe's answer in csv without the section names, trailing separators cut.
std::string probe(const std::string &path, const std::string &args);
int64_t probe_int(const std::string &path, const std::string &args);
// The MD5 of every picture as `ffmpeg -f framemd5` gives it, in output
// order; input_options go to the decoder (e.g. "-skip_loop_filter all").
std::vector<std::string> frame_md5s(const std::string &path, const std::string &input_options = "");
// The same for pictures converted to NV12 (luma, interleaved Cb/Cr), the
// hardware path's picture type.
std::vector<std::string> frame_md5s_nv12(const std::string &path);
// The MD5 of an NV12 picture held with line sizes, hashed as framemd5 hashes
// it: rows packed tightly, luma then interleaved chroma.
std::string nv12_md5(const uint8_t *const planes[2], const int line_sizes[2], int width,
                     int height);
// The first audio stream decoded by ffmpeg to signed 16-bit, interleaved.
std::string decode_s16le(const std::string &path, int channels);
