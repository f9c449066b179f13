// The text subtitle reader: format detection, the read loop, sorting, end
// times and the lookup of the entry due at a time.
#include "sub_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sub_formats.h"
#include "sub_osd.h"

int sub_format = SUB_INVALID;
int suboverlap_enabled = 1;
float sub_fps = 0.0f;
subtitle_entry *vo_sub = nullptr;

namespace
{

// The reader fills a scratch entry and returns an entry, null or SUB_READ_ERROR, which
// read_entries tells apart. post_process may be null.
struct sub_format_reader {
    sub_reader_func read;
    void (*post_process)(subtitle_entry *sub);
};

// Indexed by format id.
constexpr sub_format_reader kReaders[] = {
    {sub_read_line_microdvd, nullptr},   {sub_read_line_subrip, nullptr},
    {sub_read_line_subviewer, nullptr},  {sub_read_line_sami, nullptr},
    {sub_read_line_vplayer, nullptr},    {sub_read_line_rt, nullptr},
    {sub_read_line_ssa, sub_pp_ssa},     {sub_read_line_pjs, nullptr},
    {sub_read_line_mpsub, nullptr},      {sub_read_line_aqt, nullptr},
    {sub_read_line_subviewer2, nullptr}, {sub_read_line_subrip09, nullptr},
    {sub_read_line_jacosub, nullptr},    {sub_read_line_mpl2, nullptr},
    {sub_read_line_google, nullptr},     {sub_read_line_lyrics, nullptr},
    {sub_read_line_psb, nullptr},
};

enum : int {
    DETECT_LINES = 100,    // lines looked at in each line mode
    DETECT_NULL_READS = 5, // failed reads tolerated in each line mode
    FIRST_CAPACITY = 32,
    CAPACITY_STEP = 16,
};

// The format one line shows, and whether it counts time; SUB_INVALID when
// it shows none.
int detect_line(const char *line, int *uses_time)
{
    int i;
    // As large as a whole line, since %[ is used without a width and may copy a long run of
    // separators.
    char c[SUB_LINE_LEN];
    *uses_time = 1;
    if (sscanf(line, "{%d}{%d}", &i, &i) == 2) {
        *uses_time = 0;
        return SUB_MICRODVD;
    }
    if (sscanf(line, "{%d:%d:%d}{%d:%d:%d}", &i, &i, &i, &i, &i, &i) == 6)
        return SUB_PSB;
    // sscanf counts conversions and not the literal text after them, so this gives 1 for whatever
    // follows the first number. A PSB line such as {0:01:02}{0:01:05} would match here too, which
    // is why its test stands above.
    if (sscanf(line, "{%d}{}", &i) == 1) {
        *uses_time = 0;
        return SUB_MICRODVD;
    }
    if (sscanf(line, "[%d][%d]", &i, &i) == 2)
        return SUB_MPL2;
    if (sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &i, &i, &i, &i, &i, &i, &i, &i) == 8)
        return SUB_SUBRIP;
    if (sscanf(line, "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d", &i, &i, &i, c, &i, &i, &i, &i, c,
               &i) == 10)
        return SUB_SUBVIEWER;
    if (sscanf(line, "{T %d:%d:%d:%d", &i, &i, &i, &i) == 4)
        return SUB_SUBVIEWER2;
    if (strstr(line, "<SAMI>") != nullptr)
        return SUB_SAMI;
    if (sscanf(line, "%d:%d:%d.%d %d:%d:%d.%d", &i, &i, &i, &i, &i, &i, &i, &i) == 8 ||
        sscanf(line, "@%d @%d", &i, &i) == 2)
        return SUB_JACOSUB;
    // Both patterns accept a line that merely starts with three numbers joined by colons. The
    // SUB_SUBRIP, SUB_SUBVIEWER and SUB_JACOSUB tests begin the same way and ask for more, so they
    // have to come first.
    if (sscanf(line, "%d:%d:%d:", &i, &i, &i) == 3 || sscanf(line, "%d:%d:%d ", &i, &i, &i) == 3)
        return SUB_VPLAYER;
    if (sscanf(line, "[%d:%d.%d]", &i, &i, &i) == 3)
        return SUB_LRC;
    if (strncasecmp(line, "<window", 7) == 0)
        return SUB_RT;
    if (strncmp(line, "Dialogue: Marked", 16) == 0 || strncmp(line, "Dialogue: ", 10) == 0)
        return SUB_SSA;
    if (sscanf(line, "%d,%d,\"%c", &i, &i, c) == 3)
        return SUB_PJS;
    // A number here means frames. FORMAT=TIME fails the %d and reaches the next test with
    // uses_time still 1.
    if (sscanf(line, "FORMAT=%d", &i) == 1) {
        *uses_time = 0;
        return SUB_MPSUB;
    }
    if (strncmp(line, "FORMAT=TIME", 11) == 0)
        return SUB_MPSUB;
    if (strstr(line, "-->>") != nullptr) {
        *uses_time = 0;
        return SUB_AQTITLE;
    }
    if (sscanf(line, "[%d:%d:%d]", &i, &i, &i) == 3)
        return SUB_SUBRIP09;
    if (strstr(line, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript>") != nullptr)
        return SUB_GOOGLE;
    return SUB_INVALID;
}

// Tries line modes 0, 1 and 2 in turn; the stream is rewound afterwards.
int sub_autodetect(subtitle_stream *st, int *uses_time, int *line_mode)
{
    char line[SUB_LINE_LEN];
    int format = SUB_INVALID;
    for (int mode = 0; mode < 3 && format == SUB_INVALID; ++mode) {
        int failed = 0;
        for (int n = 0; n < DETECT_LINES && format == SUB_INVALID; ++n) {
            if (sub_read_line(st, line, mode) == nullptr) {
                // A failed read may be just one bad line, so the loop goes on; the sixth failure
                // ends this line mode.
                if (++failed > DETECT_NULL_READS)
                    break;
                continue;
            }
            format = detect_line(line, uses_time);
            *line_mode = mode;
        }
        // Needed after a hit as well: the reader has to see the line that gave the format away,
        // which may hold the first entry.
        stream_seek(st, 0);
    }
    return format;
}

void free_entries(subtitle_entry *entries, int count)
{
    for (int i = 0; i < count; ++i)
        sub_free_lines(&entries[i]);
    free(entries);
}

// Puts the scratch entry in start order (equal starts keep file order); the
// lines now belong to the list.
void insert_entry(subtitle_entry *entries, int count, const subtitle_entry *sub)
{
    int at = count;
    // Walks back from the end, so an entry that is already in order costs one comparison. The
    // caller must have left room for one more.
    while (at > 0 && entries[at - 1].start > sub->start) {
        entries[at] = entries[at - 1];
        --at;
    }
    entries[at] = *sub;
    // previous_sub_end is the end of the entry before this one. If A runs from 100 to 200 and C
    // starts at 300, inserting B at 150 with a previous end of 149 gives B the end 200 and A the
    // end 149.
    if (previous_sub_end != 0 && at > 0) {
        if (at < count)
            entries[at].end = entries[at - 1].end;
        entries[at - 1].end = previous_sub_end;
    }
    // Without an entry before, the end is for nobody.
    previous_sub_end = 0;
}

// Reads every entry; null (all freed) when the file fails.
subtitle_entry *read_entries(subtitle_stream *st, int format, int line_mode, int *count,
                             int *errors)
{
    // The format must be a valid id: SUB_INVALID is -1 and would index before the table, so
    // sub_read_file tests for it first.
    const sub_format_reader &reader = kReaders[format];
    int capacity = FIRST_CAPACITY;
    subtitle_entry *entries =
        static_cast<subtitle_entry *>(calloc(static_cast<size_t>(capacity), sizeof(*entries)));
    subtitle_entry scratch;
    if (entries == nullptr)
        return nullptr;
    *count = 0;
    *errors = 0;
    previous_sub_end = 0;
    for (;;) {
        // Room is made before the read, because insert_entry writes at index *count. The capacity
        // runs 32, 48, 72, 108 and so on, held at SUB_MAX_ENTRIES.
        if (*count == capacity) {
            if (capacity >= SUB_MAX_ENTRIES)
                break; // reported below as a failure
            // Grows by half (at least CAPACITY_STEP) so that long files are
            // not copied over and over.
            capacity += capacity / 2 > CAPACITY_STEP ? capacity / 2 : CAPACITY_STEP;
            if (capacity > SUB_MAX_ENTRIES)
                capacity = SUB_MAX_ENTRIES;
            // A failed realloc leaves the old block alive, so entries must keep pointing to it for
            // free_entries below. The added part is not zeroed, but insert_entry writes a slot
            // whole before it is read.
            void *more = realloc(entries, static_cast<size_t>(capacity) * sizeof(*entries));
            if (more == nullptr)
                break;
            entries = static_cast<subtitle_entry *>(more);
        }
        memset(&scratch, 0, sizeof(scratch));
        // Reset before each read so that a null result has one meaning: with errors counted it is
        // an undecodable line, with none it is the end of the file.
        sub_read_errors = 0;
        subtitle_entry *sub = reader.read(st, &scratch, line_mode);
        if (sub == SUB_READ_ERROR || (sub == nullptr && sub_read_errors == 0)) {
            sub_free_lines(&scratch);
            if (sub == SUB_READ_ERROR)
                break;
            return entries; // the end of the file
        }
        if (sub == nullptr) {
            sub_free_lines(&scratch);
            *errors += sub_read_errors;
            // Up to five errors in total are passed over; a sixth gives up the whole file,
            // including the entries already read.
            if (*errors > SUB_IGNORE_ERRORS)
                break;
            continue;
        }
        if (reader.post_process != nullptr && !sub_no_text_pp)
            reader.post_process(sub);
        insert_entry(entries, *count, sub);
        ++*count;
    }
    free_entries(entries, *count);
    *count = 0;
    return nullptr;
}

} // namespace

// Goes through the list once, front to back, and may move the next entry's start before reaching
// that entry, so the list must be sorted by start. With frames and an fps of 0 both lengths below
// are 0, and an entry without an end then ends at its own start.
void adjust_subs_time(subtitle_entry *sub, int block, int count, int uses_time, float fps)
{
    const float unit = uses_time ? 100.0f : fps;
    const uint32_t default_length = unit > 0 ? static_cast<uint32_t>(unit * 6) : 0;
    const uint32_t overlap = unit > 0 ? static_cast<uint32_t>(unit / 5) : 0;
    for (int i = 0; i < count; ++i) {
        subtitle_entry *cur = &sub[i];
        // Hundredths with start 500 and end 0 give an end of 1100. The sum is made in double so
        // that it cannot wrap before sub_clamp_time gets it.
        if (cur->end <= cur->start)
            cur->end = sub_clamp_time(static_cast<double>(cur->start) + default_length);
        if (i + 1 < count && block) {
            subtitle_entry *next = &sub[i + 1];
            if (cur->end > next->start && cur->end <= next->start + overlap) {
                // A short overlap is split rather than shown as its own screen.
                uint32_t delta = cur->end - next->start, half = delta / 2;
                // With an end of 110 and a next start of 100, delta is 10 and half is 5: the end
                // becomes 104 and the next start 105, so the two no longer share a moment.
                cur->end -= half + 1;
                next->start += delta - half;
            }
            // A longer overlap costs the current entry its tail: it now ends one unit before the
            // next one starts.
            if (cur->end >= next->start) {
                cur->end = next->start - 1;
                if (cur->end - cur->start > default_length)
                    cur->end = cur->start + default_length;
            }
        }
        // Comes after the overlap tests, while the next entry is still unscaled, so that both were
        // compared in the same scale. With sub_fps 24 and fps 25, a time of 1000 becomes 960.
        if (uses_time && sub_fps > 0 && fps > 0) {
            cur->start = sub_clamp_time(static_cast<double>(cur->start) * sub_fps / fps);
            cur->end = sub_clamp_time(static_cast<double>(cur->end) * sub_fps / fps);
        }
    }
}

namespace
{

// The lookup's memory: the list it last saw, the entry shown, and a range of
// keys known to fall between entries.
struct lookup_state {
    const subtitle_list *list = nullptr;
    // Index of the last entry found, or -1. It can be out of date after a seek, so find_sub checks
    // the key against the entries themselves.
    int current = -1;
    // Both bounds are exclusive, so -1 and -1 hold no key. They are 64 bits wide because entry
    // times use the full unsigned 32-bit range.
    int64_t nosub_from = -1;
    int64_t nosub_to = -1;
};

lookup_state lookup;

void show_nothing_between(int64_t from, int64_t to)
{
    lookup.nosub_from = from;
    lookup.nosub_to = to;
    set_osd_subtitle(nullptr);
}

} // namespace

subtitle_list *sub_read_file(const char *filename, float fps)
{
    int file_format;
    subtitle_stream *st = open_stream(filename, &file_format);
    if (st == nullptr)
        return nullptr;
    // The size is tested first, so the converter is not opened for a file that is too large, and
    // the stream is all there is to free here.
    if (st->end_pos > SUB_MAX_FILE_SIZE || !sub_converter_open()) {
        free_stream(st);
        return nullptr;
    }
    sub_formats_reset();
    sub_format = SUB_INVALID;
    int uses_time = 1, line_mode = 0;
    int format = sub_autodetect(st, &uses_time, &line_mode);
    // Set before the entries are read, so it names the detected format even when reading then
    // fails.
    sub_format = format;
    int count = 0, errors = 0;
    subtitle_entry *entries = nullptr;
    if (format != SUB_INVALID) {
        mpsub_factor = uses_time ? 100.0f : 1.0f;
        entries = read_entries(st, format, line_mode, &count, &errors);
    }
    free_stream(st);
    sub_converter_close();
    // No entries counts as a failure, so a list that is returned holds at least one.
    if (entries != nullptr && count == 0) {
        free(entries);
        entries = nullptr;
    }
    if (entries == nullptr)
        return nullptr;
    if (suboverlap_enabled == 2 ||
        (suboverlap_enabled == 1 && (format == SUB_SSA || format == SUB_JACOSUB))) {
        // Block 0 leaves overlaps whole, since sub_merge_overlaps builds its shared screens from
        // them; the other branch trims them instead.
        adjust_subs_time(entries, 0, count, uses_time, fps);
        subtitle_entry *merged = sub_merge_overlaps(entries, &count);
        // On success the merge has freed the old array and updated count. On null it has touched
        // neither, so the old entries are still to be freed here.
        if (merged == nullptr) {
            free_entries(entries, count);
            return nullptr;
        }
        entries = merged;
    } else {
        adjust_subs_time(entries, 1, count, uses_time, fps);
    }
    subtitle_list *list = static_cast<subtitle_list *>(calloc(1, sizeof(subtitle_list)));
    // The entries belong to the list only once both allocations have worked; until then they are
    // freed separately.
    if (list == nullptr || (list->filename = strdup(filename)) == nullptr) {
        free(list);
        free_entries(entries, count);
        return nullptr;
    }
    list->entries = entries;
    list->uses_time = uses_time;
    list->count = count;
    list->errors = errors;
    return list;
}

void sub_free(subtitle_list *list)
{
    if (list == nullptr)
        return;
    // Nothing may point into a freed list.
    if (vo_sub >= list->entries && vo_sub < list->entries + list->count)
        vo_sub = nullptr;
    // A later list may be allocated at the same address, and find_sub would then take the old
    // index and gap for its own.
    if (lookup.list == list)
        lookup = lookup_state();
    free_entries(list->entries, list->count);
    free(list->filename);
    free(list);
}

void set_osd_subtitle(subtitle_entry *entry)
{
    vo_sub = entry;
    vo_osd_changed(OSDTYPE_SUBTITLE);
}

// Tries the cheap answers first: the entry on show, the remembered gap, then the entry after the
// current one. What is left goes to a binary search, which relies on entries that are sorted and
// do not overlap.
void find_sub(subtitle_list *list, int key)
{
    if (list == nullptr || list->count <= 0)
        return;
    const subtitle_entry *subs = list->entries;
    const int count = list->count;
    if (list != lookup.list) {
        lookup = lookup_state();
        lookup.list = list;
    } else if (vo_sub != nullptr) {
        if (key >= static_cast<int64_t>(vo_sub->start) && key <= static_cast<int64_t>(vo_sub->end))
            return;
    } else if (key > lookup.nosub_from && key < lookup.nosub_to) {
        return;
    }
    vo_osd_changed(OSDTYPE_SUBTITLE);
    if (key <= 0) {
        set_osd_subtitle(nullptr);
        return;
    }
    // Playing forward: the gap after the current entry, or the next one.
    if (lookup.current >= 0 && lookup.current + 1 < count) {
        const subtitle_entry &cur = subs[lookup.current];
        const subtitle_entry &next = subs[lookup.current + 1];
        if (key > static_cast<int64_t>(cur.end) && key < static_cast<int64_t>(next.start)) {
            show_nothing_between(cur.end, next.start);
            return;
        }
        // Moves on even when the next entry is not due either; a hit in the search below sets the
        // index again.
        ++lookup.current;
        if (key >= static_cast<int64_t>(next.start) && key <= static_cast<int64_t>(next.end)) {
            set_osd_subtitle(&list->entries[lookup.current]);
            return;
        }
    }
    // Each step leaves mid out, so the loop ends, with low at the first entry after the key. For
    // entries 100-200 and 300-400 and key 250, mid 1 sets high to 0, mid 0 sets low to 1, and the
    // gap is 200 to 300.
    int low = 0, high = count - 1;
    while (low <= high) {
        int mid = (low + high + 1) / 2;
        if (key < static_cast<int64_t>(subs[mid].start)) {
            high = mid - 1;
        } else if (key > static_cast<int64_t>(subs[mid].end)) {
            low = mid + 1;
        } else {
            lookup.current = mid;
            set_osd_subtitle(&list->entries[mid]);
            return;
        }
    }
    // The lower bound is key - 1 because bounds are exclusive: this key and those after it, up to
    // the first start, are then answered from memory.
    if (low == 0 || key < static_cast<int64_t>(subs[0].start))
        show_nothing_between(key - 1, subs[0].start);
    else if (low >= count)
        show_nothing_between(subs[count - 1].end, INT32_MAX);
    else
        show_nothing_between(subs[low - 1].end, subs[low].start);
}
