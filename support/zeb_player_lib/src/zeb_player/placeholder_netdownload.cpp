// Network streaming through engine VOD tasks is not built yet: no stream
// can be opened (as if the engine could not be reached), so none of the
// per-stream calls is ever reached with a stream.
#include "zeb_netdownload.h"

int netdownload_init(void *)
{
    return 1;
}
void netdownload_uninit(void) {}
netdownload_stream *netdownload_open(const char *)
{
    return nullptr;
}

// The user data is ignored, and the result is the same null as from netdownload_open.
netdownload_stream *netdownload_open_with_user_data(const char *, const void *, uint32_t)
{
    return nullptr;
}

void netdownload_close(netdownload_stream *) {}

int netdownload_read(uint8_t *, int *length, netdownload_stream *)
{
    // The count is cleared, so a caller that looks only at the length sees no bytes; a null length
    // is accepted.
    if (length != nullptr)
        *length = 0;
    return NETDOWNLOAD_READ_STOPPED;
}

int64_t netdownload_seek(int64_t, netdownload_stream *)
{
    // The requested offset is ignored and position 0 is reported for any target.
    return 0;
}
int64_t netdownload_get_file_size(netdownload_stream *)
{
    // The size is reported as 1, not 0: the input layer's length is also 1 while a network size is
    // unknown.
    return 1;
}
int netdownload_get_rate(netdownload_stream *)
{
    return 0;
}
void netdownload_reset_buffered_buffer_pos(netdownload_stream *) {}
int netdownload_get_buffered_percents(netdownload_stream *)
{
    return 0;
}
void netdownload_io_interrupt_all(netdownload_stream *) {}
void netdownload_io_resume(netdownload_stream *) {}
void netdownload_io_interrupt_read(netdownload_stream *) {}
void netdownload_io_resume_read(netdownload_stream *) {}
int netdownload_do_block(netdownload_stream *, int)
{
    // Returns at once instead of waiting for data.
    return 1;
}
int64_t netdownload_havedownloaded_file_offset(netdownload_stream *)
{
    return 0;
}
int64_t netdownload_get_file_read_pos(netdownload_stream *)
{
    return 0;
}
int netdownload_get_movie_bitrate(netdownload_stream *)
{
    return 0;
}
void netdownload_set_real_read_size(netdownload_stream *, int) {}
uint32_t netdownload_get_vod_task_id(netdownload_stream *)
{
    // Zero stands for no task, as it does for local files in the input layer.
    return 0;
}
int netdownload_report_user_data(netdownload_stream *, const void *, int)
{
    return 0;
}
int netdownload_is_download_finished(netdownload_stream *)
{
    return 0;
}
// The handler is dropped, so it gets no calls from here.
void netdownload_set_download_interrupted_callback(netdownload_interrupted_handler, void *) {}
