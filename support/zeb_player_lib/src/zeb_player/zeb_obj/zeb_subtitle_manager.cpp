// The subtitle manager. Its state is library-wide (one movie plays at a
// time) and, except the online download's flags, touched only under the
// playing player's subtitle mutex: by the subtitle thread (loads, packets,
// flushes) and by the host's query.
#include "zeb_subtitle_manager.h"

#include <ass/ass.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gqm_api.h"
#include "sub_match.h"
#include "sub_osd.h"
#include "sub_reader.h"
#include "sub_utf8.h"
#include "vobsub.h"
#include "zeb_ffdec.h"
#include "zeb_obj_internal.h"
#include "zeb_platform.h"

namespace
{

// Lies before the start of the movie, so that the first query after an open counts as later than
// the last lookup and searches the list at once.
constexpr double kLastPtsReset = -303.0;
constexpr double kDefaultTextSeconds = 4.0;
// A queued DVD packet's own time is trusted only this close to the clock.
constexpr double kPacketTimeWindow = 20.0;
constexpr uint32_t kDownloadPoll = 5000;
constexpr uint32_t kHttpPriority = 1000;
// Pixels this dark or darker keep the zeroes of the cleared buffer, alpha included: grey 15 is
// left out, grey 16 is drawn.
constexpr int kDarkestShownGrey = 15;
constexpr int kBottomMargin = 16;
constexpr double kClock = VOBSUB_CLOCK;

// Owned here and freed by free_subtitles and zeb_subtitle_close. The display may point at one of
// its entries, so both also take the shown subtitle down when they free the list.
subtitle_list *subdata = nullptr;
// Collects the lines of embedded text packets, each with its own end.
subtitle_entry g_line_buffer;
double sub_last_pts = kLastPtsReset;
// Seconds taken off the playing time before a lookup: at 2.0, a subtitle stamped 10 s appears when
// the clock reads 12 s.
float sub_delay = 0.0f;
ASS_Library *g_ass_library = nullptr;

// The online download: its flags are set by the subtitle thread, the
// engine's completion and the host's close.
std::atomic<int> g_requesting{0};
// Cleared when a load begins and set by a cancel. fetch_online reads it after its wait, because a
// cancel and a completion both end that wait by clearing g_requesting.
std::atomic<int> g_download_cancelled{0};
// The value -1 means there is no request to cancel. The type is wider than the engine's 32-bit
// ids, so that even the highest id differs from -1.
std::atomic<int64_t> g_http_id{-1};
char g_downloaded_name[ZEB_SUBTITLE_PATH_SIZE];

// The picture buffer this manager last made for a caller, and its size, so
// that a buffer kept from a smaller movie is never overrun.
char *g_picture_buffer = nullptr;
size_t g_picture_capacity = 0;

void ass_message(int, const char *, va_list, void *)
{
    // libass only ever serves as a configured handle: its messages are
    // formatted nowhere and dropped.
}

void ass_init(void)
{
    g_ass_library = ass_library_init();
    if (g_ass_library == nullptr)
        return;
    ass_set_message_cb(g_ass_library, ass_message, nullptr);
    char fonts[ZEB_SUBTITLE_PATH_SIZE];
    // No separator is put in: zeb_getcwd has to return its folder with a trailing slash, here and
    // in load_text_file.
    snprintf(fonts, sizeof(fonts), "%sfonts", zeb_getcwd());
    ass_set_fonts_dir(g_ass_library, fonts);
    ass_set_extract_fonts(g_ass_library, 1);
    ass_set_style_overrides(g_ass_library, nullptr);
}

void on_download_event(const GQM_HTTP_FILE_EVENT *event)
{
    // Other event types leave the request pending, and with it the wait in fetch_online.
    if (event->type != 5)
        return;
    g_http_id.store(-1);
    g_requesting.store(0);
}

// The online subtitle named by path: downloaded into the movie's folder,
// path then names the copy. A missing entry or a cancelled download leaves
// path as given.
void fetch_online(char *path, size_t size)
{
    const subtitle_match_context_tag *ctx = &g_match_ctx;
    for (int i = 0; i < ctx->net_url_count && i < ZEB_SUBTITLE_MAX_NET_URLS; ++i) {
        const subtitle_net_url_tag &entry = ctx->net_urls[i];
        if (strcmp(entry.name, path) != 0)
            continue;
        // The copy is named after the movie: the stem film and the extension srt give film.srt. A
        // name that does not fit is refused rather than cut.
        int n = snprintf(g_downloaded_name, sizeof(g_downloaded_name), "%s.%s", ctx->movie_stem,
                         entry.ext);
        if (n < 0 || size_t(n) >= sizeof(g_downloaded_name) ||
            zeb_subtitle_download_file(entry.url, ctx->movie_folder, g_downloaded_name) != 0)
            return;
        // Blocks the loading thread until the completion event or a cancel clears the flag, which
        // zeb_subtitle_download_file raised before it made the request.
        while (g_requesting.load())
            zeb_sleep(kDownloadPoll);
        // The downloaded file's path replaces the web name only whole: a
        // path cut to fit would name another file.
        char downloaded[sizeof(ctx->movie_folder) + sizeof(g_downloaded_name)];
        n = snprintf(downloaded, sizeof(downloaded), "%s%s", ctx->movie_folder,
                     g_downloaded_name);
        // The cancel flag is tested after the wait, since a cancelled download ends the wait too.
        // The length must be below size because the terminating zero is copied along.
        if (!g_download_cancelled.load() && n >= 0 && size_t(n) < size)
            memcpy(path, downloaded, size_t(n) + 1);
        return;
    }
}

void free_subtitles(void)
{
    sub_free(subdata);
    subdata = nullptr;
    set_osd_subtitle(nullptr);
}

// The frame rate frame-counted formats are read and looked up at.
float video_frame_rate(zeb_player *p)
{
    const ffdec *d = zeb_player_ffdec(p);
    if (d == nullptr || d->format == nullptr || d->video_index < 0)
        return 0.0f;
    const AVStream *st = d->format->streams[d->video_index];
    // The average rate is preferred, and r_frame_rate stands in when it is not set. A rate of
    // 24000/1001 gives about 23.976; 0 means that none is known.
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? float(av_q2d(rate)) : 0.0f;
}

int load_text_file(zeb_player *p, const char *path, const char *name)
{
    char folder[ZEB_SUBTITLE_PATH_SIZE];
    char copy[ZEB_SUBTITLE_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%stmp", zeb_getcwd());
    // The result is not looked at: the folder may exist from an earlier load, and if it cannot be
    // made, the conversion into it fails and ends the load.
    mkdir(folder, 0700);
    int n = snprintf(copy, sizeof(copy), "%s/%s", folder, name);
    if (n < 0 || size_t(n) >= sizeof(copy) || !file_any_format_to_utf8(path, copy))
        return -1;
    // The old list goes once the new file has been converted, so a failed conversion leaves the
    // loaded text in place. A file that converts but cannot be read as subtitles leaves no list at
    // all.
    free_subtitles();
    // Kept beyond the load because the query needs the same rate, to turn its time into a frame
    // number for a list that counts frames.
    sub_fps = video_frame_rate(p);
    subdata = sub_read_file(copy, sub_fps);
    if (subdata == nullptr)
        return -1;
    p->owner.subtitle_kind.store(ZEB_SUBTITLE_KIND_TEXT_FILE);
    return 0;
}

// Joins the shown record's lines into one, which ends with the last of them.
void join_lines(subtitle_entry *sub)
{
    // A record is joined once: it then has a single line, and a further call returns here. An
    // entry of subdata stays joined inside the list, so showing it again after a seek needs no new
    // work.
    if (sub->lines <= 1)
        return;
    size_t length = 0;
    double end = sub->line_end[0];
    for (int i = 0; i < sub->lines; ++i) {
        // The extra byte per line holds its line break or, after the last line, the terminating
        // zero: "Hi" and "you" need 3 + 4 = 7 bytes.
        length += strlen(sub->text[i]) + 1;
        if (sub->line_end[i] > end)
            end = sub->line_end[i];
    }
    char *joined = static_cast<char *>(malloc(length));
    // Without memory the record stays as it was, and answer_text hands out its first line alone.
    if (joined == nullptr)
        return;
    char *out = joined;
    for (int i = 0; i < sub->lines; ++i) {
        size_t n = strlen(sub->text[i]);
        memcpy(out, sub->text[i], n);
        out += n;
        *out++ = i + 1 < sub->lines ? '\n' : '\0';
        free(sub->text[i]);
        sub->text[i] = nullptr;
    }
    sub->text[0] = joined;
    // The query tests line_end[0] to see whether a text still runs, so the joined line must carry
    // the latest end: parts ending at 12.0 and 14.5 give 14.5.
    sub->line_end[0] = end;
    sub->lines = 1;
}

// Adds the events of one ASS packet: each "Dialogue: " event is one line.
void add_ass_events(const char *text, size_t length, double end)
{
    constexpr char kDialogue[] = "Dialogue: ";
    constexpr size_t kDialogueLen = sizeof(kDialogue) - 1;
    const char *p = text;
    const char *stop = text + length;
    while (p < stop) {
        size_t left = size_t(stop - p);
        // Nine commas precede the text of a full Dialogue line: layer, start, end, style, name,
        // three margins and effect. An event as Matroska stores it lacks both times but begins
        // with a read order, which makes eight. Commas after these belong to the text.
        int commas = left > kDialogueLen && strncmp(p, kDialogue, kDialogueLen) == 0 ? 9 : 8;
        while (commas > 0 && p < stop)
            if (*p++ == ',')
                --commas;
        // An event cut off before its text adds no line and ends the packet.
        if (commas > 0 || p >= stop)
            return;
        // The search is bounded by length because packet text need not end in a zero byte. Without
        // a further marker, the event takes the rest of the packet.
        const char *next =
            static_cast<const char *>(memmem(p, size_t(stop - p), kDialogue, kDialogueLen));
        const char *line_end = next != nullptr ? next : stop;
        sub_add_text(&g_line_buffer, p, int(line_end - p), end);
        set_osd_subtitle(&g_line_buffer);
        if (next == nullptr || size_t(stop - next) < kDialogueLen)
            return;
        p = next;
    }
}

// Reads the times an SSA event carries in its text.
bool dialogue_times(const AVPacket *pkt, double *start, double *end)
{
    // sscanf needs a terminated string, which packet data need not be. The times stand at the
    // front of the event, so a cut at 127 bytes does not reach them.
    char text[128];
    size_t n = pkt->size < int(sizeof(text)) ? size_t(pkt->size) : sizeof(text) - 1;
    memcpy(text, pkt->data, n);
    text[n] = '\0';
    int h1, m1, s1, c1, h2, m2, s2, c2, layer;
    // The layer may be a number or empty, hence the two patterns. "Dialogue:
    // 0,0:01:02.50,0:01:05.00," gives 62.5 and 65.0 seconds. When neither pattern fits, the
    // caller's values stay untouched.
    if (sscanf(text, "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d,", &layer, &h1, &m1, &s1, &c1, &h2, &m2,
               &s2, &c2) != 9 &&
        sscanf(text, "Dialogue: ,%d:%d:%d.%d,%d:%d:%d.%d,", &h1, &m1, &s1, &c1, &h2, &m2, &s2,
               &c2) != 8)
        return false;
    *start = h1 * 3600.0 + m1 * 60.0 + s1 + c1 / 100.0;
    *end = h2 * 3600.0 + m2 * 60.0 + s2 + c2 / 100.0;
    return true;
}

void show_text_packet(char type, const AVPacket *pkt, double end)
{
    const char *text = reinterpret_cast<const char *>(pkt->data);
    size_t length = size_t(pkt->size);
    if (type == ZEB_SUB_STREAM_MOV_TEXT) {
        if (length < 2)
            return;
        // The text follows a two-byte length, high byte first: 0x01 0x04 states 260 bytes. The
        // smaller of the stated and the present length is used, so a wrong prefix cannot read past
        // the packet, and data after the text is not shown.
        size_t stated = size_t(pkt->data[0]) << 8 | pkt->data[1];
        length = stated < length - 2 ? stated : length - 2;
        text += 2;
    }
    if (type == ZEB_SUB_STREAM_SSA) {
        add_ass_events(text, length, end);
        return;
    }
    sub_add_text(&g_line_buffer, text, int(length), end);
    set_osd_subtitle(&g_line_buffer);
}

// Carries the query's record through vo_draw_text to draw_alpha. The capacity is in bytes; drawn
// stays false when the callback is not called or refuses the picture, which answer_picture then
// reports as nothing to show.
struct draw_target {
    subtitle_info_tag *info;
    int video_width;
    int video_height;
    size_t capacity;
    bool drawn;
};

void place_picture(subtitle_info_tag *info, int video_width, int video_height, int h)
{
    int sw = info->screen_width;
    int sh = info->screen_height;
    if (sw <= 0 || sh <= 0)
        return;
    // The picture is placed inside the area the video fills on the screen. A 1920x800 video on a
    // 1280x720 screen is wider than the screen, so it fills 533 rows with 93 above: a subtitle 80
    // rows high ends at 533 + 93 - 16 = 610 and starts 53 rows higher, at 557. The caller has
    // ruled out a video height of zero.
    double rv = double(video_width) / video_height;
    double rs = double(sw) / sh;
    if (rv > rs) {
        int shown = int(sw / rv);
        info->left = 0;
        info->right = sw;
        info->bottom = shown + abs(sh - shown) / 2 - kBottomMargin;
        info->top = info->bottom - shown * h / video_height;
    } else {
        // A video narrower than the screen has its bars at the sides: 1200x800 on 1280x720 is 1080
        // wide, from 100 to 1180. The bottom is then measured from the screen's own edge.
        int shown = int(sh * rv);
        info->left = abs(sw - shown) / 2;
        info->right = shown + info->left;
        info->bottom = sh - kBottomMargin;
        info->top = info->bottom - sh * h / video_height;
    }
}

void draw_alpha(void *target, int, int, int w, int h, unsigned char *src, unsigned char *srca,
                int stride)
{
    draw_target *t = static_cast<draw_target *>(target);
    // Checked against the unrounded width, before the buffer is touched. The two unnamed arguments
    // are not used: place_picture decides the position.
    if (w <= 0 || h <= 0 || size_t(w) * size_t(h) * 4 > t->capacity)
        return;
    subtitle_info_tag *info = t->info;
    info->subtitle_buf = info->subtitle_buf_bak;
    // Rounded down to a multiple of four, so up to three columns at the right are dropped: 723
    // becomes 720. Source rows are still stepped by stride and therefore stay aligned.
    w &= ~3;
    uint8_t *out = reinterpret_cast<uint8_t *>(info->subtitle_buf);
    memset(out, 0, size_t(w) * size_t(h) * 4);
    info->subtitle_width = w;
    info->subtitle_height = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t grey = src[y * stride + x];
            uint8_t *px = out + (size_t(y) * size_t(w) + size_t(x)) * 4;
            if (grey <= kDarkestShownGrey)
                continue;
            px[0] = px[1] = px[2] = grey;
            px[3] = srca[y * stride + x];
        }
    }
    place_picture(info, t->video_width, t->video_height, h);
    t->drawn = true;
}

void answer_picture(zeb_player *p, subtitle_info_tag *info, const char *previous)
{
    info->subtitle_type = ZEB_SUBTITLE_TYPE_PICTURE;
    draw_target target = {info, 0, 0, 0, false};
    if (p->decoder != nullptr) {
        target.video_width = dec_get_width(p->decoder);
        target.video_height = dec_get_height(p->decoder);
    }
    info->video_pixel_width = target.video_width;
    info->video_pixel_height = target.video_height;
    if (target.video_width <= 0 || target.video_height <= 0) {
        info->update_flag = previous != nullptr ? ZEB_SUBTITLE_UPDATE_CLEAR : 0;
        return;
    }
    // A picture takes four bytes per pixel of the video.
    size_t need = size_t(target.video_width) * size_t(target.video_height) * 4;
    // A buffer made here is replaced when the video has grown: 1280x720 needs 3686400 bytes,
    // 1920x1080 needs 8294400. A buffer of the caller's own is kept whatever the video size.
    if (info->subtitle_buf_bak == nullptr ||
        (info->subtitle_buf_bak == g_picture_buffer && g_picture_capacity < need)) {
        if (info->subtitle_buf_bak != nullptr)
            zeb_free(info->subtitle_buf_bak);
        info->subtitle_buf_bak = static_cast<char *>(zeb_malloc(need));
        g_picture_buffer = info->subtitle_buf_bak;
        g_picture_capacity = info->subtitle_buf_bak != nullptr ? need : 0;
    }
    // The size of a caller's own buffer is not known here, so it is taken to hold a full video
    // picture; the caller has to provide that much.
    target.capacity = info->subtitle_buf_bak == g_picture_buffer ? g_picture_capacity : need;
    if (info->subtitle_buf_bak != nullptr)
        vo_draw_text(target.video_width, target.video_height, draw_alpha, &target);
    if (target.drawn)
        info->update_flag = ZEB_SUBTITLE_UPDATE_SHOW;
    else
        info->update_flag = previous != nullptr ? ZEB_SUBTITLE_UPDATE_CLEAR : 0;
}

// Hands out a pointer into the shown record, not a copy, so the text lasts only as long as that
// record is left alone. CLEAR is answered only if the caller's record still held a text, so it is
// not repeated at each empty query.
void answer_text(subtitle_info_tag *info, bool changed, const char *previous)
{
    if (vo_sub != nullptr && vo_sub->lines > 0) {
        if (changed)
            join_lines(vo_sub);
        info->subtitle_buf = vo_sub->text[0];
        info->update_flag = changed ? ZEB_SUBTITLE_UPDATE_SHOW : ZEB_SUBTITLE_UPDATE_SAME;
        return;
    }
    info->update_flag = previous != nullptr ? ZEB_SUBTITLE_UPDATE_CLEAR : 0;
}

} // namespace

int zeb_subtitle_init(void)
{
    vo_init_osd();
    ass_init();
    return 0;
}

int zeb_subtitle_uninit(void)
{
    // Must come before the library handle is released, since closing clears the fonts through that
    // handle.
    zeb_subtitle_close();
    free_osd_list();
    if (g_ass_library != nullptr)
        ass_library_done(g_ass_library);
    g_ass_library = nullptr;
    return 0;
}

int zeb_subtitle_open(void)
{
    vobsub_id = -1;
    sub_last_pts = kLastPtsReset;
    // The display switch is the library's subtitle switch.
    zeb_lib().subtitle_switch.store(1);
    sub_fps = 0.0f;
    return 0;
}

// Each handle is nulled once freed, because a close may be followed by another from
// zeb_subtitle_uninit.
int zeb_subtitle_close(void)
{
    spudec_free(vo_spudec);
    vo_spudec = nullptr;
    sub_free(subdata);
    subdata = nullptr;
    vobsub_close(vo_vobsub);
    vo_vobsub = nullptr;
    sub_clear_text(&g_line_buffer, SUB_TIME_UNKNOWN);
    set_osd_subtitle(nullptr);
    vobsub_id = -1;
    if (g_ass_library != nullptr)
        ass_clear_fonts(g_ass_library);
    return 0;
}

int zeb_subtitle_load_by_path(zeb_player *p, int source, const char *given)
{
    // A cancel made before this load must not affect it.
    g_download_cancelled.store(0);
    char path[ZEB_SUBTITLE_PATH_SIZE];
    snprintf(path, sizeof(path), "%s", given);
    if (source == 1)
        fetch_online(path, sizeof(path));
    memset(&g_report_subtitle_info, 0, sizeof(g_report_subtitle_info));
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(path, '.');
    // The path needs a folder and a three-letter extension: /movies/film.srt passes, while
    // film.srt, /a.b/film and /movies/film.smil are refused.
    if (slash == nullptr || dot == nullptr || dot < slash || strlen(dot + 1) != 3)
        return -1;
    zeb_subtitle_report_set(&g_report_subtitle_info, nullptr, dot + 1);
    // The extension sub is shared by VobSub pictures and by text formats, so pictures are tried
    // first and anything else goes on to the text reader.
    if (strcasecmp(dot + 1, "sub") == 0 &&
        load_vob_subtitle(path, nullptr, &vo_spudec, add_vob_subtitle)) {
        p->owner.subtitle_kind.store(ZEB_SUBTITLE_KIND_VOBSUB);
        return 0;
    }
    return load_text_file(p, path, slash + 1);
}

int zeb_subtitle_download_file(const char *url, const char *folder, const char *name)
{
    // Raised before the request is made: the completion may arrive before the call returns, and
    // raising the flag afterwards would undo its clearing.
    g_requesting.store(1);
    GQM_HTTP_GET_FILE request = {};
    request.url = url;
    request.url_length = uint32_t(strlen(url));
    request.mini_words[0] = kHttpPriority;
    snprintf(request.folder_path, sizeof(request.folder_path), "%s", folder);
    request.folder_path_length = uint32_t(strlen(request.folder_path));
    snprintf(request.file_name, sizeof(request.file_name), "%s", name);
    request.file_name_length = uint32_t(strlen(request.file_name));
    request.callback = on_download_event;
    uint32_t id = 0;
    if (gqm_http_get_file(&request, &id) != 0) {
        g_requesting.store(0);
        return -1;
    }
    g_http_id.store(id);
    return 0;
}

void zeb_subtitle_cancel_load_by_path(void)
{
    int64_t id = g_http_id.load();
    if (g_requesting.load() && id != -1)
        gqm_http_cancel(uint32_t(id));
    // Set before g_requesting is cleared. In the other order, fetch_online could leave its wait,
    // still find no cancel and take the path of an unfinished file.
    g_download_cancelled.store(1);
    g_requesting.store(0);
}

void decode_subtitles_inner_txt(zeb_player *p, double t)
{
    set_osd_subtitle(nullptr);
    ffdec *d = zeb_player_ffdec(p);
    char type = d != nullptr ? d->subtitle.kind : 0;
    // The test for zero is needed because strchr finds the terminating zero of its string, so a
    // track without a kind would pass as a listed one.
    if (d == nullptr || d->subtitle.stream_index < 0 || type == 0 ||
        strchr("abcdmptx", type) == nullptr)
        return;
    if (queue_is_full_new(p->subtitle_packets)) {
        p->subtitle_flush_now.store(1);
    } else {
        double end = SUB_TIME_UNKNOWN;
        // The packet is looked at but stays queued until its start has come: one starting at 62.5
        // is left alone at 61 and is there again for the next query.
        while (AVPacket *pkt = static_cast<AVPacket *>(queue_pre_pop_new(p->subtitle_packets))) {
            double start = SUB_TIME_UNKNOWN;
            double packet_end = SUB_TIME_UNKNOWN;
            if (ffdec_subtitle_packet_times(d, pkt, &start, &packet_end) && packet_end >= 0)
                end = packet_end;
            if ((start == SUB_TIME_UNKNOWN || end == SUB_TIME_UNKNOWN) &&
                dialogue_times(pkt, &start, &packet_end))
                end = packet_end;
            if (start > t)
                break;
            queue_pop_new(p->subtitle_packets);
            bool text = type == ZEB_SUB_STREAM_SSA || type == ZEB_SUB_STREAM_TEXT ||
                        type == ZEB_SUB_STREAM_MOV_TEXT;
            if (text && start != SUB_TIME_UNKNOWN) {
                // A text without a known end gets four seconds, for example 62.5 to 66.5, and
                // first clears the collected lines so that it does not pile up on them.
                if (end == SUB_TIME_UNKNOWN) {
                    sub_clear_text(&g_line_buffer, SUB_TIME_UNKNOWN);
                    end = start + kDefaultTextSeconds;
                }
                show_text_packet(type, pkt, end);
            }
            // Closed captions would go to their decoder, which is off; the
            // other kinds are never shown.
            ffdec_free_packet(pkt);
            if (queue_is_full_new(p->subtitle_packets)) {
                p->subtitle_flush_now.store(1);
                break;
            }
        }
    }
    // Takes out the lines that are over at t. When that changes the buffer, the display is pointed
    // at it again, having been taken down at the top.
    if (sub_clear_text(&g_line_buffer, t))
        set_osd_subtitle(&g_line_buffer);
}

namespace
{

// An embedded DVD track carries its frame size and palette as the index
// text of its codec header: without them the pictures would be drawn with
// made-up greys at a guessed frame size.
spu_decoder *new_inner_spudec(const ffdec *d)
{
    if (d == nullptr || d->subtitle.extradata == nullptr || d->video_ctx == nullptr)
        return spudec_new(nullptr);
    return spudec_new_scaled(nullptr, d->video_ctx->width, d->video_ctx->height,
                             reinterpret_cast<const char *>(d->subtitle.extradata),
                             size_t(d->subtitle.extradata_size));
}

} // namespace

void decode_subtitles_rgba(zeb_player *p, double now)
{
    ffdec *d = zeb_player_ffdec(p);
    // Packets of an embedded text track must stay in the queue for decode_subtitles_inner_txt, so
    // such a track is passed over here unless an external VobSub track is selected.
    bool usable = d == nullptr || d->subtitle.stream_index < 0 || vobsub_id >= 0 ||
                  d->subtitle.kind == ZEB_SUB_STREAM_DVD;
    if (!usable)
        return;
    double t = now - sub_delay;
    for (;;) {
        void *data = nullptr;
        int size = 0;
        int64_t time90 = 0;
        AVPacket *pkt = nullptr;
        if (vo_vobsub != nullptr) {
            if (t < 0)
                break;
            uint32_t ts = 0;
            size = vobsub_get_packet(vo_vobsub, t, &data, &ts);
            if (size < 0)
                break;
            time90 = ts;
        } else {
            if (queue_is_full_new(p->subtitle_packets)) {
                p->subtitle_flush_now.store(1);
                break;
            }
            pkt = static_cast<AVPacket *>(queue_pop_new(p->subtitle_packets));
            if (pkt == nullptr)
                break;
            double start = 0, end = 0;
            bool known = d != nullptr && ffdec_subtitle_packet_times(d, pkt, &start, &end);
            // At a clock of 100, a packet start of 95 is used as it is, while a start of 3 is
            // replaced by the present subtitle time.
            double at = known && start > now - kPacketTimeWindow && start < now + kPacketTimeWindow
                            ? start
                            : t;
            time90 = int64_t(at * kClock);
            data = pkt->data;
            size = pkt->size;
        }
        if (size <= 0) {
            if (pkt != nullptr)
                ffdec_free_packet(pkt);
            break;
        }
        // Built at the first packet and then kept. A decoder set up by load_vob_subtitle is
        // already there and is not replaced.
        if (vo_spudec == nullptr)
            vo_spudec = new_inner_spudec(d);
        if (vo_spudec != nullptr && (pkt == nullptr || time90 >= 0))
            spudec_assemble(vo_spudec, static_cast<const uint8_t *>(data), size_t(size), time90);
        if (pkt != nullptr)
            ffdec_free_packet(pkt);
    }
    // Moves the decoder on even when no packet came, so that a picture can start or end between
    // packets. Negative times are kept out because they do not fit the unsigned clock.
    if (vo_spudec != nullptr && t >= 0) {
        spudec_heartbeat(vo_spudec, uint32_t(t * kClock));
        if (spudec_changed(vo_spudec))
            vo_osd_changed(OSDTYPE_SPU);
    }
}

void flush_subtitles_buffer(zeb_player *p, double resume)
{
    sub_clear_text(&g_line_buffer, SUB_TIME_UNKNOWN);
    set_osd_subtitle(nullptr);
    if (vo_spudec != nullptr)
        spudec_reset(vo_spudec);
    vo_osd_changed(OSDTYPE_SPU);
    // The VobSub track is read by its own position, not from the packet queue, so it has to be
    // moved to the resume time separately.
    if (vo_vobsub != nullptr && !p->no_video.load())
        vobsub_seek(vo_vobsub, resume);
}

void zeb_subtitle_get_text_at_time(zeb_player *p, int64_t microseconds, subtitle_info_tag *info)
{
    // The buffer left by the caller's last query tells whether something is on show, so the caller
    // must pass the same record each time and leave this field alone.
    const char *previous = info->subtitle_buf;
    info->update_flag = ZEB_SUBTITLE_UPDATE_NONE;
    info->subtitle_buf = nullptr;
    if (p->subtitle_state.load() != ZEB_STATE_PLAYING)
        return;
    int kind = p->owner.subtitle_kind.load();
    // These cases answer CLEAR whether or not a text was shown. A pending reset is used up by this
    // one query, and the next one looks subtitles up again.
    if (kind == ZEB_SUBTITLE_KIND_NONE || !zeb_lib().subtitle_switch.load() ||
        p->subtitle_reset.load()) {
        info->update_flag = ZEB_SUBTITLE_UPDATE_CLEAR;
        p->subtitle_reset.store(0);
        return;
    }
    double now = double(microseconds) / 1000000.0;
    double t = now - sub_delay;
    if (kind == ZEB_SUBTITLE_KIND_INNER_TEXT) {
        info->subtitle_type = ZEB_SUBTITLE_TYPE_TEXT;
        // While the shown text still runs, the query answers from it and reads no packet.
        if (vo_sub != nullptr && vo_sub->lines > 0 && t < vo_sub->line_end[0]) {
            info->subtitle_buf = vo_sub->text[0];
            info->update_flag = ZEB_SUBTITLE_UPDATE_SAME;
            return;
        }
        decode_subtitles_inner_txt(p, t);
        answer_text(info, true, previous);
    } else if (kind == ZEB_SUBTITLE_KIND_TEXT_FILE) {
        info->subtitle_type = ZEB_SUBTITLE_TYPE_TEXT;
        const subtitle_entry *before = vo_sub;
        // Looks up again when time has moved on or has jumped back by more than a second. After a
        // lookup at 50.0, a query at 50.04 or 48.0 searches, while one at 49.5 keeps the entry, so
        // that small steps back do not make the text flicker.
        if (subdata != nullptr && (now > sub_last_pts || now < sub_last_pts - 1)) {
            // Lists are keyed in hundredths of a second or in frames: 62.5 s becomes 6250, or
            // frame 1562 at 25 frames per second.
            double key = subdata->uses_time ? t * 100 : t * sub_fps;
            find_sub(subdata, int(key));
            sub_last_pts = now;
        }
        answer_text(info, vo_sub != before, previous);
    } else {
        // The subtitle thread moves the pictures on only every poll: brought
        // to the time asked here, a picture shows from its start and goes at
        // its end, as a text does, however late that thread last ran.
        decode_subtitles_rgba(p, now);
        answer_picture(p, info, previous);
    }
}

void zeb_subtitle_set_text_attribute(zeb_player *, const zeb_subtitle_attribute *)
{
    // No text is drawn here: the host styles the text it is given.
}
