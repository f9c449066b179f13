// The FFmpeg decoder back end is not built yet: no player has a file open
// through it, so no file has subtitle streams to list.
#include "decoder_subtitle_streams.h"

int zeb_decoder_subtitle_stream_count(void *)
{
    return 0;
}

int zeb_decoder_subtitle_stream_title(void *, int, char *title, size_t size)
{
    if (size > 0)
        title[0] = '\0';
    return 0;
}
