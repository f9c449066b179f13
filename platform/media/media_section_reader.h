// A reader of the first video track of a media file, giving its pictures in
// decode-finished (display) order as bi-planar 4:2:0 samples: one luma plane
// and one interleaved Cb/Cr plane (NV12). It stands in for the tablet's
// hardware asset reader and does the same job with FFmpeg's H.264 decoder:
// open, choose the output format, start, then pull samples until the status
// says the track is done.
//
// One reader belongs to one thread at a time; it has no locks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace media
{

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// Bi-planar 4:2:0 with luma in video range (16-235) and full range (0-255).
constexpr uint32_t kPixelFormat420v = fourcc('4', '2', '0', 'v');
constexpr uint32_t kPixelFormat420f = fourcc('4', '2', '0', 'f');

enum class ReaderStatus {
    Unknown,   // opened, not started
    Reading,   // started, samples may follow
    Completed, // every sample of the track was given
    Failed,    // the file or a picture could not be decoded
};

// One decoded picture. The planes belong to the reader and stay valid until
// the next call of nextSample or the reader's end.
struct Sample {
    int64_t timeMs = 0; // presentation time on the track's clock
    int width = 0;
    int height = 0;
    const uint8_t *planes[2] = {nullptr, nullptr}; // luma, interleaved chroma
    int lineSizes[2] = {0, 0};
};

class SectionReader
{
  public:
    // Opens `path` and takes its first video track; null with a reason in
    // `error` when the file cannot be read or has no H.264 video track.
    static std::unique_ptr<SectionReader> open(const std::string &path,
                                               std::string *error = nullptr);
    ~SectionReader();
    SectionReader(const SectionReader &) = delete;
    SectionReader &operator=(const SectionReader &) = delete;

    int width() const;
    int height() const;
    // Chooses the output format before start: kPixelFormat420v or
    // kPixelFormat420f; false for any other format or once started.
    bool setOutputFormat(uint32_t format);
    // Opens the decoder; false (status Failed) when it cannot.
    bool start();
    ReaderStatus status() const;
    // The next picture; false at the end of the track (status Completed) or
    // on a decoding error (status Failed).
    bool nextSample(Sample *sample);

    struct State;

  private:
    explicit SectionReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace media
