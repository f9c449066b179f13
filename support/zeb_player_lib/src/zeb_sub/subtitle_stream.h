// The buffered reader through which the text subtitle reader reads files.
// A path is opened by the first stream kind whose protocol prefix
// ("name://") it carries; a plain path is a local file.
#pragma once

#include <cstdint>

enum : int {
    STREAM_BUFFER_SIZE = 2048,
    STREAM_READ_CHUNK = 65536,
};

// Stream kind types.
enum : int {
    STREAMTYPE_NONE = -1, // an empty stream: reads nothing
    STREAMTYPE_FILE = 0,
    STREAMTYPE_STREAM = 9, // never reconnects
    STREAMTYPE_MF = 18,    // a multi-file source, read elsewhere
};

// Seek capabilities.
enum : int {
    STREAM_SEEK_BW = 2,
    STREAM_SEEK_FW = 4,
    STREAM_SEEK = STREAM_SEEK_BW | STREAM_SEEK_FW,
};

// Control questions.
enum : int {
    STREAM_CTRL_RECONNECT = 0,
    STREAM_CTRL_GET_SIZE = 7,
};

// File format a kind may announce for its source.
enum : int {
    DEMUXER_TYPE_UNKNOWN = 0,
    DEMUXER_TYPE_MF = 16,
};

struct subtitle_stream {
    int (*fill_buffer)(subtitle_stream *s, char *buffer, int max_len);
    int (*seek)(subtitle_stream *s, int64_t pos);
    int (*control)(subtitle_stream *s, int cmd, int64_t *arg);
    void (*close)(subtitle_stream *s);
    int fd;
    int type;
    int flags;
    int sector_size;
    int read_chunk;
    int buf_pos;
    int buf_len;
    int64_t pos;
    int64_t start_pos;
    int64_t end_pos; // 0 when unknown
    int eof;
    int mode;
    char *url;
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

// Opens a path for reading; null when no kind opens it. *file_format gets
// the format a kind announces (DEMUXER_TYPE_UNKNOWN otherwise).
subtitle_stream *open_stream(const char *path, int *file_format);
void free_stream(subtitle_stream *s);

// Reads the next block into the buffer: its length, 0 at the end.
int stream_fill_buffer(subtitle_stream *s);
// 1 when at pos, 0 when it cannot get there.
int stream_seek_long(subtitle_stream *s, int64_t pos);
void stream_reset(subtitle_stream *s);
// The position of the next byte to be read.
int64_t stream_tell(const subtitle_stream *s);
// Goes to pos: within the buffer when it still holds pos, else by a seek.
int stream_seek(subtitle_stream *s, int64_t pos);
// Copies bytes up to and including the delimiter (at most size - 1 of them,
// terminated). Line modes 1 and 2 read UTF-16 (little- and big-endian), write
// UTF-8 and take the delimiter as a code unit. Null when nothing was read at
// the end of the stream.
char *stream_read_until(subtitle_stream *s, char *buffer, int size, char delimiter, int line_mode);
