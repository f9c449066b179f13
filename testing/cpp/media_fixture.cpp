/*
 * Makes media files with ffmpeg and reads back reference values: properties through ffprobe,
 * per-frame hashes and raw audio through ffmpeg. The frame hashes serve as the expected side for
 * nv12_md5, which hashes a picture held in memory in the same packed layout.
 */
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ov_md5.h"
#include "temp_dir.h"

namespace
{

TempDir &media_dir()
{
    // One folder for the whole process, made on first use and destroyed at exit.
    static TempDir dir;
    return dir;
}

} // namespace

std::string make_media(const std::string &name, const std::string &args)
{
    std::string path = media_dir().file(name);
    // The name alone is the key: asking again with other args returns the file made first.
    if (read_whole_file(path).empty()) {
        std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
        EXPECT_EQ(run_command(cmd), 0) << cmd;
    }
    return path;
}

std::string probe(const std::string &path, const std::string &args)
{
    std::string out;
    run_command("ffprobe -v error " + args + " -of csv=p=0 '" + path + "'", &out);
    // ffprobe's csv rows can end in a comma as well as a newline; both would spoil comparisons.
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

int64_t probe_int(const std::string &path, const std::string &args)
{
    // Output that does not start with a number, empty output included, gives 0.
    return strtoll(probe(path, args).c_str(), nullptr, 10);
}

namespace
{

// The hashes of `ffmpeg -f framemd5` on the first video stream, converted to
// `pix_fmt`, in output order.
std::vector<std::string> framemd5_in(const std::string &path, const std::string &input_options,
                                     const char *pix_fmt)
{
    std::string out;
    run_command("ffmpeg -nostdin -v error " + input_options + " -i '" + path +
                    "' -map 0:v:0 -pix_fmt " + pix_fmt + " -f framemd5 -",
                &out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // framemd5 begins with "#" header lines, which carry no frame.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field, padded with spaces before it.
        size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        size_t start = line.find_first_not_of(' ', comma + 1);
        hashes.push_back(line.substr(start));
    }
    return hashes;
}

} // namespace

std::vector<std::string> frame_md5s(const std::string &path, const std::string &input_options)
{
    return framemd5_in(path, input_options, "yuv420p");
}

std::vector<std::string> frame_md5s_nv12(const std::string &path)
{
    return framemd5_in(path, "", "nv12");
}

std::string nv12_md5(const uint8_t *const planes[2], const int line_sizes[2], int width, int height)
{
    MD5_CTX ctx;
    md5_initialize(&ctx);
    // Chroma is halved rounding up, as interleaved pairs: a 5x5 picture has 5 rows of 5 luma
    // bytes, then 3 rows of 6.
    const int rows[2] = {height, (height + 1) / 2};
    const int bytes[2] = {width, (width + 1) / 2 * 2};
    // Row by row, so that the padding a line size may include stays out of the hash.
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < rows[plane]; y++)
            md5_update(&ctx, planes[plane] + static_cast<ptrdiff_t>(y) * line_sizes[plane],
                       static_cast<uint32_t>(bytes[plane]));
    uint8_t sum[16];
    md5_finish(&ctx, sum);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

std::string decode_s16le(const std::string &path, int channels)
{
    std::string out;
    run_command("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -ac " +
                    std::to_string(channels) + " -f s16le -acodec pcm_s16le -",
                &out);
    return out;
}
