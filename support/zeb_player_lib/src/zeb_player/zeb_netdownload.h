// Network streaming: each network input is an engine VOD task whose data a
// reader thread copies, in order, into the input's ring buffer.
#pragma once

#include <cstdint>

struct netdownload_stream;

typedef void (*netdownload_interrupted_handler)(netdownload_stream *stream, void *argument);

enum : int {
    NETDOWNLOAD_READ_STOPPED = -1,
    NETDOWNLOAD_READ_INTERRUPTED = -2,
    // Less than asked came; more follows.
    NETDOWNLOAD_READ_PARTIAL = -3,
};

int netdownload_init(void *host_argument);
void netdownload_uninit(void);
// Set by the player's close (ends every wait for a file size), cleared by its load.
void netdownload_set_stop_waiting_for_file_size(int on);
netdownload_stream *netdownload_open(const char *url);
// record: a movie-info record of record_size bytes.
netdownload_stream *netdownload_open_with_user_data(const char *url, const void *record,
                                                    uint32_t record_size);
void netdownload_close(netdownload_stream *stream);
// *length: in, the bytes wanted; out, the bytes delivered.
int netdownload_read(uint8_t *buffer, int *length, netdownload_stream *stream);
int64_t netdownload_seek(int64_t offset, netdownload_stream *stream);
int64_t netdownload_get_file_size(netdownload_stream *stream);
int netdownload_get_rate(netdownload_stream *stream);
void netdownload_reset_buffered_buffer_pos(netdownload_stream *stream);
int netdownload_get_buffered_percents(netdownload_stream *stream);
void netdownload_io_interrupt_all(netdownload_stream *stream);
void netdownload_io_resume(netdownload_stream *stream);
void netdownload_io_interrupt_read(netdownload_stream *stream);
void netdownload_io_resume_read(netdownload_stream *stream);
int netdownload_do_block(netdownload_stream *stream, int seconds);
int64_t netdownload_havedownloaded_file_offset(netdownload_stream *stream);
int64_t netdownload_get_file_read_pos(netdownload_stream *stream);
int netdownload_get_movie_bitrate(netdownload_stream *stream);
void netdownload_set_real_read_size(netdownload_stream *stream, int bytes);
uint32_t netdownload_get_vod_task_id(netdownload_stream *stream);
int netdownload_report_user_data(netdownload_stream *stream, const void *block, int length);
int netdownload_is_download_finished(netdownload_stream *stream);
void netdownload_set_download_interrupted_callback(netdownload_interrupted_handler handler,
                                                   void *argument);
