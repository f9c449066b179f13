// Format readers: AQTitle, SubViewer 2, SubRip 0.9, JACOsub, MPL2, the XML
// transcript, LRC lyrics and PSB.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sub_formats.h"

// Pulls the next subtitle entry out of a text stream, with one reader per format. A reader scans
// until a timing line or tag parses, converts its times through the clamping helpers, puts heap
// copies of the text into the caller's entry and returns it, or returns null once nothing more can
// be read. Several readers loop on the entry's line count, so it must be zero on entry. AQTitle
// and SubRip 0.9 report the end of the previous entry through previous_sub_end. The three
// variables below carry header settings from call to call and need resetting before a different
// stream is read.
int jaco_timeres = 30;
// Held in resolution units, multiplied out when the directive is read, so a later resolution
// change does not rescale it.
int jaco_shift = 0;
int lrc_offset = 0;

namespace
{

// The end a reader leaves for the entry before the one starting at start.
uint32_t end_before(uint32_t start)
{
    return start > 0 ? start - 1 : 0;
}

} // namespace

subtitle_entry *sub_read_line_aqt(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    for (;;) {
        long start;
        do {
            if (sub_read_line(st, line, mode) == nullptr)
                return nullptr;
        } while (sscanf(line, "-->> %ld", &start) < 1);
        current->start = sub_clamp_time(static_cast<double>(start));
        // Only a zero value is replaced, so across empty entries the first marker wins: with an
        // empty entry at 150 and the next at 300, the earlier entry ends at 149, not 299.
        if (previous_sub_end == 0)
            previous_sub_end = end_before(current->start);
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        sub_readtext(line, &current->text[0]);
        current->lines = 1;
        current->end = current->start; // the next entry's start settles it
        if (sub_read_line(st, line, mode) == nullptr)
            return current;
        // Fills from index 1 and sets the count to the total. An empty line still takes a slot,
        // which the test below relies on.
        set_multiline_text(current, line, 1);
        if (current->text[0] == nullptr || current->text[1] == nullptr ||
            current->text[0][0] != '\0' || current->text[1][0] != '\0')
            return current;
        sub_free_lines(current); // an empty entry: look for the next one
    }
}

subtitle_entry *sub_read_line_subviewer2(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    // A header followed at once by a blank line, a closing brace or the end of input leaves the
    // count at zero, so the search goes on to the next header.
    while (current->lines == 0) {
        int a1, a2, a3, a4;
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        if (line[0] != '{' || sscanf(line, "{T %d:%d:%d:%d", &a1, &a2, &a3, &a4) < 4)
            continue;
        // The last field is taken as thousandths: {T 0:1:2:500 gives 6000 + 200 + 50 = 6250
        // hundredths.
        current->start = sub_hms_time(a1, a2, a3, a4 / 10);
        while (current->lines < SUB_MAX_TEXT) {
            if (sub_read_line(st, line, mode) == nullptr || line[0] == '}')
                break;
            size_t len = strcspn(line, "\r\n");
            if (len == 0)
                break;
            current->text[current->lines++] = strndup(line, len);
        }
    }
    return current;
}

subtitle_entry *sub_read_line_subrip09(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    for (;;) {
        int a1, a2, a3;
        do {
            if (sub_read_line(st, line, mode) == nullptr)
                return nullptr;
        } while (sscanf(line, "[%d:%d:%d]", &a1, &a2, &a3) < 3);
        current->start = sub_hms_time(a1, a2, a3, 0);
        previous_sub_end = end_before(current->start);
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        char *next = line;
        int i = 0;
        // sub_readtext returns the rest of the line, or null after the last piece, so i counts the
        // pieces that had something behind them: a|b leaves i at 1 and gives two lines. Pieces
        // beyond SUB_MAX_TEXT are dropped.
        while ((next = sub_readtext(next, &current->text[i])) != nullptr) {
            if (++i >= SUB_MAX_TEXT)
                break;
        }
        current->lines = i < SUB_MAX_TEXT ? i + 1 : SUB_MAX_TEXT;
        if (current->lines > 1 || (current->text[0] != nullptr && current->text[0][0] != '\0'))
            return current;
        sub_free_lines(current); // an empty entry only ends the one before
    }
}

namespace
{

// "#T" sets the time resolution, "#S" the shift (h, h:m:s.f, h:m:s, m:s.f
// or s.f, in resolution units).
void jacosub_directive(const char *line)
{
    char kind = static_cast<char>(toupper(static_cast<unsigned char>(line[1])));
    // A letter in third place means the directive is spelled out: in #SHIFT 12 the value starts
    // after six characters, in #S12 after two.
    bool word = isalpha(static_cast<unsigned char>(line[2])) != 0;
    if (kind == 'T') {
        unsigned res = 0;
        // A resolution of 0 would divide every time by zero: ignored.
        if (sscanf(line + (word ? 8 : 2), "%u", &res) == 1 && res > 0 && res <= 1000000)
            jaco_timeres = static_cast<int>(res);
        return;
    }
    if (kind != 'S')
        return;
    const char *t = line + (word ? 6 : 2);
    while (*t == ' ' || *t == '\t')
        ++t;
    int sign = 1;
    if (*t == '-') {
        sign = -1;
        ++t;
    }
    // The longest form is tried first, and a failed scan still stores the fields it got to. For
    // 2:3.5 the first two scans put 2 into h before the third one matches, so the later branches
    // clear what their form lacks. A bare number counts as hours.
    int h = 0, m = 0, s = 0, f = 0;
    if (sscanf(t, "%d:%d:%d.%d", &h, &m, &s, &f) == 4 || sscanf(t, "%d:%d:%d", &h, &m, &s) == 3) {
    } else if (sscanf(t, "%d:%d.%d", &m, &s, &f) == 3) {
        h = 0;
    } else if (sscanf(t, "%d.%d", &s, &f) == 2) {
        h = m = 0;
    } else if (sscanf(t, "%d", &h) == 1) {
        m = s = f = 0;
    } else {
        return;
    }
    // f is already in resolution units, the rest is seconds: at resolution 30, 0:0:2.15 gives 15 +
    // 30 * 2 = 75. The sum is a double and is limited before the cast, because converting a value
    // outside the range of int is undefined.
    double shift = sign * (f + static_cast<double>(jaco_timeres) *
                                   (static_cast<double>(h) * 3600 + m * 60.0 + s));
    if (shift > INT32_MAX)
        shift = INT32_MAX;
    if (shift < -INT32_MAX)
        shift = -INT32_MAX;
    jaco_shift = static_cast<int>(shift);
}

// Turns units into hundredths of a second: at resolution 30 without a shift, 75 becomes 250. A
// time shifted below zero becomes 0.
uint32_t jacosub_time(double units)
{
    return sub_clamp_time((units + jaco_shift) * 100.0 / jaco_timeres);
}

// Writes the text of line2 into the entry, reading joined lines from the
// stream. False when a joined line cannot be read.
bool jacosub_text(subtitle_stream *st, subtitle_entry *current, char *line2, int mode)
{
    char out[SUB_LINE_LEN];
    char *q = out;
    int comment = 0;
    // One slot is held back for the text stored after the loop.
    for (char *p = line2; !sub_line_end(*p) && current->lines < SUB_MAX_TEXT - 1; ++p) {
        switch (*p) {
        case '{':
            ++comment;
            break;
        case '}':
            if (comment) {
                --comment;
                // One blank after the brace goes with the comment, so "a {x} b" becomes "a b" with
                // a single space.
                if (p[1] == ' ')
                    ++p;
            }
            break;
        case '~':
            if (!comment)
                *q++ = ' ';
            break;
        case ' ':
        case '\t':
            if (p[1] == ' ' || p[1] == '\t')
                break;
            if (!comment)
                *q++ = ' ';
            break;
        case '\\':
            if (p[1] == 'n') {
                *q = '\0';
                current->text[current->lines++] = strdup(out);
                q = out;
                ++p;
                break;
            }
            if (toupper(static_cast<unsigned char>(p[1])) == 'C' ||
                toupper(static_cast<unsigned char>(p[1])) == 'F') {
                p += p[2] != '\0' ? 2 : 1; // never past the end of the text
                break;
            }
            // strchr also finds the terminating zero. Without the first test a backslash at the
            // end of the text would be taken for a code, p would step past the end and the join
            // below would not be reached.
            if (p[1] != '\0' && strchr("BDINTUbiu", p[1]) != nullptr) {
                ++p;
                break;
            }
            if (p[1] == '\\' || p[1] == '~' || p[1] == '{') {
                ++p;
            } else if (sub_line_end(p[1])) {
                char next[SUB_LINE_LEN];
                if (sub_read_line(st, next, mode) == nullptr)
                    return false;
                trail_space(next);
                // The joined line goes right behind the backslash, so the loop's next step lands
                // on its first character. Room is counted from the start of line2, which must be a
                // SUB_LINE_LEN buffer; what does not fit is cut.
                size_t have = strlen(line2);
                snprintf(line2 + have, SUB_LINE_LEN - have, "%s", next);
                break;
            }
            // An unknown code arrives with p still on the backslash, so \x stays \x.
            [[fallthrough]];
        default:
            if (!comment)
                *q++ = *p;
        }
        // A pass adds at most one byte, so stopping here leaves room for the terminator.
        if (q - out >= SUB_LINE_LEN - 1)
            break;
    }
    *q = '\0';
    // Stored even when empty, so a successful call yields at least one line and ends the caller's
    // loop.
    current->text[current->lines++] = strdup(out);
    return true;
}

} // namespace

subtitle_entry *sub_read_line_jacosub(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line1[SUB_LINE_LEN];
    char line2[SUB_LINE_LEN];
    while (current->lines == 0) {
        if (sub_read_line(st, line1, mode) == nullptr)
            return nullptr;
        unsigned a1, a2, a3, a4, b1, b2, b3, b4;
        line2[0] = '\0';
        if (sscanf(line1, "%u:%u:%u.%u %u:%u:%u.%u %[^\n\r]", &a1, &a2, &a3, &a4, &b1, &b2, &b3,
                   &b4, line2) == 9) {
            current->start = jacosub_time(a4 + jaco_timeres * (a1 * 3600.0 + a2 * 60.0 + a3));
            current->end = jacosub_time(b4 + jaco_timeres * (b1 * 3600.0 + b2 * 60.0 + b3));
        } else if (sscanf(line1, "@%u @%u %[^\n\r]", &a4, &b4, line2) == 3) {
            // These times are already in resolution units: at resolution 30, @75 is 2.5 seconds.
            current->start = jacosub_time(a4);
            current->end = jacosub_time(b4);
        } else {
            if (line1[0] == '#')
                jacosub_directive(line1);
            continue;
        }
        char *p = line2 + strspn(line2, " \t");
        // A first word starting with a letter or a bracket is a directive, not text. If nothing
        // follows it, the line is reported as a read error.
        if (isalpha(static_cast<unsigned char>(*p)) || *p == '[') {
            char directive[SUB_LINE_LEN];
            char text[SUB_LINE_LEN];
            if (sscanf(p, "%s %[^\n\r]", directive, text) < 2)
                return SUB_READ_ERROR;
            for (char *d = directive; *d != '\0'; ++d)
                *d = static_cast<char>(toupper(static_cast<unsigned char>(*d)));
            if (strstr(directive, "RDB") || strstr(directive, "RDC") || strstr(directive, "RLB") ||
                strstr(directive, "RLG"))
                continue;
            if (strstr(directive, "JL"))
                current->alignment = SUB_ALIGNMENT_BOTTOMLEFT;
            else if (strstr(directive, "JR"))
                current->alignment = SUB_ALIGNMENT_BOTTOMRIGHT;
            else
                current->alignment = SUB_ALIGNMENT_BOTTOMCENTER;
            // Moved to the front because jacosub_text starts at line2 and appends joined lines to
            // it.
            memmove(line2, text, strlen(text) + 1);
            p = line2;
        } else {
            memmove(line2, p, strlen(p) + 1);
        }
        if (!jacosub_text(st, current, line2, mode))
            return nullptr;
    }
    return current;
}

subtitle_entry *sub_read_line_mpl2(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    char text[SUB_LINE_LEN];
    long a, b;
    // The text is required too, so an entry without any is passed over. [15][32]a|b runs from 150
    // to 320 hundredths with two lines.
    do {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
    } while (sscanf(line, "[%ld][%ld]%[^\r\n]", &a, &b, text) < 3);
    // Tenths of a second.
    current->start = sub_clamp_time(static_cast<double>(a) * 10);
    current->end = sub_clamp_time(static_cast<double>(b) * 10);
    set_multiline_text(current, text, 0);
    return current;
}

subtitle_entry *sub_read_line_google(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char part[SUB_LINE_LEN];
    double start = 0, dur = 0;
    for (;;) {
        if (stream_read_until(st, part, sizeof(part), '>', mode) == nullptr)
            return nullptr;
        // Other markup may come before the tag in the same piece. A tag lacking either attribute
        // is passed over.
        const char *tag = strstr(part, "<text start=");
        if (tag != nullptr && sscanf(tag, "<text start=\"%lf\" dur=\"%lf\"", &start, &dur) == 2)
            break;
    }
    current->start = sub_clamp_time(start * 100);
    current->end = sub_clamp_time(dur * 100 + current->start);
    if (stream_read_until(st, part, sizeof(part), '<', mode) == nullptr)
        return nullptr;
    char *lt = strchr(part, '<');
    if (lt != nullptr)
        *lt = '\0';
    set_multiline_text(current, part, 0);
    // The closing tag.
    if (stream_read_until(st, part, sizeof(part), '>', mode) == nullptr)
        return nullptr;
    return current;
}

subtitle_entry *sub_read_line_lyrics(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    while (current->lines == 0) {
        int64_t line_start = stream_tell(st);
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        int offset;
        if (lrc_offset == 0 && sscanf(line, "[offset:%d]", &offset) == 1)
            lrc_offset = offset / 10;
        // %n does not count in the result of sscanf, so a missing closing bracket shows only in
        // used staying 0.
        int m, s, f, used = 0;
        if (sscanf(line, "[%d:%d.%d]%n", &m, &s, &f, &used) < 3 || used == 0)
            continue;
        current->start = sub_clamp_time(static_cast<double>(m) * 6000 +
                                        static_cast<double>(s) * 100 + f + lrc_offset);
        const char *p = line + used;
        int more = 0;
        // For [00:10.00][00:20.00]la this call returns 10 seconds and leaves the stream at the
        // second tag, ten bytes in. The loop below then skips the remaining tags to reach the
        // shared text.
        if (sscanf(p, "[%d:%d.%d]%n", &m, &s, &f, &more) == 3 && more > 0) {
            // The next call reads this line again from its second tag.
            stream_seek(st, line_start + used);
            while (sscanf(p, "[%d:%d.%d]%n", &m, &s, &f, &more) == 3 && more > 0)
                p += more;
        }
        // Text starting with a bar leaves the count at zero, and the search goes on; an empty text
        // is returned as one empty line.
        if (*p != '|')
            set_multiline_text(current, p, 0);
    }
    return current;
}

subtitle_entry *sub_read_line_psb(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    char text[SUB_LINE_LEN];
    int a1, a2, a3, b1, b2, b3;
    // Times are whole seconds, {0:1:5} being 6500 hundredths. All seven fields must scan, so an
    // entry without text is passed over.
    do {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
    } while (sscanf(line, "{%d:%d:%d}{%d:%d:%d}%[^\r\n]", &a1, &a2, &a3, &b1, &b2, &b3, text) < 7);
    current->start = sub_hms_time(a1, a2, a3, 0);
    current->end = sub_hms_time(b1, b2, b3, 0);
    set_multiline_text(current, text, 0);
    return current;
}
