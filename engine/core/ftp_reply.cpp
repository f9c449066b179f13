/*
 * Turns the bytes of the control connection into replies and values, and builds the command lines
 * sent back. ftp_reply_find picks a line and gives offsets into the buffer; the reply table then
 * hands that text to the parser that suits the code. Texts are bounded by length and not
 * NUL-terminated, so the parsers search with memchr or counted loops. Sizes and port bytes end in
 * parse_digits, which alone decides what counts as a number. Nothing is kept between calls.
 */
#include "ftp_reply.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ftp_pipe.h"

namespace
{

enum : uint32_t {
    // UINT64_MAX, 18446744073709551615, has 20 digits; a longer text is refused even when it is
    // only padded with zeros.
    MAX_SIZE_DIGITS = 20,
    MAX_550_DIRECTORY = 1020,
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_reply_line(const char *line, uint32_t n)
{
    // The length is tested before line[3] and the digits are read, so a short line is never read
    // past its end. "226-" opens a multi-line reply and does not match.
    return (n == 3 || (n > 3 && line[3] == ' ')) && is_digit(line[0]) && is_digit(line[1]) &&
           is_digit(line[2]);
}

const char *find_line_end(const char *from, const char *end)
{
    // A '\r' as the last byte received is no line end yet; its '\n' may come with the next read.
    for (const char *p = from; p + 1 < end; ++p) {
        if (p[0] == '\r' && p[1] == '\n')
            return p;
    }
    return nullptr;
}

bool contains(const char *from, const char *end, const char *what)
{
    size_t n = std::strlen(what);
    for (const char *p = from; p + n <= end; ++p) {
        if (std::memcmp(p, what, n) == 0)
            return true;
    }
    return false;
}

// Digits only, 1 to 20 of them, without overflow.
bool parse_digits(const char *text, uint32_t length, uint64_t *value)
{
    if (length == 0 || length > MAX_SIZE_DIGITS)
        return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (!is_digit(text[i]))
            return false;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, as the product itself could wrap. With v = 1844674407370955161
        // the digit 5 still passes, giving UINT64_MAX, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// One comma-separated number of a 227 reply, 0 to 255.
bool parse_byte(const char *text, uint32_t length, uint32_t *value)
{
    uint64_t v = 0;
    // The length limit refuses padded forms such as "0255"; an empty number fails in parse_digits.
    if (length > 3 || !parse_digits(text, length, &v) || v > 255)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int ftp_reply_find(char *buffer, uint32_t *length, uint32_t last_command, FTP_REPLY *reply)
{
    // Each call scans from the buffer's start. Apart from a greeting nothing is removed here: on
    // an incomplete result the bytes stay for the next read, and after a handled reply the caller
    // drops everything up to reply->end.
    uint32_t pos = 0;
    for (;;) {
        const char *end = buffer + *length;
        const char *eol = find_line_end(buffer + pos, end);
        if (!eol)
            return FTP_PIPE_ERR_REPLY_INCOMPLETE;
        const char *line = buffer + pos;
        uint32_t n = static_cast<uint32_t>(eol - line);
        uint32_t next = static_cast<uint32_t>(eol + 2 - buffer);
        if (is_reply_line(line, n)) {
            uint32_t code = static_cast<uint32_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 +
                                                  (line[2] - '0'));
            if (code == 220) {
                // The greeting (sent before the reply to USER) is not a reply.
                std::memmove(buffer, buffer + next, *length - next);
                *length -= next;
                pos = 0;
                continue;
            }
            // A 226 of the transfer before may arrive after PASV was sent. It is skipped only if
            // the 227 is already in the buffer, else it is returned like other replies. Skipped
            // lines lie before reply->end, so they leave the buffer with the reply that follows.
            bool pass_over = code == 451 || (code == 226 && last_command == FTP_CMD_PASV &&
                                             contains(buffer + next, end, "227"));
            if (!pass_over) {
                reply->code = code;
                // "226" and "226 " both give an empty text, placed at the line's end.
                reply->text_start = n > 4 ? pos + 4 : pos + n;
                reply->text_length = n > 4 ? n - 4 : 0;
                reply->end = next;
                return 0;
            }
        }
        pos = next;
    }
}

int ftp_reply_parse_pasv(const char *text, uint32_t length, char host[FTP_PASV_HOST_SIZE],
                         uint16_t *port)
{
    const char *end = text + length;
    const char *open = static_cast<const char *>(std::memchr(text, '(', length));
    const char *close =
        open ? static_cast<const char *>(std::memchr(open, ')', static_cast<size_t>(end - open)))
             : nullptr;
    if (!close)
        return FTP_PIPE_ERR_BAD_PASV;
    uint32_t numbers[6];
    const char *p = open + 1;
    for (int i = 0; i < 6; ++i) {
        const char *stop = p;
        while (stop < close && *stop != ',')
            ++stop;
        // The first five numbers must stop at a comma and the sixth at the ')'. "(1,2,3,4,5)"
        // fails at i = 4, which reaches the ')' too early; a seventh number fails at i = 5, which
        // meets a comma.
        if ((i < 5) != (stop < close) ||
            !parse_byte(p, static_cast<uint32_t>(stop - p), &numbers[i]))
            return FTP_PIPE_ERR_BAD_PASV;
        p = stop + 1;
    }
    std::snprintf(host, FTP_PASV_HOST_SIZE, "%u.%u.%u.%u", numbers[0], numbers[1], numbers[2],
                  numbers[3]);
    // High byte first: 19,137 gives 19 * 256 + 137 = 5001. Two bytes reach at most 65535, so the
    // cast below loses nothing.
    uint32_t value = numbers[4] * 256 + numbers[5];
    if (value == 0)
        return FTP_PIPE_ERR_BAD_PASV;
    *port = static_cast<uint16_t>(value);
    return 0;
}

int ftp_reply_parse_size(const char *text, uint32_t length, uint64_t *size)
{
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        ++text;
        --length;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    return parse_digits(text, length, size) ? 0 : FTP_PIPE_ERR_BAD_SIZE_REPLY;
}

int ftp_reply_parse_transfer_size(const char *text, uint32_t length, uint64_t *size)
{
    const char *open = nullptr;
    const char *close = nullptr;
    // The last pair counts because a file name may hold parentheses too: "a(1).bin (2048 bytes)"
    // must give 2048, not 1.
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '(')
            open = text + i;
        else if (text[i] == ')')
            close = text + i;
    }
    if (!open || !close)
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    const char *digits = open + 1;
    const char *blank = digits;
    while (blank < text + length && *blank != ' ')
        ++blank;
    // The blank must come before the ')', so "(2048)" without a unit is refused.
    if (blank >= close || !parse_digits(digits, static_cast<uint32_t>(blank - digits), size))
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    return 0;
}

namespace
{

// The size fact of one entry line's facts ("fact=value;" up to the blank).
bool facts_size(const char *facts, uint32_t length, uint64_t *size)
{
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (facts[i] != ';')
            continue;
        const char *fact = facts + start;
        uint32_t n = i - start;
        // In "type=file;size=42;" the second fact starts at 10 with n = 7, leaving the two digits
        // "42". A fact without its closing ';' is not looked at, and a malformed size does not
        // stop the search.
        if (n > 5 && strncasecmp(fact, "size=", 5) == 0 && parse_digits(fact + 5, n - 5, size))
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace

// Takes the buffer from its start, not the reply's text, because the entry line stands before the
// final 250 line.
int ftp_reply_parse_mlst_size(const char *buffer, uint32_t length, uint64_t *size)
{
    for (uint32_t line = 0; line < length;) {
        const char *end = static_cast<const char *>(std::memchr(buffer + line, '\n', length - line));
        uint32_t next = end ? static_cast<uint32_t>(end - buffer) + 1 : length;
        // An entry line starts with a blank; its facts end at the next blank.
        if (buffer[line] == ' ') {
            const char *facts = buffer + line + 1;
            const char *blank = static_cast<const char *>(std::memchr(facts, ' ', next - line - 1));
            if (blank && facts_size(facts, static_cast<uint32_t>(blank - facts), size))
                return 0;
        }
        line = next;
    }
    return FTP_PIPE_ERR_BAD_FILE_SIZE;
}

int ftp_reply_parse_550_directory(const char *text, uint32_t length, char *directory, uint32_t size)
{
    const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
    if (!colon || colon == text)
        return -1;
    uint32_t n = static_cast<uint32_t>(colon - text);
    bool slash = text[n - 1] == '/';
    // Room for the name, the '/' if it must be added, and the NUL: "/pub" and "/pub/" both need 6
    // bytes.
    if (n > MAX_550_DIRECTORY || n + (slash ? 1 : 2) > size)
        return -1;
    std::memcpy(directory, text, n);
    if (!slash)
        directory[n++] = '/';
    directory[n] = '\0';
    return 0;
}

int ftp_build_command(const char *verb, const char *value, char *out, uint32_t size,
                      uint32_t *length)
{
    // A line break inside the value would end the command early, and the server would read the
    // rest as another command.
    if (value && std::strpbrk(value, "\r\n"))
        return FTP_PIPE_ERR_UNSAFE_VALUE;
    int n = value ? std::snprintf(out, size, "%s %s\r\n", verb, value)
                  : std::snprintf(out, size, "%s\r\n", verb);
    // snprintf returns the length it wanted to write, so n >= size means the text was cut and its
    // "\r\n" lost.
    if (n < 0 || static_cast<uint32_t>(n) >= size)
        return FTP_PIPE_ERR_UNSAFE_VALUE;
    *length = static_cast<uint32_t>(n);
    return 0;
}
