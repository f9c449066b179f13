// The worker, the media file it opens per request, and the steps between.
#pragma once

#include "zeb_get_mediainfo_thumbnail.h"
#include "zeb_port.h"
#include "zeb_queue.h"

#include <atomic>

struct AVFormatContext;
struct AVCodecContext;

struct zeb_gmt_worker {
    queue_new *input;  // zeb_gmt_request *, filled under the library lock
    queue_new *output; // zeb_gmt_output * of requests without a callback
    zeb_thread *thread;
    zeb_semaphore *semaphore; // one signal per queued request
    std::atomic<int> stop;
};

struct zeb_gmt_media_file {
    AVFormatContext *format;
    AVCodecContext *video;
    AVCodecContext *audio;
    int video_index; // -1 when absent
    int audio_index;
};

// Destroy modes.
enum : int {
    ZEB_GMT_STOP_NOW = 1,
    ZEB_GMT_STOP_IF_DELIVERED = 2, // refused while outputs wait in the output queue
};

int zeb_get_mediainfo_thumbnail_create_thread(zeb_gmt_worker **worker);
int zeb_get_mediainfo_thumbnail_destory_thread(zeb_gmt_worker *worker, int mode);
int zeb_get_mediainfo_thumbnail_add_task(zeb_gmt_worker *worker, const zeb_gmt_request *request);
// stop, when given, cancels the save with 35 once set.
int zeb_get_mediainfo_thumbnail_save_picture(const std::atomic<int> *stop,
                                             const zeb_gmt_picture *picture, const char *path);
void zeb_get_mediainfo_thumbnail_free_output(zeb_gmt_output *output);
void zeb_gmt_free_request(zeb_gmt_request *request);

// Media file steps; each returns a ZEB_GMT_* code.
int media_file_init(zeb_gmt_media_file *file, const char *path, const std::atomic<int> *stop);
void media_file_uninit(zeb_gmt_media_file *file);
int get_media_info(const zeb_gmt_media_file *file, zeb_gmt_media_info **info);
void zeb_gmt_free_media_info(zeb_gmt_media_info *info);
int get_preview_image(const std::atomic<int> *stop, zeb_gmt_media_file *file, int64_t position,
                      int width, int height, zeb_gmt_picture **picture);
void zeb_gmt_free_picture(zeb_gmt_picture *picture);
// Where the preview is taken: past the end of the video, half its length.
int64_t zeb_gmt_preview_position(const zeb_gmt_media_file *file, int64_t position);
int rgb2bmp(const std::atomic<int> *stop, const char *path, const uint8_t *rgba, int width,
            int height, int bits_per_pixel);
