// VobSub reader: opening (.ifo palette, .idx index, .sub packets), stream
// choice by language, packets by time and repositioning.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vobsub_internal.h"
#include "zeb_platform.h"

// Opening or closing a reader does not reset this, so a stream chosen earlier takes precedence
// over the "langidx:" of the next file.
int vobsub_id = -1;
vobsub_reader *vo_vobsub = nullptr;

namespace
{

constexpr size_t kIfoBlock = 2048;
constexpr size_t kIfoVideoAttr = 0x200;
constexpr size_t kIfoPgcSector = 0xCD;
constexpr size_t kPgcOffset = 0x0C;
constexpr size_t kPgcPalette = 0xA4;
constexpr char kIfoMagic[] = "DVDVIDEO-VTS"; // followed by a zero byte

// The caller frees the result; null when out of memory.
char *path_with_ext(const char *base, const char *ext)
{
    size_t n = strlen(base) + strlen(ext) + 1;
    char *path = static_cast<char *>(malloc(n));
    if (path != nullptr)
        snprintf(path, n, "%s%s", base, ext);
    return path;
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A short read counts as failure, so on true the whole buffer is filled.
bool read_at(FILE *file, uint64_t pos, uint8_t *buf, size_t n)
{
    return fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0 && fread(buf, 1, n, file) == n;
}

// Frame size and palette of a DVD video title set's information file.
void read_ifo(vobsub_reader *r, const char *path)
{
    // The .ifo is optional: without it the frame size stays 0 and have_palette stays 0, and
    // opening goes on.
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return;
    uint8_t head[kIfoVideoAttr + 2];
    uint8_t pgcit[kPgcOffset + 4];
    uint8_t palette[SPU_PALETTE_SIZE * 4];
    if (read_at(file, 0, head, sizeof(head)) && memcmp(head, kIfoMagic, sizeof(kIfoMagic)) == 0) {
        // A three-byte big-endian sector number; sector 1 puts the table at byte 2048.
        uint64_t sector = static_cast<uint64_t>(head[kIfoPgcSector]) << 16 |
                          static_cast<uint64_t>(head[kIfoPgcSector + 1]) << 8 |
                          head[kIfoPgcSector + 2];
        uint64_t table = sector * kIfoBlock;
        // Nothing is stored until both reads have succeeded, so frame size and palette are set
        // together or not at all.
        if (read_at(file, table, pgcit, sizeof(pgcit)) &&
            read_at(file, table + be32(pgcit + kPgcOffset) + kPgcPalette, palette,
                    sizeof(palette))) {
            r->frame_height = ((head[kIfoVideoAttr] >> 4) & 3) ? 576 : 480;
            static const uint32_t widths[4] = {720, 704, 352, 352};
            // Bits 2 and 3 pick the width: 0x04 gives code 1, 704 wide. Code 3 also halves the
            // height, so 576 lines become 288.
            uint32_t code = (head[kIfoVideoAttr + 1] >> 2) & 3;
            r->frame_width = widths[code];
            if (code == 3)
                r->frame_height /= 2;
            for (uint32_t i = 0; i < SPU_PALETTE_SIZE; ++i)
                r->palette[i] = be32(palette + 4 * i);
            r->have_palette = 1;
        }
    }
    fclose(file);
}

// "delay: [+-]hh:mm:ss:mmm", fields at fixed places.
int32_t parse_delay(const char *line)
{
    size_t len = strlen(line);
    // Just past "delay: ". The caller has matched only the six characters before the blank, so the
    // line may end here and each access is checked against its length.
    size_t at = 7;
    int64_t sign = 1;
    if (at < len && (line[at] == '-' || line[at] == '+')) {
        sign = line[at] == '-' ? -1 : 1;
        ++at;
    }
    auto field = [&](size_t pos) -> int64_t {
        if (pos >= len)
            return 0;
        long v = strtol(line + pos, nullptr, 10);
        // The bounds keep the sum below far inside 64 bits; a negative field counts as 0.
        return v < 0 ? 0 : v > 1000000 ? 1000000 : v;
    };
    // For "delay: -00:00:01:500" the sign moves the start to 8, the fields give 500 + 1000 * 1 =
    // 1500, and the sign makes it -1500.
    int64_t ms = field(at + 9) + 1000 * (3600 * field(at) + 60 * field(at + 3) + field(at + 6));
    ms *= sign;
    return ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ms);
}

// "id: xx, index: n": false when the line names no usable stream.
bool parse_id(vobsub_reader *r, const char *line)
{
    const char *p = line + 3;
    while (*p == ' ')
        ++p;
    const char *lang = p;
    while (isalpha(static_cast<unsigned char>(*p)))
        ++p;
    size_t lang_len = static_cast<size_t>(p - lang);
    const char *index = strstr(p, "index:");
    int n;
    // The upper limit matters beyond this function: the .sub reader keeps a fixed array with one
    // slot for each possible stream.
    if (index == nullptr || sscanf(index + 6, "%d", &n) != 1 || n < 0 || n >= VOBSUB_MAX_STREAMS)
        return false;
    if (!vobsub_make_stream(r, n))
        return false;
    char *code = strndup(lang, lang_len);
    if (code == nullptr)
        return false;
    // An index named twice keeps its entries and takes the newer code. The copy is made first, so
    // a failed allocation leaves the old code in place.
    free(r->streams[n].language);
    r->streams[n].language = code;
    // Time stamps that follow go to this stream until another "id:" line.
    r->current_stream = n;
    return true;
}

bool parse_timestamp(vobsub_reader *r, const char *line)
{
    int h, m, s, ms;
    unsigned long long pos;
    // Before the first "id:" line there is no stream array to add to, so a time stamp there ends
    // the index.
    if (r->stream_count == 0 ||
        sscanf(line + 10, " %02d:%02d:%02d:%03d, filepos: %09llx", &h, &m, &s, &ms, &pos) != 5)
        return false;
    // With a delay of -1500, a stamp of 1 s gives -500 and an unknown time, while 2 s gives 500 ms
    // or 45000 ticks.
    int64_t total = static_cast<int64_t>(r->delay) + ms + 1000 * (3600LL * h + 60LL * m + s);
    vobsub_entry entry = {};
    entry.time = total < 0 ? VOBSUB_TIME_UNKNOWN : static_cast<uint32_t>(total * 90);
    entry.file_pos = pos;
    return vobsub_append_entry(&r->streams[r->current_stream], entry);
}

// One index line; false ends the reading of the index.
bool parse_idx_line(vobsub_reader *r, const char *line)
{
    if (line[0] == '#' || line[0] == '\0')
        return true;
    if (strncmp(line, "langidx:", 8) == 0) {
        int n;
        // A stream that is already chosen wins over the file's default.
        if (vobsub_id == -1 && sscanf(line + 8, "%d", &n) == 1)
            vobsub_id = n;
    } else if (strncmp(line, "delay:", 6) == 0) {
        // Affects only time stamps after this line, since the delay is added as each one is
        // parsed.
        r->delay = parse_delay(line);
    } else if (strncmp(line, "id:", 3) == 0) {
        return parse_id(r, line);
    } else if (strncmp(line, "org:", 4) == 0) {
        return sscanf(line + 4, " %u,%u", &r->origin_x, &r->origin_y) == 2;
    } else if (strncmp(line, "timestamp:", 10) == 0) {
        return parse_timestamp(r, line);
    }
    // Lines not handled here, such as "size:" and "palette:", are no error: they reach the decoder
    // in the copied text.
    return true;
}

// The growing copy of the index text that becomes the decoder's header.
struct idx_text {
    char *bytes;
    size_t length;
    size_t capacity;
};

// Keeps the text zero-terminated after each append. On failure the existing block stays in place,
// and the caller of read_idx still has to free it.
bool text_append(idx_text *text, const char *line, size_t n)
{
    if (text->length + n > VOBSUB_IDX_TEXT_MAX)
        return false;
    if (text->length + n + 1 > text->capacity) {
        size_t cap = text->capacity != 0 ? text->capacity : 4096;
        // The extra byte is for the terminator: 4096 bytes of text already need a capacity of
        // 8192.
        while (cap < text->length + n + 1)
            cap *= 2;
        char *grown = static_cast<char *>(realloc(text->bytes, cap));
        if (grown == nullptr)
            return false;
        text->bytes = grown;
        text->capacity = cap;
    }
    memcpy(text->bytes + text->length, line, n);
    text->length += n;
    text->bytes[text->length] = '\0';
    return true;
}

// Reads the index: false when it cannot be opened.
bool read_idx(vobsub_reader *r, const char *path, idx_text *text)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    // Room for the longest line, its newline and the terminator.
    char *line = static_cast<char *>(malloc(VOBSUB_IDX_LINE_MAX + 2));
    if (line != nullptr) {
        while (fgets(line, VOBSUB_IDX_LINE_MAX + 2, file) != nullptr) {
            size_t n = strlen(line);
            // Copied before the line end is stripped and before parsing, so the text keeps its
            // line breaks and includes even a line that stops the reading.
            if (!text_append(text, line, n))
                break;
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
                line[--n] = '\0';
            if (!parse_idx_line(r, line))
                break;
        }
        free(line);
    }
    fclose(file);
    return true;
}

// Moves the stream's position so that the next entry is the right one for t. It relies on known
// times being in ascending order.
void reseek(vobsub_stream *s, uint32_t t)
{
    vobsub_entry *e = s->entries;
    // A next entry that is not due may mean normal waiting or a jump back. The last known entry
    // before it decides: if that one is later than t, time went back and the scan restarts at 0.
    // With entries at 90000 and 5400000 both consumed, t = 135000 restarts, while t = 5580000 does
    // not.
    if (s->current > 0 && (s->current >= s->entry_count ||
                           e[s->current].time == VOBSUB_TIME_UNKNOWN || e[s->current].time > t)) {
        int k = s->current - 1;
        while (k >= 0 && e[k].time == VOBSUB_TIME_UNKNOWN)
            --k;
        if (k >= 0 && e[k].time > t)
            s->current = 0;
    }
    // Skip to the latest due packet, stepping back to the first of its
    // fragments (entries of equal time) so that all of them are handed out.
    int last = -1;
    for (int i = s->current; i < s->entry_count; ++i) {
        if (e[i].time == VOBSUB_TIME_UNKNOWN)
            continue;
        if (e[i].time > t)
            break;
        last = i;
    }
    // Nothing is due, so the position stays and the caller finds an entry in the future or the
    // end.
    if (last < 0)
        return;
    int first = last;
    // Never goes below the current position, or fragments already handed out would come again. For
    // two entries at 90000 the first call starts at 0 and the second at 1.
    for (int k = last - 1; k >= s->current; --k) {
        if (e[k].time == VOBSUB_TIME_UNKNOWN)
            continue;
        if (e[k].time != e[last].time)
            break;
        first = k;
    }
    s->current = first;
}

uint32_t seconds_to_ticks(double t)
{
    double ticks = t * static_cast<double>(VOBSUB_CLOCK);
    // Written as a negation so that NaN also becomes 0.
    if (!(ticks > 0))
        return 0;
    // The cap stays one below VOBSUB_TIME_UNKNOWN, so no request time equals that marker.
    return ticks >= 4294967295.0 ? 0xFFFFFFFEu : static_cast<uint32_t>(ticks);
}

// Checked on each use because "langidx:" or a caller may name a stream this file does not have. A
// null reader is accepted too.
vobsub_stream *chosen_stream(vobsub_reader *r)
{
    if (r == nullptr || vobsub_id < 0 || vobsub_id >= r->stream_count)
        return nullptr;
    return &r->streams[vobsub_id];
}

} // namespace

bool vobsub_make_stream(vobsub_reader *r, int index)
{
    if (index < r->stream_count)
        return true;
    vobsub_stream *grown = static_cast<vobsub_stream *>(
        realloc(r->streams, sizeof(vobsub_stream) * static_cast<size_t>(index + 1)));
    if (grown == nullptr)
        return false;
    // Zeroed slots are valid empty streams, which vobsub_close can free. Growing may move the
    // array, so pointers to streams have to be fetched again afterwards.
    memset(grown + r->stream_count, 0,
           sizeof(vobsub_stream) * static_cast<size_t>(index + 1 - r->stream_count));
    r->streams = grown;
    r->stream_count = index + 1;
    return true;
}

// Capacity runs 16, 32, 64 and so on. Only the payload pointer is copied, and growing may move the
// entries, so earlier pointers to them no longer hold.
bool vobsub_append_entry(vobsub_stream *s, const vobsub_entry &entry)
{
    if (s->entry_count == s->entry_capacity) {
        int cap = s->entry_capacity != 0 ? s->entry_capacity * 2 : 16;
        vobsub_entry *grown = static_cast<vobsub_entry *>(
            realloc(s->entries, sizeof(vobsub_entry) * static_cast<size_t>(cap)));
        if (grown == nullptr)
            return false;
        s->entries = grown;
        s->entry_capacity = cap;
    }
    s->entries[s->entry_count++] = entry;
    return true;
}

vobsub_reader *vobsub_open(const char *base, const char *ifo, int forced, spu_decoder **spu)
{
    // Zero-filled, so vobsub_close works on a reader that was only partly set up.
    vobsub_reader *r = static_cast<vobsub_reader *>(calloc(1, sizeof(vobsub_reader)));
    char *ifo_path = ifo != nullptr ? strdup(ifo) : path_with_ext(base, ".ifo");
    char *idx_path = path_with_ext(base, ".idx");
    char *sub_path = path_with_ext(base, ".sub");
    idx_text text = {};
    bool ok = r != nullptr && ifo_path != nullptr && idx_path != nullptr && sub_path != nullptr;
    if (ok) {
        // The .ifo and the index come first because the decoder below is built from the palette,
        // the frame size and the index text.
        read_ifo(r, ifo_path);
        ok = read_idx(r, idx_path, &text);
    }
    if (ok && spu != nullptr) {
        // *spu must be null or a decoder the function may free. The new one is made before the
        // .sub is opened, so it remains the caller's to free even if opening then fails.
        spudec_free(*spu);
        *spu = spudec_new_scaled(r->have_palette ? r->palette : nullptr,
                                 static_cast<int>(r->frame_width),
                                 static_cast<int>(r->frame_height), text.bytes, text.length);
        if (*spu != nullptr && forced)
            (*spu)->forced_only = 1;
    }
    if (ok) {
        FILE *file = fopen(sub_path, "rb");
        if (file == nullptr) {
            char message[256];
            snprintf(message, sizeof(message), "fopen Vobsub file failed: %s", strerror(errno));
            zeb_char_nslog(message);
            ok = false;
        } else {
            // Attaches payloads to the index entries and may add entries and streams, so it has to
            // run after the index is read.
            vobsub_read_sub(r, file);
            fclose(file);
            for (int i = 0; i < r->stream_count; ++i)
                r->streams[i].current = 0;
        }
    }
    free(text.bytes);
    free(ifo_path);
    free(idx_path);
    free(sub_path);
    if (!ok) {
        vobsub_close(r);
        return nullptr;
    }
    return r;
}

int add_vob_subtitle(const char *base, const char *ifo, int forced, spu_decoder **spu)
{
    if (base == nullptr)
        return 0;
    // The old reader goes first, so after a failed open vo_vobsub is null and not the previous
    // file.
    vobsub_close(vo_vobsub);
    vo_vobsub = vobsub_open(base, ifo, forced, spu);
    return vo_vobsub != nullptr;
}

int load_vob_subtitle(const char *path, const char *ifo, spu_decoder **spu, vobsub_add_func add)
{
    if (path == nullptr || add == nullptr)
        return 0;
    const char *slash = strrchr(path, '/');
    // Searched only after the last slash: "/a.b/movie" has no extension and keeps its full path.
    const char *dot = strrchr(slash != nullptr ? slash : path, '.');
    char *base = strndup(path, dot != nullptr ? static_cast<size_t>(dot - path) : strlen(path));
    if (base == nullptr)
        return 0;
    int result = add(base, ifo, 0, spu);
    // The base name lives only for the duration of the call, so an add function has to copy what
    // it keeps.
    free(base);
    return result;
}

int vobsub_set_from_lang(vobsub_reader *r, const char *langs)
{
    if (r == nullptr || langs == nullptr)
        return -1;
    // The order of the codes outranks the order of the streams. Codes are read two letters at a
    // time, so "eng" tries "en" and then ends at the single "g".
    for (const char *p = langs; *p != '\0';) {
        if (*p == ' ' || *p == ',') {
            ++p;
            continue;
        }
        if (p[1] == '\0')
            break;
        for (int i = 0; i < r->stream_count; ++i) {
            const char *lang = r->streams[i].language;
            if (lang != nullptr && strncmp(lang, p, 2) == 0) {
                vobsub_id = i;
                return 0;
            }
        }
        p += 2;
    }
    return -1;
}

// The packet stays owned by the reader and is valid until vobsub_close. When -1 is returned the
// out values are not written.
int vobsub_get_packet(vobsub_reader *r, double t, void **data, uint32_t *timestamp)
{
    vobsub_stream *s = chosen_stream(r);
    if (s == nullptr)
        return -1;
    uint32_t ticks = seconds_to_ticks(t);
    // Done on every call, so a caller may jump in time without vobsub_seek.
    reseek(s, ticks);
    int i = s->current;
    while (i < s->entry_count && s->entries[i].time == VOBSUB_TIME_UNKNOWN)
        ++i;
    if (i >= s->entry_count || s->entries[i].time > ticks)
        return -1;
    const vobsub_entry &e = s->entries[i];
    *data = e.data;
    *timestamp = e.time;
    // Moving on lets repeated calls at the same t deliver the remaining fragments and then -1.
    s->current = i + 1;
    // An index entry that never got a payload returns 0 with null data and is consumed all the
    // same.
    return static_cast<int>(e.size);
}

void vobsub_seek(vobsub_reader *r, double t)
{
    vobsub_stream *s = chosen_stream(r);
    // A stream without a language code is left where it is.
    if (s == nullptr || s->language == nullptr)
        return;
    // From the start, so that a packet already handed out can come again. reseek alone would take
    // it as delivered and return nothing until the next one.
    s->current = 0;
    reseek(s, seconds_to_ticks(t));
}

// Leaves vobsub_id and vo_vobsub untouched; whoever closes the shared reader has to clear the
// pointer.
void vobsub_close(vobsub_reader *r)
{
    if (r == nullptr)
        return;
    for (int i = 0; i < r->stream_count; ++i) {
        vobsub_stream *s = &r->streams[i];
        for (int k = 0; k < s->entry_count; ++k)
            free(s->entries[k].data);
        free(s->entries);
        free(s->language);
    }
    free(r->streams);
    free(r);
}
