// The FTP reply reader on arbitrary bytes, as a server's control connection
// could send them: the first byte picks the last command; every reply found
// must lie inside the buffer, and each text the pipe takes from a reply goes
// through the parsers without reading outside it.
#include <cstdint>
#include <cstring>

#include "ftp_pipe.h"
#include "ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char buffer[FTP_REPLY_CAPACITY];
    if (size == 0 || size > sizeof buffer + 1)
        return 0;
    uint32_t last_command = data[0] % 13;
    uint32_t length = static_cast<uint32_t>(size - 1);
    std::memcpy(buffer, data + 1, length);
    // Replies are handled one after the other, as the pipe does.
    for (;;) {
        FTP_REPLY reply;
        if (ftp_reply_find(buffer, &length, last_command, &reply) != 0)
            break;
        if (reply.code > 999 || reply.end > length ||
            reply.text_start + reply.text_length > reply.end)
            __builtin_trap();
        const char *text = buffer + reply.text_start;
        char host[FTP_PASV_HOST_SIZE];
        uint16_t port = 0;
        uint64_t value = 0;
        char directory[1100];
        ftp_reply_parse_pasv(text, reply.text_length, host, &port);
        ftp_reply_parse_size(text, reply.text_length, &value);
        ftp_reply_parse_transfer_size(text, reply.text_length, &value);
        if (ftp_reply_parse_550_directory(text, reply.text_length, directory, sizeof directory) ==
            0) {
            char command[FTP_COMMAND_SIZE];
            uint32_t command_length = 0;
            if (ftp_build_command("CWD", directory, command, sizeof command, &command_length) ==
                    0 &&
                (std::memchr(command, '\n', command_length) != command + command_length - 1))
                __builtin_trap();
        }
        std::memmove(buffer, buffer + reply.end, length - reply.end);
        length -= reply.end;
    }
    return 0;
}
