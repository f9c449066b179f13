// Overlap merging: entries that overlap in time become a run of screens that
// do not, each showing the lines of every entry due in its interval, every
// entry keeping its place (slot) on the screen while it lasts.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sub_formats.h"

namespace
{

// Slots looked at per screen. A placement at slot SUB_MAX_TEXT or beyond
// makes the block too high to merge anyway; with this many slots the free
// run past the used ones is still the longest, so the choice of run is the
// same as over all the block's lines.
constexpr int kSlots = 2 * SUB_MAX_TEXT + 1;

struct interval {
    int64_t start;
    int64_t end;
    int slot_owner[SUB_MAX_TEXT]; // entry index in the block, or -1
    int slot_line[SUB_MAX_TEXT];
};

bool shown(const subtitle_entry &e, const interval &iv)
{
    return e.start <= iv.end && e.end > iv.start;
}

// The shortest free run of at least need slots, from the top; -1 when none.
int find_run(const bool *used, int need)
{
    int best = -1, best_len = 0;
    for (int i = 0; i < kSlots;) {
        if (used[i]) {
            ++i;
            continue;
        }
        int len = 0;
        while (i + len < kSlots && !used[i + len])
            ++len;
        if (len >= need && (best < 0 || len < best_len)) {
            best = i;
            best_len = len;
            if (len == need)
                break;
        }
        i += len;
    }
    return best;
}

// Lays out the block's screens; false when the block is not to be merged.
bool layout_block(const subtitle_entry *block, int n, std::vector<interval> *screens, int *height)
{
    int64_t block_start = block[0].start, block_end = block[0].end;
    for (int j = 1; j < n; ++j) {
        if (block[j].start < block_start)
            block_start = block[j].start;
        if (block[j].end > block_end)
            block_end = block[j].end;
    }
    std::vector<int> slot_of(static_cast<size_t>(n), -1); // slot held in the last screen
    std::vector<int> placed(static_cast<size_t>(n), -1);
    *height = 0;
    for (int64_t at = block_start; at <= block_end;) {
        interval iv;
        iv.start = at;
        iv.end = block_end;
        for (int j = 0; j < n; ++j) {
            int64_t cuts[2] = {static_cast<int64_t>(block[j].start) - 1, block[j].end};
            for (int64_t c : cuts) {
                if (c > iv.start && c < iv.end)
                    iv.end = c;
            }
        }
        for (int s = 0; s < SUB_MAX_TEXT; ++s)
            iv.slot_owner[s] = -1;
        bool used[kSlots] = {};
        // Entries still shown keep their slots; new ones take free runs.
        for (int j = 0; j < n; ++j) {
            placed[j] = -1;
            if (!shown(block[j], iv) || slot_of[j] < 0)
                continue;
            placed[j] = slot_of[j];
            for (int l = 0; l < block[j].lines; ++l)
                used[slot_of[j] + l] = true;
        }
        for (int j = 0; j < n; ++j) {
            if (!shown(block[j], iv) || placed[j] >= 0 || block[j].lines <= 0)
                continue;
            int slot = find_run(used, block[j].lines);
            if (slot < 0 || slot + block[j].lines > SUB_MAX_TEXT)
                return false;
            placed[j] = slot;
            for (int l = 0; l < block[j].lines; ++l)
                used[slot + l] = true;
        }
        for (int j = 0; j < n; ++j) {
            slot_of[j] = placed[j];
            for (int l = 0; placed[j] >= 0 && l < block[j].lines; ++l) {
                iv.slot_owner[placed[j] + l] = j;
                iv.slot_line[placed[j] + l] = l;
                if (placed[j] + l + 1 > *height)
                    *height = placed[j] + l + 1;
            }
        }
        screens->push_back(iv);
        at = iv.end + 1;
    }
    return true;
}

bool copy_entry(std::vector<subtitle_entry> *out, const subtitle_entry &e)
{
    subtitle_entry copy = e;
    for (int l = 0; l < SUB_MAX_TEXT; ++l)
        copy.text[l] = l < e.lines && e.text[l] != nullptr ? strdup(e.text[l]) : nullptr;
    out->push_back(copy);
    return true;
}

void add_screens(std::vector<subtitle_entry> *out, const subtitle_entry *block,
                 const std::vector<interval> &screens, int height)
{
    for (const interval &iv : screens) {
        subtitle_entry e;
        memset(&e, 0, sizeof(e));
        e.start = static_cast<uint32_t>(iv.start);
        e.end = static_cast<uint32_t>(iv.end);
        e.alignment = block[0].alignment;
        for (int s = 0; s < height; ++s) {
            int owner = iv.slot_owner[s];
            const char *text = owner >= 0 ? block[owner].text[iv.slot_line[s]] : " ";
            e.text[s] = strdup(text != nullptr ? text : " ");
        }
        e.lines = height;
        out->push_back(e);
    }
}

} // namespace

subtitle_entry *sub_merge_overlaps(subtitle_entry *entries, int *count)
{
    std::vector<subtitle_entry> out;
    int i = 0;
    while (i < *count) {
        int n = 1;
        uint32_t block_end = entries[i].end;
        while (i + n < *count && entries[i + n].start < block_end) {
            if (entries[i + n].end > block_end)
                block_end = entries[i + n].end;
            ++n;
        }
        std::vector<interval> screens;
        int height = 0;
        if (n > 1 && layout_block(entries + i, n, &screens, &height) && height <= SUB_MAX_TEXT) {
            add_screens(&out, entries + i, screens, height);
        } else {
            for (int j = 0; j < n; ++j)
                copy_entry(&out, entries[i + j]);
        }
        i += n;
    }
    subtitle_entry *merged =
        static_cast<subtitle_entry *>(calloc(out.size() + 1, sizeof(subtitle_entry)));
    if (merged == nullptr) {
        for (subtitle_entry &e : out)
            sub_free_lines(&e);
        return nullptr;
    }
    if (!out.empty())
        memcpy(merged, out.data(), out.size() * sizeof(subtitle_entry));
    for (int j = 0; j < *count; ++j)
        sub_free_lines(&entries[j]);
    free(entries);
    *count = static_cast<int>(out.size());
    return merged;
}
