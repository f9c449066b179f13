// Gathers what the worker delivers to callbacks, for tests to wait on.
#pragma once

#include "zeb_get_mediainfo_thumbnail.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct GmtResult {
    int status;
    std::string path;
    bool has_info;
    zeb_gmt_general_info general; // texts cleared: only numbers kept
    zeb_gmt_video_info video;
    zeb_gmt_audio_info audio;
    std::string format_name, video_codec, audio_codec;
    int picture_width, picture_height;
    int save_result; // of zeb_gmt_save_picture during the callback, or -1
};

class GmtCollector
{
  public:
    // Saved during the callback when a picture is there and save_dir is set.
    std::string save_dir;
    // Runs inside the callback before the result is recorded.
    std::function<void(zeb_gmt_output *)> hook;

    zeb_gmt_request request(const std::string &path, int64_t position, int w, int h);
    // Waits (bounded) until count results have come; false otherwise.
    bool wait_for(size_t count);
    std::vector<GmtResult> results();

  private:
    static void callback(uintptr_t user, zeb_gmt_output *output);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<GmtResult> results_;
};
