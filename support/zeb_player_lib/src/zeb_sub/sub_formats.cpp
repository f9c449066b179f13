// Format readers: MicroDVD, SubRip, SubViewer, SAMI, VPlayer, RealText, SSA,
// PJS and MPSub. Every scan reads a line of at most SUB_LINE_LEN bytes, so
// each text field fits a buffer of that size.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sub_formats.h"

// Turns lines of text subtitle formats into entries, one entry for each successful call of a
// reader. A reader pulls lines through sub_read_line until one parses as a time line, stores the
// times through sub_clamp_time or sub_hms_time, and then adds text lines to the entry, with
// "lines" as both count and next free slot. Most of the text is copied to the heap because the
// line buffers are reused. The SAMI and MPSub readers also carry a place or a running time from
// call to call, so sub_formats_reset has to run before the first entry of a new file.
int sub_no_text_pp = 0;
// In hundredths, so 20000 is 200 seconds. It gives the last SAMI entry an end, as no later
// "Start=" follows to supply one.
int sami_slacktime = 20000;
// Multiplies both numbers of an MPSub time line; 1.0 leaves them in the file's own unit.
float mpsub_factor = 1.0f;
// End of the last MPSub entry read, already multiplied by mpsub_factor.
float mpsub_position = 0.0f;
uint32_t previous_sub_end = 0;

namespace
{

// The SAMI reader's place in its current line, kept between calls.
char sami_line[SUB_LINE_LEN];
// Null makes the next call read a fresh line. Otherwise it points into sami_line at the tag that
// ended the last entry, whose "Start=" opens the next one.
char *sami_pos = nullptr;

// The number after a SAMI "Start=" or "Slacktime:" (base prefixes allowed),
// in hundredths; *end is left after it.
int64_t sami_number(const char *text, char **end)
{
    // Base 0 lets strtoll choose by prefix: "0x10" is 16 and "010" is 8.
    long long value = strtoll(text, end, 0);
    // Limiting before the division keeps the result within INT32_MAX either way, so the cast to
    // int for sami_slacktime loses nothing.
    if (value > INT32_MAX * 10LL)
        value = INT32_MAX * 10LL;
    if (value < -INT32_MAX * 10LL)
        value = -INT32_MAX * 10LL;
    // The file counts milliseconds: 12340 becomes 1234.
    return value / 10;
}

} // namespace

void sub_formats_reset(void)
{
    lrc_offset = 0;
    // Drops what was left of the previous file's line; otherwise the first SAMI entry would be
    // parsed from it.
    sami_pos = nullptr;
    mpsub_position = 0.0f;
    jaco_timeres = 30;
    jaco_shift = 0;
}

// Accepts "{start}{end}text" and "{start}{}text", skipping other lines, and stores the two numbers
// without converting them to time.
subtitle_entry *sub_read_line_microdvd(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    char text[SUB_LINE_LEN];
    long a = 0, b = 0;
    for (;;) {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        // The empty end has to be matched literally, since %ld cannot match nothing. For
        // "{100}{150}Hi" this scan stops at the 1 of 150 and returns 1, so the second form is
        // tried.
        if (sscanf(line, "{%ld}{}%[^\r\n]", &a, text) == 2) {
            b = 0;
            break;
        }
        if (sscanf(line, "{%ld}{%ld}%[^\r\n]", &a, &b, text) == 3)
            break;
    }
    current->start = sub_clamp_time(static_cast<double>(a));
    current->end = sub_clamp_time(static_cast<double>(b));
    set_multiline_text(current, text, 0);
    return current;
}

// Takes a time line of the form h:m:s.hh,h:m:s.hh and exactly one line after it, which holds all
// the text.
subtitle_entry *sub_read_line_subrip(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    int a1, a2, a3, a4, b1, b2, b3, b4;
    do {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
    } while (sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &a1, &a2, &a3, &a4, &b1, &b2, &b3, &b4) < 8);
    current->start = sub_hms_time(a1, a2, a3, a4);
    current->end = sub_hms_time(b1, b2, b3, b4);
    if (sub_read_line(st, line, mode) == nullptr)
        return nullptr;
    // Lines are cut at "|" and at "[br]".
    const char *p = line;
    // "one|two[br]three" gives three lines. The piece is stored before the end is tested, so an
    // empty text line still yields one empty string; pieces beyond SUB_MAX_TEXT are dropped.
    while (current->lines < SUB_MAX_TEXT) {
        const char *q = p;
        while (!sub_line_end(*p) && *p != '|' && strncmp(p, "[br]", 4) != 0)
            ++p;
        current->text[current->lines++] = strndup(q, static_cast<size_t>(p - q));
        if (sub_line_end(*p))
            break;
        // The scan above stopped at "|" or at "[br]", so in the second case a "]" is sure to be
        // found.
        p = *p == '|' ? p + 1 : strchr(p, ']') + 1;
    }
    return current;
}

namespace
{

// Needs all ten conversions: eight numbers and two separators. A line that fails part way may
// already have overwritten some of t, so callers must have used the old values first.
bool subviewer_time_line(const char *line, int *t)
{
    char sep1[SUB_LINE_LEN], sep2[SUB_LINE_LEN];
    return sscanf(line, "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d", &t[0], &t[1], &t[2], sep1, &t[3],
                  &t[4], &t[5], &t[6], sep2, &t[7]) == 10;
}

// The line without its end.
size_t text_length(const char *line)
{
    return strcspn(line, "\r\n");
}

} // namespace

subtitle_entry *sub_read_line_subviewer(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    int t[8];
    // A time line that gets no text is passed over: the loop looks for the next one, which
    // replaces the times.
    while (current->lines == 0) {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        if (!subviewer_time_line(line, t))
            continue;
        // The fraction is in milliseconds: 500 becomes 50 hundredths.
        current->start = sub_hms_time(t[0], t[1], t[2], t[3] / 10);
        current->end = sub_hms_time(t[4], t[5], t[6], t[7] / 10);
        while (current->lines < SUB_MAX_TEXT) {
            // The end of input closes the entry with the lines it has so far.
            if (sub_read_line(st, line, mode) == nullptr)
                break;
            size_t len = text_length(line);
            if (len > 0 && strspn(line, " \t") == len)
                break; // a line of blanks ends the entry
            if (len == 0) {
                // An empty line ends the entry when the block after it is
                // the next entry (or nothing); otherwise it is dropped.
                int64_t mark = stream_tell(st);
                char ahead[SUB_LINE_LEN];
                // Two lines are probed because an entry opens with a number line and then its time
                // line. With "a", "", "b", "c" the second is no time line, so "b" still belongs to
                // this entry. The probe may overwrite t, whose times are already stored.
                bool next_entry = sub_read_line(st, ahead, mode) == nullptr ||
                                  sub_read_line(st, ahead, mode) == nullptr ||
                                  subviewer_time_line(ahead, t);
                // The seek stands first so that it runs in either case; the probed lines must be
                // read again, by this loop or by the next call.
                if (!stream_seek(st, mark) || next_entry)
                    break;
                continue;
            }
            // Tags, from "<" to the next ">", are removed.
            char *out = static_cast<char *>(malloc(len + 1));
            if (out == nullptr)
                break;
            size_t n = 0;
            bool in_tag = false;
            // "<i>Hi</i> > 1" becomes "Hi > 1": a ">" outside a tag is kept. A "<" that is never
            // closed drops the rest of its line. The output cannot outgrow the input, so len + 1
            // bytes are enough.
            for (size_t i = 0; i < len; ++i) {
                if (line[i] == '<')
                    in_tag = true;
                else if (in_tag && line[i] == '>')
                    in_tag = false;
                else if (!in_tag)
                    out[n++] = line[i];
            }
            out[n] = '\0';
            current->text[current->lines++] = out;
        }
    }
    return current;
}

namespace
{

// Ends the gathered text at *p, stores a copy if anything is left after trimming, and rewinds *p
// in every case so that the buffer can be refilled. The caller must leave room at *p for the
// terminator.
void sami_add_line(subtitle_entry *current, char *text, char **p)
{
    **p = '\0';
    trail_space(text);
    if (text[0] != '\0' && current->lines < SUB_MAX_TEXT)
        current->text[current->lines++] = strdup(text);
    *p = text;
}

// Alignment codes of a "{\a..}" block, in the order they are tested.
struct sami_alignment {
    const char *code;
    uint8_t alignment;
};

constexpr sami_alignment kSamiAlignments[] = {
    {"\\a1", SUB_ALIGNMENT_BOTTOMLEFT},   {"\\a2", SUB_ALIGNMENT_BOTTOMCENTER},
    {"\\a3", SUB_ALIGNMENT_BOTTOMRIGHT},  {"\\a4", SUB_ALIGNMENT_TOPLEFT},
    {"\\a5", SUB_ALIGNMENT_TOPLEFT},      {"\\a8", SUB_ALIGNMENT_TOPLEFT},
    {"\\a6", SUB_ALIGNMENT_TOPCENTER},    {"\\a7", SUB_ALIGNMENT_TOPRIGHT},
    {"\\a9", SUB_ALIGNMENT_MIDDLELEFT},   {"\\a10", SUB_ALIGNMENT_MIDDLECENTER},
    {"\\a11", SUB_ALIGNMENT_MIDDLERIGHT},
};

// SAMI_TEXT_LEN is the size of the buffer that gathers one output line. SAMI_DONE lies outside the
// switch's states and ends the loop.
enum : int {
    SAMI_TEXT_LEN = 4000,
    SAMI_DONE = 99,
};

} // namespace

// Walks the input as a state machine, since tags and text may run over several lines. The text
// buffer is static and shared by all calls, so two files cannot be read at the same time.
subtitle_entry *sub_read_line_sami(subtitle_stream *st, subtitle_entry *current, int mode)
{
    static char text[SAMI_TEXT_LEN];
    char *p = text;
    char *s = sami_pos;
    int state = 0;
    bool have_start = false;
    current->alignment = SUB_ALIGNMENT_BOTTOMCENTER;
    if (s == nullptr && (s = sub_read_line(st, sami_line, mode)) == nullptr)
        return nullptr;
    // Inside the switch, "continue" goes on with the same line at s, while "break" leads to the
    // read below, which replaces s. That is why a state may break with s null.
    do {
        switch (state) {
        case 0: { // find "Start=", noting any "Slacktime:"
            const char *slack = stristr(s, "Slacktime:");
            if (slack != nullptr)
                sami_slacktime = static_cast<int>(sami_number(slack + 10, nullptr));
            char *start = const_cast<char *>(stristr(s, "Start="));
            if (start != nullptr) {
                current->start = sub_clamp_time(static_cast<double>(sami_number(start + 6, &s)));
                have_start = true;
                s = strchr(s, '>');
                // Without a ">" s goes to the terminator, so state 1 sees a line end and fetches
                // the next line.
                s = s != nullptr ? s + 1 : sami_line + strlen(sami_line);
                state = 1;
                continue;
            }
            break;
        }
        case 1: // an optional "<P", other tags skipped
            s += strspn(s, " \t");
            if (sub_line_end(*s))
                break;
            if (*s != '<') {
                state = 3;
                p = text;
                continue;
            }
            ++s;
            if (*s == 'P' || *s == 'p') {
                ++s;
                state = 2;
                continue;
            }
            s = strchr(s, '>');
            if (s == nullptr)
                break;
            ++s;
            continue;
        case 2: // the end of the "<P" tag
            // The state is kept until a ">" turns up, so the tag may be split over lines.
            s = strchr(s, '>');
            if (s != nullptr) {
                ++s;
                state = 3;
                p = text;
                continue;
            }
            break;
        case 3: // text until a tag
            // Flushing at 3999 characters keeps the last byte free for the terminator that
            // sami_add_line writes.
            if (p - text >= SAMI_TEXT_LEN - 1)
                sami_add_line(current, text, &p);
            // The gathered text stays in the buffer across line ends, which add nothing to it;
            // "<br>" is what cuts a line.
            if (*s == '\0')
                break;
            if (strncasecmp(s, "<br>", 4) == 0) {
                sami_add_line(current, text, &p);
                s += 4;
            } else if (*s == '{' && !sub_no_text_pp) {
                state = 5;
                ++s;
                continue;
            } else if (*s == '<') {
                // s stays on the "<" so that state 4 sees the whole tag.
                state = 4;
            } else if (strncasecmp(s, "&nbsp;", 6) == 0) {
                *p++ = ' ';
                s += 6;
            } else if (*s == '\t') {
                *p++ = ' ';
                ++s;
            } else if (*s == '\r' || *s == '\n') {
                ++s;
            } else {
                *p++ = *s++;
            }
            // The bound on p keeps p[-2] inside the buffer.
            if (p > text + 1 && p[-1] == ' ' && p[-2] == ' ')
                --p; // two spaces in a row are one
            continue;
        case 4: { // the next "Start=" ends the entry; other tags are skipped
            const char *q = stristr(s, "Start=");
            if (q != nullptr) {
                int64_t next = sami_number(q + 6, nullptr);
                // Ends one hundredth before the next entry starts: a next "Start=5000" is 500, so
                // the end is 499.
                current->end = sub_clamp_time(static_cast<double>(next - 1));
                sami_add_line(current, text, &p);
                if (current->lines > 0) {
                    state = SAMI_DONE;
                    break;
                }
                // An entry with nothing to show, such as a lone "&nbsp;", is given up. s has not
                // moved, so state 0 reads the same "Start=" again as the new start.
                state = 0;
                continue;
            }
            s = strchr(s, '>');
            if (s != nullptr) {
                ++s;
                state = 3;
                continue;
            }
            break;
        }
        case 5: // a "{...}" block, read for its alignment code
            if (s[0] == '\\' && s[1] == 'a' && !sub_no_text_pp) {
                for (const sami_alignment &a : kSamiAlignments) {
                    if (stristr(s, a.code) != nullptr) {
                        current->alignment = a.alignment;
                        s += strlen(a.code);
                        break;
                    }
                }
            }
            if (*s == '\0')
                break;
            if (*s == '}')
                state = 3;
            // Each character of the block is stepped over, so none of it reaches the text; at a
            // line end the state is kept and the block goes on in the next line.
            ++s;
            continue;
        }
        if (state != SAMI_DONE && (s = sub_read_line(st, sami_line, mode)) == nullptr) {
            // Nothing had been started, so this is the end rather than a last entry without a
            // closing "Start=".
            if (!have_start)
                return nullptr;
            break; // the last entry of the file
        }
    } while (state != SAMI_DONE);
    // Null here after the end of input, which makes a later call try to read a line again.
    sami_pos = s;
    if (state != SAMI_DONE) {
        current->end = sub_clamp_time(static_cast<double>(current->start) + sami_slacktime);
        sami_add_line(current, text, &p);
    }
    return current;
}

// Takes "h:m:s", any one separator character and the text. The format has no end time, so
// current->end keeps the zero it came with.
subtitle_entry *sub_read_line_vplayer(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    while (current->lines == 0) {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        // %n stores how many characters were consumed and is not counted in the result:
        // "00:01:05:Hello" returns 4 and sets used to 9, where the text begins.
        int a1, a2, a3, used = 0;
        char separator;
        if (sscanf(line, "%d:%d:%d%c%n", &a1, &a2, &a3, &separator, &used) < 4)
            continue;
        current->start = sub_hms_time(a1, a2, a3, 0);
        // Entries at time zero, or whose text begins with "|", are skipped.
        if (current->start == 0 || line[used] == '|')
            continue;
        set_multiline_text(current, line + used, 0);
    }
    return current;
}

namespace
{

struct rt_form {
    const char *format;
    // Conversions that must succeed; the %* ones in the format are not counted by sscanf.
    int fields;
    int order[8]; // which of a1..a4, b1..b4 each field fills
};

// Begin and end times, then begin alone; the fields fill h, m, s, f.
constexpr rt_form kRtForms[] = {
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\" %*[Ee]nd=\"%d.%d\"", 4, {2, 3, 6, 7}},
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\" %*[Ee]nd=\"%d:%d.%d\"", 5, {2, 3, 5, 6, 7}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\" %*[Ee]nd=\"%d:%d\"", 4, {1, 2, 5, 6}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\" %*[Ee]nd=\"%d:%d.%d\"", 5, {1, 2, 5, 6, 7}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d.%d\" %*[Ee]nd=\"%d:%d.%d\"", 6, {1, 2, 3, 5, 6, 7}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d:%d.%d\" %*[Ee]nd=\"%d:%d:%d.%d\"", 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\"", 2, {2, 3}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\"", 2, {1, 2}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d.%d\"", 3, {1, 2, 3}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d:%d.%d\"", 4, {0, 1, 2, 3}},
};

// The fields of the first form the line matches, or false.
bool rt_times(const char *line, int *t)
{
    // For begin="1:02.500" end="1:04.000" the first four forms stop early with 1 or 2 fields, and
    // the fifth fills six: t becomes 0, 1, 2, 500, 0, 1, 4, 0. The forms without an end come last,
    // as they would also match lines that have one.
    for (const rt_form &form : kRtForms) {
        int f[8] = {};
        if (sscanf(line, form.format, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) <
            form.fields)
            continue;
        // Parts the form lacks must read as zero; the caller takes four zero end parts as "no end
        // given".
        for (int i = 0; i < 8; ++i)
            t[i] = 0;
        for (int i = 0; i < form.fields; ++i)
            t[form.order[i]] = f[i];
        return true;
    }
    return false;
}

} // namespace

subtitle_entry *sub_read_line_rt(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    while (current->lines == 0) {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        int t[8];
        if (!rt_times(line, t))
            continue;
        // The time tag, then text without "<", then "<clear/>".
        const char *close = strchr(line + 1, '<');
        if (close == nullptr || strncmp(close, "<clear/>", 8) != 0)
            continue;
        current->start = sub_hms_time(t[0], t[1], t[2], t[3] / 10);
        current->end = sub_hms_time(t[4], t[5], t[6], t[7] / 10);
        // Without an end time the entry is shown for 200 hundredths, two seconds.
        if (t[4] == 0 && t[5] == 0 && t[6] == 0 && t[7] == 0)
            current->end = sub_clamp_time(static_cast<double>(current->start) + 200);
        char *next = const_cast<char *>(close) + 8;
        if (*next == '\0')
            continue;
        int i = 0;
        while ((next = sub_readtext(next, &current->text[i])) != nullptr) {
            if (++i >= SUB_MAX_TEXT)
                break;
        }
        // The call that returned null counts as a line too. With two pieces i stops at 1, so there
        // are 2 lines; at the limit i is already the count.
        current->lines = i < SUB_MAX_TEXT ? i + 1 : SUB_MAX_TEXT;
    }
    return current;
}

subtitle_entry *sub_read_line_ssa(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    char rest[SUB_LINE_LEN];
    int marked, h1, m1, s1, c1, h2, m2, s2, c2;
    // The lead field is either "Marked=" with a number or a bare number. Nine conversions suffice
    // because the remainder may be empty, and rest is emptied on each pass so that no earlier text
    // shows through.
    do {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
        rest[0] = '\0';
    } while (sscanf(line, "Dialogue: Marked=%d,%d:%d:%d.%d,%d:%d:%d.%d%[^\n\r]", &marked, &h1, &m1,
                    &s1, &c1, &h2, &m2, &s2, &c2, rest) < 9 &&
             sscanf(line, "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d%[^\n\r]", &marked, &h1, &m1, &s1,
                    &c1, &h2, &m2, &s2, &c2, rest) < 9);
    char *pos = strchr(rest, ',');
    if (pos == nullptr)
        return nullptr;
    // The text is the field after the last comma that is not inside an
    // override block and not followed by a space (the text's own commas).
    const char *brace = strchr(pos, '{');
    // From ",Default,,0,0,0,,Hello, world" pos moves past one comma at a time to ",Hello, world"
    // and stops there, as the next comma is followed by a space. Testing pos[0] keeps pos + 1 from
    // passing the terminator.
    for (int k = 0; k < 28 && pos[0] != '\0'; ++k) {
        char *comma = strchr(pos + 1, ',');
        if (comma == nullptr || (brace != nullptr && brace < comma) || comma[1] == ' ')
            break;
        pos = comma + 1;
    }
    // When the field before the text is empty, pos rests on the comma that opens the text.
    if (*pos == ',')
        ++pos;
    current->start = sub_hms_time(h1, m1, s1, c1);
    current->end = sub_hms_time(h2, m2, s2, c2);
    // One slot is held back for the remainder stored after the loop.
    while (current->lines < SUB_MAX_TEXT - 1) {
        char *cut = strstr(pos, "\\n");
        if (cut == nullptr)
            cut = strstr(pos, "\\N");
        if (cut == nullptr)
            break;
        current->text[current->lines++] = strndup(pos, static_cast<size_t>(cut - pos));
        pos = cut + 2;
    }
    current->text[current->lines++] = strdup(pos);
    return current;
}

// Each entry is one line: 15,42,"Hi" gives start 150, end 420 and the text Hi. A blank line ends
// the reading, while a malformed one fails the file.
subtitle_entry *sub_read_line_pjs(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    if (sub_read_line(st, line, mode) == nullptr)
        return nullptr;
    char *s = line;
    while (isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (*s == '\0')
        return nullptr;
    long a, b;
    if (sscanf(s, "%ld,%ld,", &a, &b) < 2)
        return SUB_READ_ERROR;
    // Tenths of a second.
    current->start = sub_clamp_time(static_cast<double>(a) * 10);
    current->end = sub_clamp_time(static_cast<double>(b) * 10);
    // sscanf does not report whether its last comma matched, so both commas are looked for again
    // here.
    s = strchr(s, ',');
    s = s != nullptr ? strchr(s + 1, ',') : nullptr;
    if (s == nullptr || s[1] != '"')
        return SUB_READ_ERROR;
    s += 2;
    // The text runs to the next quote, or to the end of the line when there is none.
    current->text[0] = strndup(s, strcspn(s, "\""));
    current->lines = 1;
    return current;
}

subtitle_entry *sub_read_line_mpsub(subtitle_stream *st, subtitle_entry *current, int mode)
{
    char line[SUB_LINE_LEN];
    float a, b;
    do {
        if (sub_read_line(st, line, mode) == nullptr)
            return nullptr;
    } while (sscanf(line, "%f %f", &a, &b) != 2);
    // Each entry's times count from the end of the one before.
    current->start = sub_clamp_time(static_cast<double>(mpsub_position) + a * mpsub_factor);
    // Must follow the start, which needs the old position. From position 10 with factor 1, "2 3"
    // gives start 12 and end 15, and a following "1 2" then starts at 16.
    mpsub_position += (a + b) * mpsub_factor;
    current->end = sub_clamp_time(mpsub_position);
    while (current->lines < SUB_MAX_TEXT) {
        if (sub_read_line(st, line, mode) == nullptr)
            return current->lines > 0 ? current : nullptr;
        char *p = line;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        // isspace also skips the line end, so a line of blanks counts as empty and closes the
        // entry.
        if (sub_line_end(*p))
            return current->lines > 0 ? current : nullptr;
        current->text[current->lines++] = strndup(p, text_length(p));
    }
    return nullptr;
}
