#include "task_commands.h"

#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bt_errors.h"
#include "data_folder.h"
#include "dt_task_store.h"
#include "error_words.h"
#include "gqm_api.h"
#include "ov_disk.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "progress_line.h"
#include "torrent_commands.h"

namespace
{

enum : int {
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_INTERRUPTED = 130,
    POLL_MS = 200,
    // The network gets 5 s to come up.
    NETWORK_WAIT_MS = 5000,
    // A wait the signal handler cannot end (the task list's load) looks at
    // the interrupt this often.
    INTERRUPT_LOOK_MS = 100,
};

std::atomic<bool> g_interrupted{false};

// The command's waits end on one wake-up, which the manager's callbacks (on
// its thread) and the interrupt's signal handler give: an eventfd, since
// writing one is safe in a signal handler. A wake-up given before the wait
// is kept for it.
int g_wake_fd = -1;

void wake(void)
{
    const uint64_t one = 1;
    ssize_t written = write(g_wake_fd, &one, sizeof(one));
    (void)written; // a counter at its limit is awake already
}

// Waits until woken or ms pass, and takes the wake-ups given.
void wait_for_wake(int ms)
{
    struct pollfd look = {g_wake_fd, POLLIN, 0};
    if (poll(&look, 1, ms) > 0) {
        uint64_t count = 0;
        ssize_t got = read(g_wake_fd, &count, sizeof(count));
        (void)got; // another reader cannot take it: the command waits on one thread
    }
}

void on_signal(int)
{
    g_interrupted = true;
    wake();
}

std::vector<std::pair<std::string, std::string>> g_settings;

const char *const k_state_names[] = {"waiting", "running", "paused", "done", "failed", "deleted"};

const char *state_name(uint32_t state)
{
    return state < 6 ? k_state_names[state] : "unknown";
}

int usage(void)
{
    std::fprintf(
        stderr,
        "usage: nimbra [--data DIR] get [-d DIR] [--select I,J...] [URL|FILE.torrent|MAGNET...]\n"
        "       nimbra torrent FILE.torrent\n"
        "       nimbra [--data DIR] list\n"
        "       nimbra [--data DIR] pause ID | resume ID\n"
        "       nimbra [--data DIR] remove [--files] ID\n");
    return EXIT_USAGE;
}

bool parse_id(const char *text, uint32_t *id)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || value == 0 || value > 0xFFFFFFFFul)
        return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

// The manager keeps some settings of its own and hands them to the core
// whenever the core starts, over what the core's settings hold: given on the
// command line, they are set through the manager, as the application sets
// them.
struct ManagerSetting {
    const char *key;
    int (*apply)(int64_t value);
    const char *rule; // what the value must be, in words
};

const ManagerSetting k_manager_settings[] = {
    {"system.download_limit_speed",
     [](int64_t kib) {
         return kib < INT32_MIN || kib > INT32_MAX
                    ? OV_ERR_INVALID_ARGUMENT
                    : gqm_set_download_limit_speed(static_cast<int32_t>(kib));
     },
     "a whole number of KiB/s other than 0 (-1 for no limit)"},
    {"system.max_running_tasks",
     [](int64_t count) {
         return count < 1 || count > UINT32_MAX ? OV_ERR_INVALID_ARGUMENT
                                                : gqm_set_max_tasks(static_cast<uint32_t>(count));
     },
     "a whole number of tasks from 1"},
};

// True when the setting is not the manager's, or the manager took it.
bool set_through_manager(const std::string &key, const std::string &value)
{
    for (const ManagerSetting &setting : k_manager_settings) {
        if (key != setting.key)
            continue;
        char *end = nullptr;
        errno = 0;
        long long number = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || setting.apply(number) != 0) {
            std::fprintf(stderr, "nimbra: %s needs %s\n", setting.key, setting.rule);
            return false;
        }
    }
    return true;
}

GQM_TASK_INFO task_info(uint32_t id);
std::vector<uint32_t> all_ids(void);

// The manager on the data folder for the length of one command.
class Manager
{
  public:
    bool start(const std::string &folder)
    {
        int ret = gqm_init(folder.c_str(), static_cast<uint32_t>(folder.size()));
        if (ret == DT_ERR_STORE_IN_USE) {
            std::fprintf(stderr,
                         "nimbra: another nimbra is using the data folder %s; wait for it to "
                         "end, or give this one another --data DIR\n",
                         folder.c_str());
            return false;
        }
        if (ret != 0) {
            std::fprintf(stderr, "nimbra: cannot start on the data folder %s: %s\n", folder.c_str(),
                         error_text(ret, {folder, ""}).c_str());
            return false;
        }
        started_ = true;
        folder_ = folder;
        // The core engine starts with the network and takes the store as
        // it finds it then.
        settings_initialize();
        for (const auto &[key, value] : g_settings) {
            settings_set_str_item(key.c_str(), value.c_str());
            if (!set_through_manager(key, value))
                return false;
        }
        if (!loaded())
            return false;
        // The tasks a crash or an interrupt cut off are noted before they may
        // start again: once they may, one can end or fail before a command
        // looks at it (under load, before the network call returns).
        for (uint32_t id : all_ids()) {
            uint32_t state = task_info(id).state;
            if (state == GQM_TASK_WAITING || state == GQM_TASK_RUNNING)
                unfinished_.push_back(id);
        }
        // Tasks cut off by a crash or an interrupt come back waiting.
        gqm_set_task_auto_start(1);
        return true;
    }
    // The tasks left unfinished when the list was loaded.
    const std::vector<uint32_t> &unfinished(void) const { return unfinished_; }
    // Ends the manager; false (and says so) when a change could not be
    // stored, so that no command claims what did not last.
    bool stop(void)
    {
        if (!started_)
            return true;
        started_ = false;
        gqm_uninit();
        ov_uninit_network();
        int32_t reason = dt_get_task_store_write_error();
        if (reason == 0)
            return true;
        std::fprintf(stderr,
                     "nimbra: the task list in %s could not be saved: %s; what this command "
                     "changed is not stored\n",
                     folder_.c_str(), error_text(reason, {folder_, ""}).c_str());
        return false;
    }
    bool network(void)
    {
        // Manager thread: it must not call back into the manager.
        gqm_set_network_cnt_notify_callback([](int32_t, int32_t, uint32_t) { wake(); });
        int ret = gqm_init_network(0);
        // The engine may have brought the network up by itself already (its
        // report sender asks for it at every turn of the manager's loop, and
        // under load a turn can come first); the call then answers -1, and
        // that bring-up serves this command as well.
        if (ret != 0 && gqm_get_network_status() == OV_NET_STATUS_NONE) {
            std::fprintf(stderr, "nimbra: the engine's network did not start: %s\n",
                         error_text(ret).c_str());
            return false;
        }
        // A computer's network is neither metered nor behind an operator's
        // gateway: the engine treats it as the tablet's Wi-Fi. (Left unset, it
        // counts as the slowest kind, where one accelerated source closes
        // every other connection of its task.)
        gqm_set_net_type(OV_NET_TYPE_WIFI);
        // The manager's word that the network's state changed wakes the
        // wait; the status is looked at first, for a network up before.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(NETWORK_WAIT_MS);
        while (!g_interrupted) {
            if (gqm_get_network_status() == OV_NET_STATUS_CONNECTED)
                return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait_for_wake(static_cast<int>(left.count()));
        }
        std::fprintf(stderr, g_interrupted ? "nimbra: interrupted while the network came up\n"
                                           : "nimbra: the network did not come up\n");
        return false;
    }
    ~Manager() { stop(); }

  private:
    // Waits until the store is loaded (every command reads the whole list,
    // never half of it), then tells once what a damaged store lost.
    bool loaded(void)
    {
        uint32_t id = 0, count = 1;
        int ret = 0;
        while ((ret = gqm_get_all_task_ids(&id, &count)) == GQM_ERR_BUSY && !g_interrupted) {
            count = 1;
            gqm_wait_task_list(INTERRUPT_LOOK_MS);
        }
        if (ret != 0 && ret != GQM_ERR_BUFFER_SMALL && ret != GQM_ERR_NO_TASK) {
            std::fprintf(stderr, "nimbra: cannot read the task list in %s: %s\n", folder_.c_str(),
                         error_text(ret, {folder_, ""}).c_str());
            return false;
        }
        report_damage();
        return true;
    }
    // One line: what was found, how many tasks were lost, and where the
    // damaged file is. Nothing when the list came back whole.
    void report_damage(void)
    {
        DT_STORE_DAMAGE damage = {};
        dt_get_task_store_damage(&damage);
        const std::string store = dt_get_task_store_file_path();
        std::vector<std::string> found;
        switch (damage.set_aside) {
        case DT_STORE_SET_ASIDE_BAD_HEADER:
            found.push_back("its header is not a task list's");
            break;
        case DT_STORE_SET_ASIDE_SHORT_HEADER:
            found.push_back("it ends inside its header");
            break;
        case DT_STORE_SET_ASIDE_NOT_REGULAR:
            found.push_back(store + " is not a regular file; it was moved aside to " + store +
                            ".old");
            break;
        case DT_STORE_SET_ASIDE_MISSING:
            found.push_back(store + " was missing");
            break;
        default:
            break;
        }
        if (damage.drop.bytes != 0)
            found.push_back("the last " + std::to_string(damage.drop.bytes) +
                            " bytes could not be read and were dropped (" +
                            error_text(damage.drop.reason) + ")");
        if (damage.unknown_order_ids != 0)
            found.push_back(std::to_string(damage.unknown_order_ids) +
                            " queued task(s) had no record");
        if (damage.order_rebuilt)
            found.push_back("the queue order could not be read and was rebuilt from the tasks (" +
                            error_text(DT_ERR_ORDER_COUNT) + ")");
        if (found.empty() && damage.tasks_lost == 0)
            return;
        if (found.empty())
            found.push_back("records of tasks are missing");
        std::string what;
        for (const std::string &item : found)
            what += (what.empty() ? "" : ", ") + item;
        std::string lost = !damage.lost_known ? "how many tasks were lost is not known"
                           : damage.tasks_lost == 0
                               ? "no task was lost"
                               : std::to_string(damage.tasks_lost) + " task(s) were lost";
        if (damage.restored)
            lost += " (the list was taken from its backup)";
        std::string kept;
        if (damage.kept)
            kept = "; the damaged file is kept as " + store + DT_TASK_STORE_DAMAGED_SUFFIX;
        else if (damage.set_aside != DT_STORE_SET_ASIDE_NOT_REGULAR &&
                 damage.set_aside != DT_STORE_SET_ASIDE_MISSING)
            kept = "; no copy of the damaged file could be kept";
        std::fprintf(stderr, "nimbra: the task list in %s was damaged: %s; %s%s\n", folder_.c_str(),
                     what.c_str(), lost.c_str(), kept.c_str());
    }

    bool started_ = false;
    std::string folder_;
    std::vector<uint32_t> unfinished_;
};

GQM_TASK_INFO task_info(uint32_t id)
{
    GQM_TASK_INFO info = {};
    gqm_get_task_info(id, &info);
    return info;
}

std::string task_path(const GQM_TASK_INFO &info)
{
    std::string folder = info.folder_path;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + (info.file_name[0] ? info.file_name : "?");
}

// Whether the file (or, for a torrent of several files, the folder) of a
// task stands at its path.
bool file_is_there(const GQM_TASK_INFO &info)
{
    struct stat st;
    return info.file_name[0] != '\0' && stat(task_path(info).c_str(), &st) == 0;
}

// A finished task whose file is gone holds nothing: it is not called done.
bool finished_file_gone(const GQM_TASK_INFO &info)
{
    return info.state == GQM_TASK_SUCCESS && !file_is_there(info);
}

// The ids of the loaded list; empty when it has none.
std::vector<uint32_t> all_ids(void)
{
    std::vector<uint32_t> ids(64);
    uint32_t count = static_cast<uint32_t>(ids.size());
    int ret = 0;
    while ((ret = gqm_get_all_task_ids(ids.data(), &count)) == GQM_ERR_BUFFER_SMALL &&
           count > ids.size()) {
        ids.resize(count);
        count = static_cast<uint32_t>(ids.size());
    }
    ids.resize(ret == 0 && count <= ids.size() ? count : 0);
    return ids;
}

// Where a task's file goes, for the words of its failure, with the room
// the download needs on that disk (what it has not stored yet and the
// reserve the engine keeps free) and the room free there now.
ErrorPlace place_of(const GQM_TASK_INFO &info)
{
    ErrorPlace place = {info.folder_path, task_path(info)};
    uint32_t free_kib = 0;
    if (info.file_size != 0 && ov_get_free_disk(info.folder_path, &free_kib) == 0) {
        place.room.reserve = uint64_t{OV_DISK_RESERVE_KB} * 1024;
        uint64_t size = info.file_size, stored = info.downloaded_size; // packed: copied
        place.room.needed = size - std::min(stored, size) + place.room.reserve;
        place.room.free = uint64_t{free_kib} * 1024;
    }
    return place;
}

// The running status in the form the progress line reads.
GQ_TASK_INFO as_snapshot(const GQM_RUNNING_STATUS &status)
{
    GQ_TASK_INFO snap = {};
    snap.state = GQ_STATE_RUNNING;
    snap.file_size = status.file_size;
    snap.downloaded_bytes = status.downloaded_size;
    snap.download_speed = status.download_speed;
    snap.working_server_pipes = status.working_connections;
    snap.connecting_server_pipes = status.connecting_connections;
    snap.file_create_status = 1;
    snap.origin_error = status.origin_error;
    snap.waiting_for = status.waiting_for;
    return snap;
}

// Why the sources a running task goes on asking failed, in the engine's
// words; empty when they did not.
std::string source_failure_of(uint32_t id, const GQM_TASK_INFO &info)
{
    char text[256] = "";
    if (info.state != GQM_TASK_RUNNING ||
        gqm_get_task_source_failure(id, text, sizeof(text)) != 0)
        return "";
    return text;
}

// Why a task failed; for a torrent whose files did not all succeed, which
// file failed first and why.
std::string failure_of(uint32_t id, const GQM_TASK_INFO &info)
{
    std::string text = task_failure_text(info.failure_code, place_of(info));
    char name[2 * GQM_PATH_MAX] = "";
    uint32_t code = 0;
    if (info.create_type == GQM_CREATE_TORRENT && info.failure_code == BT_ERR_TASK_FAILED &&
        gqm_get_bt_task_failed_file(id, name, sizeof(name), &code) == 0 && name[0] != '\0')
        text += "; " + std::string(name) + ": " + task_failure_text(code);
    return text;
}

std::string progress_of(uint32_t id, const GQM_TASK_INFO &info)
{
    GQM_RUNNING_STATUS status = {};
    if (info.state == GQM_TASK_RUNNING && gqm_get_task_running_status(id, &status) == 0)
        return progress_text(as_snapshot(status), source_failure_of(id, info));
    return state_name(info.state);
}

// The manager's word that a task's state changed: the follower wakes at
// once instead of at its next look, so that an ended task is seen as soon as
// the manager knows it.
class StateChanges
{
  public:
    StateChanges() { gqm_set_task_state_changed_callback(on_change); }
    ~StateChanges() { gqm_set_task_state_changed_callback(nullptr); }

  private:
    // Manager thread: it must not call back into the manager.
    static int32_t on_change(uint32_t, const GQM_TASK_INFO *)
    {
        wake();
        return 0;
    }
};

// Follows the tasks until each is done or failed; prints the paths of the
// finished ones. The exit status.
int follow(const std::vector<uint32_t> &ids)
{
    StateChanges changes;
    bool terminal = isatty(STDERR_FILENO) != 0;
    ProgressLine line(terminal);
    std::vector<bool> ended(ids.size(), false);
    size_t left = ids.size();
    int polls = 0, status = 0;
    while (left > 0 && !g_interrupted) {
        std::string text;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ended[i])
                continue;
            GQM_TASK_INFO info = task_info(ids[i]);
            if (info.state == GQM_TASK_SUCCESS || info.state == GQM_TASK_FAILED) {
                ended[i] = true;
                --left;
                line.finish();
                if (finished_file_gone(info)) {
                    std::fprintf(stderr,
                                 "nimbra: task %u finished, but its file %s is gone; nimbra get "
                                 "with its link downloads it again\n",
                                 ids[i], task_path(info).c_str());
                    status = EXIT_FAILED;
                } else if (info.state == GQM_TASK_SUCCESS) {
                    std::printf("%s\n", task_path(info).c_str());
                } else {
                    std::fprintf(stderr, "nimbra: task %u failed: %s\n", ids[i],
                                 failure_of(ids[i], info).c_str());
                    status = EXIT_FAILED;
                }
                continue;
            }
            if (!text.empty())
                text += " | ";
            text += (ids.size() > 1 ? "[" + std::to_string(ids[i]) + "] " : "") +
                    progress_of(ids[i], info);
        }
        if (left > 0 && (terminal || polls % 5 == 0))
            line.show(text);
        ++polls;
        if (left > 0)
            wait_for_wake(POLL_MS);
    }
    line.finish();
    if (g_interrupted) {
        std::fprintf(stderr, "nimbra: interrupted; run nimbra get to continue\n");
        return EXIT_INTERRUPTED;
    }
    return status;
}

// A paused or failed task goes back to the queue; one already queued or
// running stays as it is.
bool resume(uint32_t id)
{
    int ret = gqm_resume_task(id);
    if (ret == 0 || ret == GQM_ERR_BAD_STATE)
        return true;
    std::fprintf(stderr, "nimbra: cannot resume task %u: %s\n", id,
                 error_text(ret, place_of(task_info(id))).c_str());
    return false;
}

// What is wrong with a link the task list refused as malformed, in words.
std::string link_problem(const std::string &url)
{
    size_t scheme = url.find("://");
    std::string name = scheme == std::string::npos ? "" : url.substr(0, scheme);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "http" && name != "https" && name != "ftp")
        return "it does not begin with http://, https:// or ftp://";
    size_t host = scheme + 3;
    size_t end = url.find_first_of("/?#", host);
    std::string authority =
        url.substr(host, end == std::string::npos ? std::string::npos : end - host);
    authority =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    if (authority.empty() || authority[0] == ':')
        return "it names no host";
    if (url.size() > 1023)
        return "it is longer than 1023 characters";
    return "its host, port or path is malformed";
}

// ed2k links make eMule tasks, magnet links BitTorrent tasks; everything
// else is a URL.
uint32_t create_type_of(const std::string &url)
{
    if (strncasecmp(url.c_str(), "magnet:?", 8) == 0)
        return GQM_CREATE_MAGNET;
    return strncasecmp(url.c_str(), "ed2k://", 7) == 0 ? GQM_CREATE_ED2K : GQM_CREATE_URL;
}

// The task of a URL: a new one, or the one the list has for it already.
bool add_url(const std::string &url, const std::string &folder, uint32_t *id)
{
    GQM_CREATE_TASK create = {};
    create.create_type = create_type_of(url);
    create.url = url.c_str();
    create.url_length = static_cast<uint32_t>(url.size());
    create.folder_path = folder.c_str();
    create.folder_path_length = static_cast<uint32_t>(folder.size());
    int ret = gqm_create_task(&create, id);
    if (ret == GQM_ERR_TASK_EXISTS) {
        GQM_EIGENVALUE_QUERY query = {};
        query.create_type = create.create_type;
        query.url = url.c_str();
        query.url_length = static_cast<uint32_t>(url.size());
        ret = gqm_get_task_id_by_eigenvalue(&query, id);
        if (ret == 0)
            return take_existing_task(
                create, create.create_type == GQM_CREATE_MAGNET ? "info hash" : "URL", id);
    }
    if (ret == GQM_ERR_BAD_LINK && create.create_type == GQM_CREATE_ED2K)
        std::fprintf(stderr, "nimbra: cannot add %s: not an ed2k file link\n", url.c_str());
    else if (ret == GQM_ERR_BAD_LINK && create.create_type == GQM_CREATE_MAGNET)
        std::fprintf(stderr,
                     "nimbra: cannot add %s: not a magnet link with a BitTorrent info hash\n",
                     url.c_str());
    else if (ret == GQM_ERR_BAD_LINK)
        std::fprintf(stderr, "nimbra: cannot add %s: %s\n", url.c_str(), link_problem(url).c_str());
    else if (ret != 0)
        std::fprintf(stderr, "nimbra: cannot add %s: %s\n", url.c_str(),
                     add_failure_text(ret, folder).c_str());
    return ret == 0;
}

int get(Manager &manager, int argc, char **argv)
{
    std::string folder = ".";
    std::vector<std::string> urls;
    std::vector<uint32_t> selection;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc &&
                 parse_selection(argv[i + 1], &selection))
            ++i;
        else if (argv[i][0] == '-')
            return usage();
        else
            urls.push_back(argv[i]);
    }
    // Made when missing, as curl --create-dirs does.
    char absolute[PATH_MAX];
    if (!make_folders(folder, 0777) || realpath(folder.c_str(), absolute) == nullptr) {
        std::fprintf(stderr, "nimbra: cannot make the folder %s: %s\n", folder.c_str(),
                     error_text(errno, {folder, ""}).c_str());
        return EXIT_FAILED;
    }
    if (!manager.network())
        return EXIT_FAILED;
    std::vector<uint32_t> ids;
    for (const std::string &url : urls) {
        uint32_t id = 0;
        bool added = is_torrent_argument(url) ? add_torrent(url, absolute, selection, &id)
                                              : add_url(url, absolute, &id);
        if (!added)
            return EXIT_FAILED;
        ids.push_back(id);
    }
    if (urls.empty()) {
        // Continue what a crash or an interrupt cut off.
        ids = manager.unfinished();
        if (ids.empty()) {
            std::fprintf(stderr, "nothing to continue\n");
            return 0;
        }
        std::fprintf(stderr, "continuing %zu unfinished task(s)\n", ids.size());
    }
    return follow(ids);
}

// For a torrent task that downloads only some of the torrent's files
// (padding files are nobody's: never counted as left out).
std::string left_out_note(uint32_t id, const GQM_TASK_INFO &info)
{
    uint32_t left_out = 0;
    if (info.create_type != GQM_CREATE_TORRENT ||
        gqm_get_bt_task_left_out_count(id, &left_out) != 0 || left_out == 0)
        return "";
    return "\t(" + std::to_string(left_out) + " of " + std::to_string(info.torrent_file_count) +
           " files left out)";
}

int list(void)
{
    std::vector<uint32_t> ids = all_ids();
    for (uint32_t id : ids) {
        GQM_TASK_INFO info = task_info(id);
        std::string progress;
        if (info.file_size != 0)
            progress = std::to_string(info.downloaded_size * 100 / info.file_size) + "%";
        else
            progress = std::to_string(info.downloaded_size) + " B";
        std::string failure =
            info.state == GQM_TASK_FAILED ? failure_of(id, info) : source_failure_of(id, info);
        if (!failure.empty())
            failure = "\t(" + failure + ")";
        const char *state =
            finished_file_gone(info) ? "done, file missing" : state_name(info.state);
        std::printf("%u\t%s\t%s\t%s%s%s\n", id, state, progress.c_str(), task_path(info).c_str(),
                    left_out_note(id, info).c_str(), failure.c_str());
    }
    if (ids.empty())
        std::fprintf(stderr, "no tasks\n");
    return 0;
}

int one_task(Manager &manager, const char *command, int argc, char **argv)
{
    bool files = argc == 3 && std::strcmp(argv[1], "--files") == 0;
    uint32_t id = 0;
    if (!parse_id(argv[argc - 1], &id) ||
        (argc != 2 && !(files && std::strcmp(command, "remove") == 0)))
        return usage();
    int ret = 0;
    if (std::strcmp(command, "pause") == 0) {
        ret = gqm_pause_task(id);
        if (ret == GQM_ERR_BAD_STATE) {
            std::fprintf(stderr, "task %u is %s\n", id, state_name(task_info(id).state));
            return 0;
        }
    } else if (std::strcmp(command, "remove") == 0) {
        ret = gqm_destroy_task(id, files ? 1 : 0);
    } else {
        if (!manager.network() || !resume(id))
            return EXIT_FAILED;
        return follow({id});
    }
    if (ret != 0)
        std::fprintf(stderr, "nimbra: %s %u: %s\n", command, id,
                     error_text(ret, place_of(task_info(id))).c_str());
    return ret == 0 ? 0 : EXIT_FAILED;
}

} // namespace

bool take_existing_task(const GQM_CREATE_TASK &create, const char *what, uint32_t *id)
{
    GQM_TASK_INFO info = task_info(*id);
    if (!finished_file_gone(info)) {
        // A finished task is not continued: it is done.
        bool done = info.state == GQM_TASK_SUCCESS;
        std::fprintf(stderr, "task %u has this %s already: %s\n", *id, what,
                     done ? "it is finished" : "continuing it");
        return done || resume(*id);
    }
    // Its file was deleted, or its folder removed, since: the task gives way
    // to a new one that downloads the file again, as any downloader would.
    uint32_t old = *id;
    std::fprintf(stderr, "task %u has this %s already, finished, but its file %s is gone: ", old,
                 what, task_path(info).c_str());
    int ret = gqm_destroy_task(old, 0);
    if (ret == 0)
        ret = gqm_create_task(&create, id);
    if (ret != 0) {
        std::fprintf(stderr, "it cannot be downloaded again: %s\n",
                     add_failure_text(ret, create.folder_path).c_str());
        return false;
    }
    std::fprintf(stderr, "downloading it again as task %u\n", *id);
    return true;
}

bool add_engine_setting(const std::string &assignment)
{
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    g_settings.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
    return true;
}

int task_command(const std::string &data_folder, int argc, char **argv)
{
    const char *command = argv[0];
    bool known = std::strcmp(command, "get") == 0 || std::strcmp(command, "torrent") == 0 ||
                 std::strcmp(command, "list") == 0 || std::strcmp(command, "pause") == 0 ||
                 std::strcmp(command, "resume") == 0 || std::strcmp(command, "remove") == 0;
    if (!known || (std::strcmp(command, "list") == 0 && argc != 1) ||
        (std::strcmp(command, "torrent") == 0 && argc != 2) ||
        (std::strcmp(command, "get") != 0 && std::strcmp(command, "list") != 0 && argc < 2))
        return usage();
    g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wake_fd < 0) {
        std::fprintf(stderr, "nimbra: cannot make a wake-up: %s\n", std::strerror(errno));
        return EXIT_FAILED;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    Manager manager;
    if (!manager.start(data_folder))
        return EXIT_FAILED;
    int status = 0;
    if (std::strcmp(command, "get") == 0)
        status = get(manager, argc, argv);
    else if (std::strcmp(command, "list") == 0)
        status = list();
    else if (std::strcmp(command, "torrent") == 0)
        status = list_torrent(argv[1]);
    else
        status = one_task(manager, command, argc, argv);
    if (!manager.stop() && status == 0)
        status = EXIT_FAILED;
    return status;
}
