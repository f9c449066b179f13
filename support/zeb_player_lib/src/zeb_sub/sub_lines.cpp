// Line reading and the line helpers of the text subtitle reader, and the
// embedded line buffer.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sub_formats.h"

// Turns stream bytes into lines and lines into subtitle entries. sub_read_line cuts out a line,
// passes it through the converter when one is open and hands it to the format readers, which split
// it with the text and time helpers. The converter and its output buffer are shared by all
// callers, so two reads must not overlap. For embedded subtitles an entry serves as a running
// buffer instead: sub_add_text appends lines with an end time, and sub_clear_text takes the
// expired ones out.
subtitle_entry sub_read_error_mark;
// Counts the lines the converter refused, which tells them from the end of the stream, as both
// make sub_read_line return null.
int sub_read_errors = 0;

namespace
{

// The failure value of iconv_open also stands for no converter being open.
iconv_t sub_converter = reinterpret_cast<iconv_t>(-1);

enum : int {
    CONVERT_BUFFER_SIZE = 4000,
    MAX_SUBLINE = 512, // bytes of one embedded line, terminator included
};

// Reads one line, keeping its end, into line (SUB_LINE_LEN bytes); the rest
// of a longer line is skipped. Mode 0 ends a line at 0x0A; modes 1 and 2 at
// a UTF-16 carriage return or line feed (little- or big-endian), a carriage
// return followed by a line feed being one end.
char *read_raw_line(subtitle_stream *st, char *line, int mode)
{
    int used = 0;
    bool any = false;
    // Bytes that do not fit are read but not stored, so the next call starts on a new line.
    auto keep = [&](int c) {
        any = true;
        if (used < SUB_LINE_LEN - 1)
            line[used++] = static_cast<char>(c);
    };
    auto next = [&]() -> int {
        if (st->buf_pos >= st->buf_len && stream_fill_buffer(st) <= 0)
            return -1;
        return st->buffer[st->buf_pos++];
    };
    if (mode == 0) {
        for (int c; (c = next()) >= 0;) {
            keep(c);
            if (c == '\n')
                break;
        }
    } else {
        const bool big = mode == 2;
        bool after_cr = false;
        for (;;) {
            // Remembered for each unit, because a carriage return ends the line only once the next
            // unit is known: CR LF stays together, while in CR A the A is given back for the next
            // call.
            int64_t at = stream_tell(st);
            int a = next();
            int b = a < 0 ? -1 : next();
            if (b < 0)
                break;
            int unit = big ? (a << 8) | b : (b << 8) | a;
            if (after_cr && unit != '\n') {
                stream_seek(st, at); // not part of this line end
                break;
            }
            keep(a);
            keep(b);
            if (unit == '\n')
                break;
            after_cr = unit == '\r';
        }
    }
    line[used] = '\0';
    return any ? line : nullptr;
}

} // namespace

bool sub_converter_open(void)
{
    // Releases a converter left from an earlier open, which would leak otherwise.
    sub_converter_close();
    // Every line is checked to be UTF-8, as the file was converted to it.
    sub_converter = iconv_open("UTF-8", "UTF-8");
    return sub_converter != reinterpret_cast<iconv_t>(-1);
}

void sub_converter_close(void)
{
    if (sub_converter != reinterpret_cast<iconv_t>(-1))
        iconv_close(sub_converter);
    sub_converter = reinterpret_cast<iconv_t>(-1);
}

char *sub_read_line(subtitle_stream *st, char *line, int line_mode)
{
    if (read_raw_line(st, line, line_mode) == nullptr)
        return nullptr;
    if (sub_converter == reinterpret_cast<iconv_t>(-1))
        return line;
    static char converted[CONVERT_BUFFER_SIZE];
    char *in = line;
    size_t in_left = strlen(line);
    char *out = converted;
    size_t out_left = sizeof(converted) - 1;
    // A call without input returns the converter to its initial state, clearing what an earlier
    // failure left.
    iconv(sub_converter, nullptr, nullptr, nullptr, nullptr);
    // Fails on an invalid byte or an unfinished sequence. The line is consumed all the same, so a
    // further call continues behind it.
    if (iconv(sub_converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
        ++sub_read_errors;
        return nullptr;
    }
    *out = '\0';
    size_t n = static_cast<size_t>(out - converted);
    if (n >= SUB_LINE_LEN)
        n = SUB_LINE_LEN - 1;
    memcpy(line, converted, n);
    line[n] = '\0';
    return line;
}

uint32_t sub_clamp_time(double value)
{
    if (!(value > 0)) // also NaN
        return 0;
    if (value >= INT32_MAX)
        return INT32_MAX;
    return static_cast<uint32_t>(value);
}

uint32_t sub_hms_time(int64_t h, int64_t m, int64_t s, int64_t hundredths)
{
    // Each field came from a 32-bit scan: the sum cannot overflow 64 bits.
    return sub_clamp_time(static_cast<double>(h * 360000 + m * 6000 + s * 100 + hundredths));
}

// A run of separators counts as one, so a||b gives two lines; an empty text gives one empty line.
// Slots from first_line on must not own text, as they are overwritten without being freed.
void set_multiline_text(subtitle_entry *sub, const char *text, int first_line)
{
    int i = first_line;
    while (i < SUB_MAX_TEXT) {
        size_t len = strcspn(text, "|\r\n");
        sub->text[i] = strndup(text, len);
        if (sub->text[i] == nullptr)
            break;
        ++i;
        text += len;
        text += strspn(text, "|\r\n");
        if (*text == '\0')
            break;
    }
    sub->lines = i;
}

// Copies the piece before the first separator into *dest, which the caller then owns, and returns
// a pointer into source at the next piece, or null when none is left.
char *sub_readtext(char *source, char **dest)
{
    size_t len = strcspn(source, "|\r\n");
    *dest = strndup(source, len);
    char *p = source + len;
    while (*p == '\r' || *p == '\n' || *p == '|')
        ++p;
    return *p != '\0' ? p : nullptr;
}

void trail_space(char *s)
{
    size_t skip = 0;
    while (isspace(static_cast<unsigned char>(s[skip])))
        ++skip;
    size_t len = strlen(s + skip);
    memmove(s, s + skip, len + 1);
    while (len > 0 && isspace(static_cast<unsigned char>(s[len - 1])))
        s[--len] = '\0';
}

const char *stristr(const char *haystack, const char *needle)
{
    size_t n = strlen(needle);
    for (; *haystack != '\0'; ++haystack) {
        if (strncasecmp(haystack, needle, n) == 0)
            return haystack;
    }
    return n == 0 ? haystack : nullptr;
}

void sub_free_lines(subtitle_entry *sub)
{
    // Covers the whole array and not just the counted lines, since a reader can fill a slot before
    // raising the count. Unused slots must be null.
    for (int i = 0; i < SUB_MAX_TEXT; ++i) {
        free(sub->text[i]);
        sub->text[i] = nullptr;
    }
    sub->lines = 0;
}

void sub_pp_ssa(subtitle_entry *sub)
{
    for (int l = 0; l < sub->lines; ++l) {
        char *line = sub->text[l];
        if (line == nullptr)
            continue;
        // An override block whose opening was lost: "xx)}" starts one.
        if (line[0] != '{') {
            size_t len = strnlen(line, 5);
            // Only the first five bytes are searched. xx)}Hi becomes {\)}Hi, and the loop below
            // then removes the block and leaves Hi.
            for (size_t i = 0; i + 1 < len; ++i) {
                if (line[i] == ')' && line[i + 1] == '}') {
                    line[0] = '{';
                    line[1] = '\\';
                    break;
                }
            }
        }
        char *de = line;
        for (char *so = line; *so != '\0';) {
            if (so[0] == '{' && so[1] == '\\') {
                // Without a closing brace only the opening one is dropped and the rest stays as
                // text. A brace not followed by a backslash is kept.
                char *close = strchr(so, '}');
                so = close != nullptr ? close + 1 : so + 1;
                continue;
            }
            *de++ = *so++;
        }
        *de = '\0';
    }
}

void sub_add_text(subtitle_entry *sub, const char *txt, int len, double end_time)
{
    if (sub->lines >= SUB_MAX_TEXT)
        return;
    char *buf = static_cast<char *>(malloc(MAX_SUBLINE));
    if (buf == nullptr)
        return;
    // Value 1 marks an open angle bracket, value 2 an open brace. Bytes are copied only while both
    // are clear: {a<b}c>d gives d.
    int comment = 0;
    bool double_newline = true; // line ends before any text are skipped
    int pos = 0;
    // The line being filled sits at index lines and is counted only once it is finished.
    sub->text[sub->lines] = buf;
    sub->line_end[sub->lines] = end_time;
    for (int i = 0; i < len; ++i) {
        char c = txt[i];
        if (c == '<')
            comment |= 1;
        if (c == '{')
            comment |= 2;
        if (comment) {
            if (c == '}')
                comment &= ~2;
            if (c == '>')
                comment &= ~1;
            continue;
        }
        if (pos == MAX_SUBLINE - 1) {
            --i; // a full line ends here; the byte goes to the next one
            c = 0;
        } else if (c == '\\' && i + 1 < len) {
            // \n and \N end the line; any other backslash is dropped and the byte after it kept.
            c = txt[++i];
            if (c == 'n' || c == 'N')
                c = 0;
        }
        if (c == '\n' || c == '\r')
            c = 0;
        if (c != 0) {
            double_newline = false;
            buf[pos++] = c;
        } else if (!double_newline) {
            // No slot is left for another line: the current one is kept and the remaining input
            // dropped.
            if (sub->lines >= SUB_MAX_TEXT - 1)
                break;
            double_newline = true;
            buf[pos] = '\0';
            buf = static_cast<char *>(malloc(MAX_SUBLINE));
            if (buf == nullptr)
                return;
            ++sub->lines;
            pos = 0;
            sub->text[sub->lines] = buf;
            sub->line_end[sub->lines] = end_time;
        }
    }
    buf[pos] = '\0';
    if (buf[0] != '\0') {
        ++sub->lines;
    } else {
        free(buf); // a final empty line is not kept
        sub->text[sub->lines] = nullptr;
    }
    // A last line equal to the one before is merged into it with the later end: ends of 5.0 and
    // 7.5 leave one line until 7.5.
    if (sub->lines > 1 && strcmp(sub->text[sub->lines - 1], sub->text[sub->lines - 2]) == 0) {
        --sub->lines;
        if (sub->line_end[sub->lines] > sub->line_end[sub->lines - 1])
            sub->line_end[sub->lines - 1] = sub->line_end[sub->lines];
        free(sub->text[sub->lines]);
        sub->text[sub->lines] = nullptr;
    }
}

bool sub_clear_text(subtitle_entry *sub, double t)
{
    bool changed = false;
    int i = 0;
    while (i < sub->lines) {
        double end = sub->line_end[i];
        // An unknown t removes every line; otherwise a line with an unknown end stays. i stands
        // still after a removal, because the next line has moved into its place.
        if (t == SUB_TIME_UNKNOWN || (end != SUB_TIME_UNKNOWN && t >= end)) {
            free(sub->text[i]);
            for (int j = i + 1; j < sub->lines; ++j) {
                sub->text[j - 1] = sub->text[j];
                sub->line_end[j - 1] = sub->line_end[j];
            }
            --sub->lines;
            // This slot still holds a pointer that was moved down or freed; left here, it could be
            // freed a second time.
            sub->text[sub->lines] = nullptr;
            changed = true;
        } else {
            ++i;
        }
    }
    return changed;
}
