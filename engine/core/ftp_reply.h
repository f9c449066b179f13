// Reading an FTP server's replies and building the pipe's commands: pure
// functions on byte buffers, so that every server text goes through code
// that can be tested and fuzzed alone.
#pragma once

#include <cstdint>

enum : uint32_t { FTP_PASV_HOST_SIZE = 128 };

// One reply line found in a buffer: its code, its text (after the code and
// the blank) and where the line ends (past its "\r\n").
struct FTP_REPLY {
    uint32_t code;
    uint32_t text_start;
    uint32_t text_length;
    uint32_t end;
};

// Finds the reply to handle among the complete lines of buffer[0, *length).
// A reply line is three digits alone or followed by a blank; continuation
// lines and other text are passed over. A 220 greeting is cut out of the
// buffer (with everything before it) and the scan starts again; a 451 line,
// and a 226 line after PASV when "227" follows, are passed over. 0 and the
// reply, or FTP_PIPE_ERR_REPLY_INCOMPLETE when no complete reply line is there.
int ftp_reply_find(char *buffer, uint32_t *length, uint32_t last_command, FTP_REPLY *reply);
// "(h1,h2,h3,h4,p1,p2)" of a 227 text: the dotted host and the port.
int ftp_reply_parse_pasv(const char *text, uint32_t length, char host[FTP_PASV_HOST_SIZE],
                         uint16_t *port);
// The size of a 213 reply to SIZE: the trimmed text, digits only.
int ftp_reply_parse_size(const char *text, uint32_t length, uint64_t *size);
// The size a 125 or 150 reply gives in its last "(N bytes)".
int ftp_reply_parse_transfer_size(const char *text, uint32_t length, uint64_t *size);
// The size fact of an MLST reply's entry line (" type=file;size=N;... name",
// RFC 3659; fact names in any case) found in buffer[0, length): 0, or
// FTP_PIPE_ERR_BAD_FILE_SIZE when no entry line gives a size.
int ftp_reply_parse_mlst_size(const char *buffer, uint32_t length, uint64_t *size);
// The directory a 550 reply to CWD names before its ':' ("/real/dir: No such
// file or directory"), with a '/' appended: 0, or -1 when the text holds no
// usable one.
int ftp_reply_parse_550_directory(const char *text, uint32_t length, char *directory,
                                  uint32_t size);
// verb, a blank and value (none without value), then "\r\n", into out:
// FTP_PIPE_ERR_UNSAFE_VALUE when value holds CR or LF (or the text does not
// fit), else 0 and the length.
int ftp_build_command(const char *verb, const char *value, char *out, uint32_t size,
                      uint32_t *length);
