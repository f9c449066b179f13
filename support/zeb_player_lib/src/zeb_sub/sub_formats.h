// Inside the text subtitle reader: the format readers and the line helpers
// they share.
#pragma once

#include <cstdint>

#include "sub_reader.h"
#include "subtitle_stream.h"

// A reader fills the zeroed scratch entry and returns it, returns null at the
// end (or after a line that could not be decoded), or returns
// SUB_READ_ERROR, which fails the whole file.
typedef subtitle_entry *(*sub_reader_func)(subtitle_stream *st, subtitle_entry *current,
                                           int line_mode);

extern subtitle_entry sub_read_error_mark;
#define SUB_READ_ERROR (&sub_read_error_mark)

// Reader state kept between calls.
extern int sub_read_errors; // undecodable lines of the current read
extern int sub_no_text_pp;  // non-zero turns format post-processing off
extern int sami_slacktime;
extern float mpsub_factor;
extern float mpsub_position;
extern int jaco_timeres;
extern int jaco_shift;
extern int lrc_offset;
extern uint32_t previous_sub_end;

// Starts the state that is per file afresh.
void sub_formats_reset(void);

// Line reading through the UTF-8 validating converter; the line keeps its
// line end. Null at the end, or (with sub_read_errors raised) for a line that
// is not valid UTF-8.
bool sub_converter_open(void);
void sub_converter_close(void);
char *sub_read_line(subtitle_stream *st, char *line, int line_mode);

inline bool sub_line_end(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// Times as the entries hold them: whole units, 0 .. INT32_MAX.
uint32_t sub_clamp_time(double value);
// h:m:s plus hundredths, in hundredths.
uint32_t sub_hms_time(int64_t h, int64_t m, int64_t s, int64_t hundredths);

void set_multiline_text(subtitle_entry *sub, const char *text, int first_line);
char *sub_readtext(char *source, char **dest);
void trail_space(char *s);
const char *stristr(const char *haystack, const char *needle);
void sub_free_lines(subtitle_entry *sub);
void sub_pp_ssa(subtitle_entry *sub);

subtitle_entry *sub_read_line_microdvd(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_subrip(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_subviewer(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_sami(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_vplayer(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_rt(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_ssa(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_pjs(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_mpsub(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_aqt(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_subviewer2(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_subrip09(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_jacosub(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_mpl2(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_google(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_lyrics(subtitle_stream *st, subtitle_entry *current, int mode);
subtitle_entry *sub_read_line_psb(subtitle_stream *st, subtitle_entry *current, int mode);

// Merges overlapping entries into screens that do not overlap; the entries
// handed in are freed. The new count through *count; null when out of memory.
subtitle_entry *sub_merge_overlaps(subtitle_entry *entries, int *count);
