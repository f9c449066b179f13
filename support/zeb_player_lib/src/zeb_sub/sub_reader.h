// The text subtitle reader: turns a UTF-8 subtitle file of one of 17 text
// formats into a sorted list of entries, and finds the entry due at a time.
// The same entry layout is the line buffer of embedded text subtitles.
#pragma once

#include <cstdint>

enum : int {
    SUB_MAX_TEXT = 20,           // lines of one entry
    SUB_LINE_LEN = 1000,         // bytes kept of a read line, terminator included
    SUB_MAX_FILE_SIZE = 5242880, // larger files are not subtitles
    SUB_MAX_ENTRIES = 100000,    // nor are files with more entries
};

// The error counts of the undecodable lines a file may have.
enum : int {
    SUB_IGNORE_ERRORS = 5,
};

// ASS numpad positions of subtitle_entry.alignment.
enum : uint8_t {
    SUB_ALIGNMENT_UNSET = 0,
    SUB_ALIGNMENT_BOTTOMLEFT = 1,
    SUB_ALIGNMENT_BOTTOMCENTER = 2,
    SUB_ALIGNMENT_BOTTOMRIGHT = 3,
    SUB_ALIGNMENT_MIDDLELEFT = 4,
    SUB_ALIGNMENT_MIDDLECENTER = 5,
    SUB_ALIGNMENT_MIDDLERIGHT = 6,
    SUB_ALIGNMENT_TOPLEFT = 7,
    SUB_ALIGNMENT_TOPCENTER = 8,
    SUB_ALIGNMENT_TOPRIGHT = 9,
};

// Format ids, in the order of the readers.
enum : int {
    SUB_INVALID = -1,
    SUB_MICRODVD = 0,
    SUB_SUBRIP = 1,
    SUB_SUBVIEWER = 2,
    SUB_SAMI = 3,
    SUB_VPLAYER = 4,
    SUB_RT = 5,
    SUB_SSA = 6,
    SUB_PJS = 7,
    SUB_MPSUB = 8,
    SUB_AQTITLE = 9,
    SUB_SUBVIEWER2 = 10,
    SUB_SUBRIP09 = 11,
    SUB_JACOSUB = 12,
    SUB_MPL2 = 13,
    SUB_GOOGLE = 14,
    SUB_LRC = 15,
    SUB_PSB = 16,
};

// A line end time that is not known.
constexpr double SUB_TIME_UNKNOWN = -1.0e300;

struct subtitle_entry {
    int32_t lines;
    uint32_t start; // hundredths of a second, or frames
    uint32_t end;
    char *text[SUB_MAX_TEXT];
    double line_end[SUB_MAX_TEXT]; // seconds; the embedded line buffer only
    uint8_t alignment;
};

struct subtitle_list {
    subtitle_entry *entries;
    char *filename;
    int32_t uses_time; // 1 hundredths of a second, 0 frames
    int32_t count;
    int32_t errors; // lines that could not be decoded
};

// Settings that the player may change.
extern int sub_format;         // format id of the last file read
extern int suboverlap_enabled; // 0 never merge, 1 for SSA and JACOsub, 2 always
extern float sub_fps;          // frame rate the subtitles were made for; 0 unknown

// The entry shown now (into a list, or the embedded line buffer), or null.
extern subtitle_entry *vo_sub;
void set_osd_subtitle(subtitle_entry *entry);

// Null for an unreadable file, an unknown format, a malformed file or more
// than SUB_IGNORE_ERRORS undecodable lines.
subtitle_list *sub_read_file(const char *filename, float fps);
void sub_free(subtitle_list *list);
// Shows the entry due at key (in the list's unit), or nothing.
void find_sub(subtitle_list *list, int key);

// The embedded line buffer: appends the text's lines (markup removed), each
// ending at end_time seconds.
void sub_add_text(subtitle_entry *entry, const char *text, int length, double end_time);
// Drops the lines ended by time t (all lines for SUB_TIME_UNKNOWN); true
// when one was dropped.
bool sub_clear_text(subtitle_entry *entry, double t);

// Fills missing ends (six seconds) and, with block set, trims short overlaps.
void adjust_subs_time(subtitle_entry *entries, int block, int count, int uses_time, float fps);
