/*
 * Adds tasks for torrent files named on the command line and prints what such a file contains.
 * add_torrent reads the torrent, works out the default choice when no selection is given, and
 * passes the absolute path, folder and indexes to gqm_create_task. The returned code then decides
 * whether a new task is followed, an existing one is found by info hash and taken over, or stderr
 * explains the failure. Seed info is released by the function that obtained it, so whatever is
 * needed later is copied out first.
 */
#include "torrent_commands.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "error_words.h"
#include "dt_task_create.h"
#include "dt_task_store.h"
#include "gqm_api.h"
#include "task_commands.h"

namespace
{

// Names are shown in UTF-8 whatever the torrent's own encoding.
constexpr uint32_t k_encoding_utf8 = 2;

// Ignores case, so "A.TORRENT" matches ".torrent". The size test must come first: with a shorter
// text the pointer would land before its start.
bool ends_with(const std::string &text, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Writes exactly 40 lowercase digits and no terminator, high half of each byte first: 0xa7 becomes
// 'a', '7'.
void hex_of(const uint8_t *bytes, char out[40])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

// The task the list holds for this torrent's info hash; 0 when none.
uint32_t task_of_torrent(const std::string &path)
{
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    if (gqm_get_torrent_seed_info(path.c_str(), k_encoding_utf8, &seed) != 0 || seed == nullptr)
        return 0;
    GQM_EIGENVALUE_QUERY query = {};
    query.create_type = GQM_CREATE_TORRENT;
    hex_of(seed->info_hash, query.hex);
    // The hash is already copied into query as text, so the seed can go before the lookup.
    gqm_release_torrent_seed_info(seed);
    uint32_t id = 0;
    // A failed lookup also gives 0, which callers read as "no such task".
    return gqm_get_task_id_by_eigenvalue(&query, &id) == 0 ? id : 0;
}

// The files a task made without --select takes, and the small ones it
// leaves out (padding files are nobody's to ask for).
struct DefaultChoice {
    std::vector<uint32_t> taken;
    // Runs parallel to small: entry i of both belongs to the same file.
    std::vector<std::string> small_paths;
    std::vector<uint32_t> small;
};

// Appends to out, so it expects an empty choice. It records the file's own file_index, the number
// that --select and the task creation use, not the loop position. A file that is neither taken nor
// small enters no list.
void default_choice(const GQM_TORRENT_SEED_INFO *seed, DefaultChoice *out)
{
    for (uint32_t i = 0; i < seed->file_count; ++i) {
        const GQM_TORRENT_FILE_INFO &file = seed->files[i];
        uint32_t choice = gqm_default_torrent_file_choice(&file);
        if (choice == GQM_FILE_TAKEN) {
            out->taken.push_back(file.file_index);
        } else if (choice == GQM_FILE_SMALL) {
            out->small.push_back(file.file_index);
            out->small_paths.push_back(std::string(file.sub_path ? file.sub_path : "") +
                                       (file.file_name ? file.file_name : ""));
        }
    }
}

// The torrent read for its files; what stops the reading is told in words.
GQM_TORRENT_SEED_INFO *read_torrent(const char *what, const std::string &shown, const char *path)
{
    // On success the caller owns the seed and must release it.
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    int ret = gqm_get_torrent_seed_info(path, k_encoding_utf8, &seed);
    if (ret == 0 && seed != nullptr)
        return seed;
    std::fprintf(stderr, "nimbra: cannot %s %s: it cannot be read as a torrent: %s\n", what,
                 shown.c_str(), error_text(ret, {"", shown}).c_str());
    return nullptr;
}

// Takes its list by value, so sorting leaves the caller's order alone: {7,2,5} gives "2,5,7", a
// form parse_selection reads back.
std::string index_list(std::vector<uint32_t> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    std::string text;
    for (uint32_t i : indexes)
        text += (text.empty() ? "" : ",") + std::to_string(i);
    return text;
}

// Names the small files that are left out (the first few of many) and the
// --select that takes them with the rest.
void tell_left_out(const DefaultChoice &choice)
{
    // Limits only the names: with 12 small files, ten are named, followed by " and 2 more", while
    // the count printed is still 12.
    const size_t shown = 10;
    std::string names;
    for (size_t i = 0; i < choice.small_paths.size() && i < shown; ++i)
        names += (i ? ", " : "") + choice.small_paths[i];
    if (choice.small_paths.size() > shown)
        names += " and " + std::to_string(choice.small_paths.size() - shown) + " more";
    // An explicit selection replaces the default choice instead of adding to it, so the suggested
    // list must hold the taken files as well as the small ones.
    std::vector<uint32_t> all = choice.taken;
    all.insert(all.end(), choice.small.begin(), choice.small.end());
    std::fprintf(stderr,
                 "left out: %zu file(s) of 5120 B or less, which are taken only when chosen (%s); "
                 "to take them as well: --select %s\n",
                 choice.small.size(), names.c_str(), index_list(all).c_str());
}

} // namespace

bool is_torrent_argument(const std::string &argument)
{
    // The "://" test keeps out a URL that ends in .torrent. stat follows symbolic links, so a link
    // to a regular file counts, while a directory does not.
    struct stat st;
    return ends_with(argument, ".torrent") && argument.find("://") == std::string::npos &&
           stat(argument.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts the text at commas and converts each part. "0,2" gives 0 from position 0, then 2 from
// position 2, where no further comma ends the loop. Order and duplicates are kept. After a false
// return, indexes may hold the values that preceded the bad part.
bool parse_selection(const std::string &text, std::vector<uint32_t> *indexes)
{
    indexes->clear();
    size_t at = 0;
    // The bound includes text.size() so that the empty part after a trailing comma is still looked
    // at: "1," is refused, as is an empty text.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? comma : comma - at);
        char *end = nullptr;
        // strtoul reports overflow through errno but does not reset it on success, so an older
        // error would be mistaken for one.
        errno = 0;
        unsigned long value = std::strtoul(part.c_str(), &end, 10);
        // The minus sign is tested because strtoul accepts it and wraps the value around.
        if (part.empty() || *end != '\0' || errno != 0 || value > UINT32_MAX || part[0] == '-')
            return false;
        indexes->push_back(static_cast<uint32_t>(value));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return !indexes->empty();
}

bool add_torrent(const std::string &path, const std::string &folder,
                 const std::vector<uint32_t> &selection, uint32_t *id)
{
    char absolute[PATH_MAX];
    if (realpath(path.c_str(), absolute) == nullptr) {
        std::fprintf(stderr, "nimbra: cannot read %s: %s\n", path.c_str(),
                     error_text(errno, {"", path}).c_str());
        return false;
    }
    GQM_TORRENT_SEED_INFO *seed = read_torrent("add", path, absolute);
    if (seed == nullptr)
        return false;
    DefaultChoice choice;
    // The default choice computed here serves only the check and the messages below; the task
    // itself is created with a null index list, which leaves the choice to the manager.
    bool by_default = selection.empty();
    if (by_default)
        default_choice(seed, &choice);
    const uint32_t title_length = seed->title_length;
    gqm_release_torrent_seed_info(seed);
    if (by_default && choice.taken.empty()) {
        std::fprintf(stderr,
                     "nimbra: cannot add %s: every file of it is 5120 B or less (or padding), and "
                     "such files are taken only when chosen%s%s\n",
                     path.c_str(), choice.small.empty() ? "" : ": choose them with --select ",
                     index_list(choice.small).c_str());
        return false;
    }
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_TORRENT;
    // The request only points into absolute, folder and selection, which all outlive the calls
    // that use it.
    create.torrent_path = absolute;
    create.torrent_path_length = static_cast<uint32_t>(std::strlen(absolute));
    create.folder_path = folder.c_str();
    create.folder_path_length = static_cast<uint32_t>(folder.size());
    create.file_indexes = selection.empty() ? nullptr : selection.data();
    create.file_index_count = static_cast<uint32_t>(selection.size());
    int ret = gqm_create_task(&create, id);
    if (ret == 0 && by_default && !choice.small.empty())
        tell_left_out(choice);
    // When the lookup finds no task, *id is 0 and ret keeps its error, so control goes on to the
    // general failure message.
    if (ret == GQM_ERR_TASK_EXISTS && (*id = task_of_torrent(absolute)) != 0)
        return take_existing_task(create, "torrent", id);
    if (ret == DT_ERR_RECORD_TOO_LONG) {
        // The task list keeps a task's selection in one record of bounded
        // length: the bound, and how to stay within it.
        uint32_t most = dt_bt_max_selected_files(static_cast<uint32_t>(
            folder.size() + title_length + std::strlen(absolute)));
        std::fprintf(stderr,
                     "nimbra: cannot add %s: %s: one task of this torrent in %s holds at most %u "
                     "files, and %zu were selected; choose at most %u with --select INDEX,INDEX,... "
                     "(nimbra torrent %s lists the indexes)\n",
                     path.c_str(), error_text(ret).c_str(), folder.c_str(), most,
                     by_default ? choice.taken.size() : selection.size(), most, path.c_str());
    } else if (ret != 0) {
        std::fprintf(stderr, "nimbra: cannot add %s: %s\n", path.c_str(),
                     add_failure_text(ret, folder).c_str());
    }
    return ret == 0;
}

int list_torrent(const char *path)
{
    GQM_TORRENT_SEED_INFO *seed = read_torrent("show the files of", path, path);
    if (seed == nullptr)
        return 1;
    // The title is printed by its stated length, not up to a terminator.
    std::printf("%.*s\n", static_cast<int>(seed->title_length), seed->title);
    for (uint32_t i = 0; i < seed->file_count; ++i) {
        const GQM_TORRENT_FILE_INFO &file = seed->files[i];
        if (gqm_default_torrent_file_choice(&file) == GQM_FILE_PADDING)
            continue; // alignment, not a file anyone asks for
        // Prints file_index, the number --select expects. Skipped padding files leave gaps in the
        // numbering.
        std::printf("%u\t%" PRIu64 "\t%s%s\n", file.file_index, file.file_size,
                    file.sub_path ? file.sub_path : "", file.file_name ? file.file_name : "");
    }
    gqm_release_torrent_seed_info(seed);
    return 0;
}
