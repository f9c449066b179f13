// The subtitle search over the movie's folder and the application's fixed
// folders. Only regular files directly in those folders are listed: links
// and sub-folders are passed over, so the list never points elsewhere.
#include "sub_match.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeb_platform.h"
#include "zeb_port.h"

// Builds the list of subtitles for one movie in a single global context. A search clears the
// context, splits the movie path into folder and stem, appends the embedded streams and then scans
// the folders. Files holding the stem are appended during the scan, while the others wait in a
// queue per folder until the scan of all folders is done. The returned pointer is the global
// itself, so the next search overwrites what an earlier caller received.
subtitle_match_context_tag g_match_ctx;

const char *const g_match_type_str[ZEB_SUBTITLE_EXT_COUNT] = {
    "SRT", "ASS", "SSA", "SMI", "PSB", "SUB", "srt", "ass", "ssa", "smi", "psb", "sub"};

namespace
{

std::atomic<int> g_find_cancelled{0};

// The movie's folder and three fixed ones; search_folders writes each candidate into a slot before
// accepting it, so it needs all four.
constexpr int kMaxFolders = 4;
constexpr size_t kNameSize = 256; // a directory entry's name with its terminator
constexpr char kInnerPrefix[] = "内嵌字幕 - ";

// Names that do not hold the stem, listed after all that do.
struct folder_queue {
    char folder[ZEB_SUBTITLE_PATH_SIZE];
    char names[ZEB_SUBTITLE_MAX_FILES][kNameSize];
    int count;
};

// Looks behind the last dot and compares case exactly: film.en.srt is accepted, film.Srt is not.
bool accepted_extension(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (dot == nullptr || strlen(dot + 1) != 3)
        return false;
    for (const char *ext : g_match_type_str)
        if (strcmp(dot + 1, ext) == 0)
            return true;
    return false;
}

// A folder path ends in a slash, so a final ".." is found as well; a folder named a..b does not
// count.
bool has_parent_component(const char *path)
{
    return strncmp(path, "../", 3) == 0 || strstr(path, "/../") != nullptr;
}

bool full_list(const subtitle_match_context_tag *ctx)
{
    return ctx->file_count >= ZEB_SUBTITLE_MAX_FILES;
}

// Appends folder + name; a path too long for an entry is left out.
void add_file(subtitle_match_context_tag *ctx, const char *folder, const char *name)
{
    char *entry = ctx->files[ctx->file_count];
    int n = snprintf(entry, ZEB_SUBTITLE_PATH_SIZE, "%s%s", folder, name);
    // The slot is counted only when the whole path fits, so no cut path enters the list. The
    // caller must have checked that a slot is free.
    if (n < 0 || n >= ZEB_SUBTITLE_PATH_SIZE) {
        entry[0] = '\0';
        return;
    }
    ++ctx->file_count;
}

void scan_folder(subtitle_match_context_tag *ctx, folder_queue *queue, int only_matching)
{
    DIR *dir = zeb_opendir(queue->folder);
    if (dir == nullptr)
        return;
    struct dirent *entry;
    while (!full_list(ctx) && (entry = readdir(dir)) != nullptr) {
        const char *name = entry->d_name;
        struct stat st;
        if (name[0] == '.' || !accepted_extension(name) ||
            fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The stem may stand anywhere in the name: film matches film.en.srt and also myfilm.srt.
        if (strstr(name, ctx->movie_stem) != nullptr) {
            add_file(ctx, queue->folder, name);
            ctx->has_match = 1;
        } else {
            // Set even when the name stays out of the list, so the caller can tell that other
            // files exist.
            ctx->has_other = 1;
            if (!only_matching && queue->count < ZEB_SUBTITLE_MAX_FILES)
                snprintf(queue->names[queue->count++], kNameSize, "%s", name);
        }
    }
    zeb_closedir(dir);
}

// The movie's folder, then the fixed folders that differ from it.
int search_folders(const subtitle_match_context_tag *ctx, folder_queue *queues)
{
    const char *bases[3] = {zeb_getcwd(), zeb_get_home_path(), zeb_get_home_path()};
    const char *names[3] = {"Documents/", "ZorpWifi/", "ZorpDownload/"};
    int count = 0;
    snprintf(queues[count++].folder, ZEB_SUBTITLE_PATH_SIZE, "%s", ctx->movie_folder);
    for (int i = 0; i < 3; ++i) {
        // Written first, accepted afterwards: when it equals the movie's folder, count stays and
        // the next candidate reuses the slot. The bases must end in a slash, as none is added.
        char *folder = queues[count].folder;
        snprintf(folder, ZEB_SUBTITLE_PATH_SIZE, "%s%s", bases[i], names[i]);
        if (strcmp(folder, ctx->movie_folder) != 0)
            ++count;
    }
    return count;
}

void list_files(subtitle_match_context_tag *ctx, int only_matching)
{
    // The names alone take 4 * 100 * 256 = 102400 bytes, hence the heap. The zeroed memory also
    // starts the queue counts at 0.
    folder_queue *queues = static_cast<folder_queue *>(calloc(kMaxFolders, sizeof(folder_queue)));
    if (queues == nullptr)
        return;
    int folders = search_folders(ctx, queues);
    for (int i = 0; i < folders && !full_list(ctx); ++i)
        scan_folder(ctx, &queues[i], only_matching);
    // Runs after the scans, so a match from the last folder still comes before a non-match from
    // the first.
    for (int i = 0; i < folders; ++i)
        for (int k = 0; k < queues[i].count && !full_list(ctx); ++k)
            add_file(ctx, queues[i].folder, queues[i].names[k]);
    free(queues);
}

} // namespace

void subtitle_match_add_inner(int number, const char *title)
{
    subtitle_match_context_tag *ctx = &g_match_ctx;
    if (full_list(ctx))
        return;
    // Must happen before files are added, since inner_count describes the first entries of the
    // list. An overlong title is cut, not left out.
    char *entry = ctx->files[ctx->file_count++];
    if (title != nullptr)
        snprintf(entry, ZEB_SUBTITLE_PATH_SIZE, "%s%s", kInnerPrefix, title);
    else
        snprintf(entry, ZEB_SUBTITLE_PATH_SIZE, "%s%d", kInnerPrefix, number);
    ++ctx->inner_count;
    ctx->has_match = 1;
}

void zeb_get_inner_subtitle_info(const zeb_subtitle_search_request *request)
{
    const zeb_subtitle_stream_source *streams = request->streams;
    if (streams == nullptr)
        return;
    int count = streams->count(request->player);
    for (int i = 0; i < count && !full_list(&g_match_ctx); ++i) {
        char title[ZEB_SUBTITLE_PATH_SIZE];
        bool named = streams->title(request->player, i, title, sizeof(title)) != 0;
        subtitle_match_add_inner(i, named ? title : nullptr);
    }
}

subtitle_match_context_tag *zeb_subtitle_find_match_file(const zeb_subtitle_search_request *request)
{
    // Forgets a cancel made before the search began.
    g_find_cancelled = 0;
    subtitle_match_context_tag *ctx = &g_match_ctx;
    memset(ctx, 0, sizeof(*ctx));
    if (request == nullptr)
        return nullptr;
    size_t len = strnlen(request->movie_path, sizeof(request->movie_path));
    // A path without a terminator in its buffer is refused. A shorter one is terminated by the
    // zero bytes of the cleared context.
    if (len == sizeof(request->movie_path) || strstr(request->movie_path, "http://") != nullptr)
        return nullptr;
    memcpy(ctx->movie_path, request->movie_path, len);
    // /m/film.one.mkv gives the folder /m/ and, further down, the stem film.one.
    const char *slash = strrchr(ctx->movie_path, '/');
    const char *name = slash != nullptr ? slash + 1 : ctx->movie_path;
    memcpy(ctx->movie_folder, ctx->movie_path, static_cast<size_t>(name - ctx->movie_path));

    zeb_get_inner_subtitle_info(request);

    const char *dot = strrchr(name, '.');
    // An empty stem would match every file name, so a movie called .mkv returns here with only its
    // embedded streams listed.
    if (dot == nullptr || dot == name || has_parent_component(ctx->movie_folder))
        return ctx;
    memcpy(ctx->movie_stem, name, static_cast<size_t>(dot - name));
    list_files(ctx, request->only_matching);
    return ctx;
}

void zeb_subtitle_cancel_find_match_file(void)
{
    g_find_cancelled = 1;
}

// Non-zero from a cancel until the next search starts.
int zeb_subtitle_find_match_file_cancelled(void)
{
    return g_find_cancelled;
}
