// The input layer: one kind of handle for local files and network streams.
// FFmpeg reaches it through the decoder's input hooks, the player core
// through its input handle.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zeb_netdownload.h"

// A buffering hook: called with the input and the argument given with it.
typedef void (*zeb_io_blocked_hook)(void *input, void *argument);
// Answers 1 when reads for that name must stop (the player is closing).
typedef int (*zeb_io_interrupt_query)(const char *name);
typedef void (*zeb_io_interrupted_func)(void *input, void *argument);

enum : uint32_t {
    ZEB_IO_NAME_SIZE = 1024,
    // The movie-info record a marker URL carries.
    ZEB_MOVIE_INFO_SIZE = 3360,
};

struct zeb_io {
    int network;
    FILE *file;
    netdownload_stream *stream;
    int blocked;
    zeb_io_blocked_hook blocked_start;
    void *blocked_start_argument;
    zeb_io_blocked_hook blocked_end;
    void *blocked_end_argument;
    char name[ZEB_IO_NAME_SIZE];
    int last_read_result;
};

// The marker URLs that carry a movie-info record begin with this.
extern const char ZEB_IO_MARKER_PREFIX[];

int io_init(void *host_argument);
void io_uninit(void);
zeb_io *io_open(const char *name);
void io_close(zeb_io *input);
zeb_io *get_io_handle(const char *name);
// Bytes delivered (0 at the end), -1 stopped or -2 read interrupted.
int io_read(uint8_t *buffer, int size, zeb_io *input);
int get_io_read_result(zeb_io *input);
int64_t io_get_length(zeb_io *input);
int64_t io_get_havedownloaded_file_offset(zeb_io *input);
int64_t io_get_file_read_pos(zeb_io *input);
int io_get_movie_bitrate(zeb_io *input);
// The new position, or -1 when a local file cannot go there.
int64_t io_seek(int64_t offset, zeb_io *input);
int io_get_rate(zeb_io *input);
int io_get_buffered_percents(zeb_io *input);
int io_is_download_finished(zeb_io *input);
void io_reset_buffered_buffer_pos(zeb_io *input);
int io_do_block(zeb_io *input, int seconds);
void io_interrupt_all(zeb_io *input);
void io_resume(zeb_io *input);
void io_interrupt_read(zeb_io *input);
void io_resume_read(zeb_io *input);
int io_set_real_read_size(zeb_io *input, int bytes);
uint32_t io_get_vod_task_id(zeb_io *input);
int io_report_user_data(zeb_io *input, const void *block, int length);
void set_io_interrupt_func(zeb_io_interrupt_query query);
void set_io_blocked_start_func(zeb_io *input, zeb_io_blocked_hook hook, void *argument);
void set_io_blocked_end_func(zeb_io *input, zeb_io_blocked_hook hook, void *argument);
void io_set_download_interrupted_callback(zeb_io_interrupted_func function, void *argument);
// Writes the marker URL for the record after the buffer's current text
// (the base name); 0 when the buffer is too small, else 1. Only records
// packed here are ever taken back from a marker URL.
int io_pack_user_data_to_url(char *buffer, uint32_t buffer_size, const void *record,
                             uint32_t record_size);
