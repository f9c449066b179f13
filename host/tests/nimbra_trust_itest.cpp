// `nimbra` claims nothing that did not happen, run as a child process against
// nginx on loopback: a download folder that vanishes or turns read-only fails
// the task in words and a later `get` finishes it; a full disk fails in words
// and never poisons the task; a file finished before a kill ends done; two
// processes that fetch one link into one folder take a name each; a
// damaged task list is reported once, with what was lost, and a copy kept; a
// full data folder makes a command fail in words; URLs with raw characters
// are sent as a browser sends them. The folder and disk cases mount in a
// private mount namespace (skipped without root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "temp_dir.h"
#include "tests/nimbra_child.h"

namespace
{

const char k_store[] = "/gqm_task_store.dat";

bool serve(const TestNginx &nginx, const std::string &path, const std::string &bytes)
{
    std::string file = nginx.root() + path;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    return write_whole_file(file, bytes);
}

// Mounts made by this test stay in a namespace of its own (each test runs in
// a process of its own under ctest); "" when that is possible, else why not.
std::string private_mounts(void)
{
    if (geteuid() != 0)
        return "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no private mount namespace: ") + std::strerror(errno);
    return "";
}

// A mount on a folder, taken away again before the folder is removed.
struct Mounted {
    std::string at;
    ~Mounted()
    {
        if (!at.empty())
            umount2(at.c_str(), MNT_DETACH);
    }
    bool tmpfs(const std::string &folder, const std::string &size)
    {
        at = folder;
        return mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    bool resize(const std::string &size)
    {
        return mount(nullptr, at.c_str(), nullptr, MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }
    // The folder as it is, read-only from now on (open files stay writable).
    bool read_only(const std::string &folder)
    {
        at = folder;
        return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                   0;
    }
    void undo(void)
    {
        umount2(at.c_str(), MNT_DETACH);
        at.clear();
    }
};

// Fills the disk that holds folder to its last block with a file there.
bool fill_disk(const std::string &folder)
{
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(65536, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
        filler.flush();
    std::ofstream tail(folder + "/filler-tail", std::ios::binary);
    while (tail.put('f'))
        tail.flush();
    return true;
}

// Waits until a running download shows a rate: data flow and files exist.
bool wait_for_data(Nimbra *get)
{
    std::string line;
    while (get->line(&line))
        if (line.find("iB/s") != std::string::npos)
            return true;
    return false;
}

// A download slow enough to act on while it runs. The rate holds for each
// connection, and the engine opens more of them on a slower machine: a test
// that must act before the end takes a larger file.
struct SlowFile {
    explicit SlowFile(size_t size = (4 << 20) + 3) : source(random_bytes(size, 11)) {}
    TestNginx nginx;
    std::string source;
    bool start(void)
    {
        return nginx.start("location /slow/ { limit_rate 192k; }") &&
               serve(nginx, "/slow/f.bin", source);
    }
    std::string url(void) const { return nginx.url("/slow/f.bin"); }
};

struct FolderChange {
    const char *name;
    bool needs_mounts;
    int code;                // the failure's code, in brackets
    const char *words;       // before the folder's path
    const char *after_words; // after it
};

TEST(NimbraTrust, FolderThatVanishesOrTurnsReadOnlyFailsTheTaskAndAGetFinishesIt)
{
    const FolderChange changes[] = {
        // Gone before the data were read back to be checked.
        {"vanished", false, 113, "the file in ",
         " could not be read back to check it (gone or unreadable)"},
        {"read-only", true, 30, "cannot write ", " (the disk is read-only)"},
    };
    std::string no_mounts = private_mounts();
    SlowFile file;
    ASSERT_TRUE(file.start());
    for (const FolderChange &change : changes) {
        SCOPED_TRACE(change.name);
        if (change.needs_mounts && !no_mounts.empty()) {
            std::printf("skipped the %s case: %s\n", change.name, no_mounts.c_str());
            continue;
        }
        TempDir data, base;
        const std::string folder = base.file("downloads");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        Mounted mounted;
        Nimbra get;
        ASSERT_TRUE(get.start(data.path(), {"get", "-d", folder, file.url()}));
        ASSERT_TRUE(wait_for_data(&get)) << get.output();
        if (change.needs_mounts) {
            ASSERT_TRUE(mounted.read_only(folder)) << std::strerror(errno);
        } else {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        }
        EXPECT_EQ(get.finish(), 1) << get.output();
        std::string words = std::string("task 1 failed: ") + change.words + folder +
                            change.after_words + " [" + std::to_string(change.code) + "]";
        EXPECT_NE(get.output().find(words), std::string::npos) << get.output();
        EXPECT_FALSE(std::filesystem::exists(folder + "/f.bin"));
        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\tfailed\t", 0), 0u) << out;

        // The folder is back: the same link continues and finishes the task.
        if (change.needs_mounts)
            mounted.undo();
        else
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(run_nimbra(data.path(), {"get", "-d", folder, file.url()}, &out), 0) << out;
        EXPECT_NE(out.find("continuing it"), std::string::npos) << out;
        EXPECT_TRUE(read_whole_file(folder + "/f.bin") == file.source);
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\tdone\t100%\t" + folder + "/f.bin", 0), 0u) << out;
    }
}

TEST(NimbraTrust, FullDiskFailsInWordsAndTheTaskFinishesOnceThereIsRoom)
{
    std::string why = private_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    SlowFile file;
    ASSERT_TRUE(file.start());
    TempDir data, base;
    const std::string folder = base.file("disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Mounted disk;
    ASSERT_TRUE(disk.tmpfs(folder, "64m"));
    const std::string words =
        "no space left on the disk that holds " + folder + ": the download needs ";

    // The disk fills while the download runs: whatever the run left behind,
    // the task finishes once there is room again.
    Nimbra get;
    ASSERT_TRUE(get.start(data.path(), {"get", "-d", folder, file.url()}));
    ASSERT_TRUE(wait_for_data(&get)) << get.output();
    fill_disk(folder);
    EXPECT_EQ(get.finish(), 1) << get.output();
    EXPECT_NE(get.output().find("task 1 failed: " + words), std::string::npos) << get.output();
    std::filesystem::remove(folder + "/filler");
    std::filesystem::remove(folder + "/filler-tail");
    std::string out;
    ASSERT_EQ(run_nimbra(data.path(), {"resume", "1"}, &out), 0) << out;
    EXPECT_TRUE(read_whole_file(folder + "/f.bin") == file.source);

    // Too small from the start, then grown.
    std::filesystem::remove(folder + "/f.bin");
    ASSERT_TRUE(disk.resize("2m"));
    ASSERT_TRUE(serve(file.nginx, "/slow/g.bin", file.source));
    const std::string again = file.nginx.url("/slow/g.bin");
    EXPECT_EQ(run_nimbra(data.path(), {"get", "-d", folder, again}, &out), 1) << out;
    EXPECT_NE(out.find("task 2 failed: " + words), std::string::npos) << out;
    ASSERT_TRUE(disk.resize("64m"));
    ASSERT_EQ(run_nimbra(data.path(), {"get", "-d", folder, again}, &out), 0) << out;
    EXPECT_TRUE(read_whole_file(folder + "/g.bin") == file.source);
}

// A download larger than the room its disk has, counting the reserve the
// engine keeps free on every disk: the words give the room it needs and the
// room free, and `list` shows what it stored (nothing), not what it had
// received before the file could not be made; no config file stays to claim
// that nothing.
TEST(NimbraTrust, DiskWithoutRoomForTheDownloadTellsTheRoomItNeeds)
{
    std::string why = private_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(serve(nginx, "/fifty.bin", std::string(50 << 20, 'f')));
    TempDir data, base;
    const std::string folder = base.file("disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Mounted disk;
    ASSERT_TRUE(disk.tmpfs(folder, "60m"));
    ASSERT_TRUE(write_whole_file(folder + "/filler", std::string(4096, 'f')));
    const std::string words = "no space left on the disk that holds " + folder +
                              ": the download needs 60 MiB there (50 MiB still to store and the "
                              "10 MiB the engine keeps free), and 59.996 MiB is free [112]";
    std::string out;
    EXPECT_EQ(run_nimbra(data.path(), {"get", "-d", folder, nginx.url("/fifty.bin")}, &out), 1);
    EXPECT_NE(out.find("task 1 failed: " + words + "\n"), std::string::npos) << out;
    ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
    EXPECT_EQ(out, "1\tfailed\t0%\t" + folder + "/fifty.bin\t(" + words + ")\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/fifty.bin.zorp.cfg"));
}

// A kill after the final rename and before the task list learnt of it leaves
// the finished file: the next `get` ends the task done. A file of another
// size under the name is someone else's and is left alone.
TEST(NimbraTrust, FileFinishedBeforeAKillEndsDone)
{
    // At six connections of 192 KiB/s it lasts about 14 s: the kill, a
    // second or two after the data start, lands well before the end.
    SlowFile file((16 << 20) + 3);
    ASSERT_TRUE(file.start());
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "the download's file" : "someone else's file");
        TempDir data, downloads;
        Nimbra get;
        ASSERT_TRUE(get.start(data.path(), {"get", "-d", downloads.path(), file.url()}));
        ASSERT_TRUE(wait_for_data(&get)) << get.output();
        // Past the first save of the list, which learns the size then.
        std::string line;
        ASSERT_TRUE(get.line(&line)) << get.output();
        get.kill(SIGKILL);
        // What the finish leaves once its temporary files are gone: the
        // complete data under the final name. (A config file still there
        // would claim every byte; one that claims less proves nothing,
        // so it goes too.)
        const std::string final_file = downloads.file("f.bin");
        ASSERT_TRUE(write_whole_file(final_file, ours ? file.source : "mine"));
        std::filesystem::remove(downloads.file("f.bin.zorp"));
        std::filesystem::remove(downloads.file("f.bin.zorp.cfg"));
        std::string out;
        int status = run_nimbra(data.path(), {"get"}, &out);
        if (ours) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(read_whole_file(final_file) == file.source);
            ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
            EXPECT_EQ(out.rfind("1\tdone\t100%", 0), 0u) << out;
        } else {
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(final_file + " exists and is not this download's: it is left as "
                                            "it is [4222]"),
                      std::string::npos)
                << out;
            EXPECT_EQ(read_whole_file(final_file), "mine");
        }
    }
}

// The path a finished `get` printed of a file in folder: its line alone.
std::string printed_path(const std::string &out, const std::string &folder)
{
    const std::string lines = "\n" + out;
    size_t at = lines.find("\n" + folder + "/");
    return at == std::string::npos ? "" : lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
}

// Two nimbra with data folders of their own fetch one link into one download
// folder at once: both name the file alike, and each must take its name
// without the other's files. Rounds run side by side, so that many of them
// meet in the few milliseconds where the two decide a name, continue a
// partial file or rename it (before these were mended, every run had rounds
// where one wrote into the other's file). Every process ends with the whole file under
// the path it prints, or fails naming the file that stands in its way (one
// it cannot prove its own); never with a folder that stands said to be
// missing. The folder ends holding whole files only: nothing half-written,
// no temporary file of either.
TEST(NimbraTrust, TwoDataFoldersOnOneDownloadFolderEachTakeANameOfTheirOwn)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    const std::string source = random_bytes((2 << 20) + 5, 17);
    ASSERT_TRUE(serve(nginx, "/both.bin", source));
    // Two waves of eight rounds: enough rounds side by side to meet the
    // windows, few enough processes at once that each keeps talking on a
    // busy machine.
    const int waves = 2, rounds = 8;
    struct Round {
        TempDir data[2], downloads;
        Nimbra nimbra[2];
    };
    for (int wave = 0; wave < waves; ++wave) {
        std::vector<Round> all(rounds);
        for (Round &round : all) {
            const std::vector<std::string> get = {"get", "-d", round.downloads.path(),
                                                  nginx.url("/both.bin")};
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(round.nimbra[i].start(round.data[i].path(), get));
        }
        for (int r = 0; r < rounds; ++r) {
            SCOPED_TRACE("wave " + std::to_string(wave) + ", round " + std::to_string(r));
            Round &round = all[r];
            int finished = 0;
            for (Nimbra &nimbra : round.nimbra) {
                int status = nimbra.finish();
                const std::string out = nimbra.output();
                EXPECT_EQ(out.find("does not exist"), std::string::npos) << out;
                if (status == 0) {
                    ++finished;
                    EXPECT_TRUE(read_whole_file(printed_path(out, round.downloads.path())) ==
                                source)
                        << out;
                    continue;
                }
                EXPECT_EQ(status, 1) << out;
                EXPECT_NE(out.find("task 1 failed: " + round.downloads.file("both.bin") +
                                   " exists and is not this download's"),
                          std::string::npos)
                    << out;
            }
            EXPECT_GE(finished, 1);
            for (const auto &entry : std::filesystem::directory_iterator(round.downloads.path())) {
                std::string name = entry.path().filename();
                EXPECT_EQ(name.find(".zorp"), std::string::npos) << name;
                EXPECT_TRUE(read_whole_file(entry.path()) == source) << name;
            }
        }
    }
}

// Every row of `list`: a task id that is not 0, a state, a progress, a path.
std::vector<std::string> listed(const std::string &data, std::string *out)
{
    std::vector<std::string> rows;
    if (run_nimbra(data, {"list"}, out) != 0)
        return {"list failed"};
    size_t at = 0;
    for (size_t end = out->find('\n'); end != std::string::npos; end = out->find('\n', at)) {
        std::string row = out->substr(at, end - at);
        at = end + 1;
        if (!row.empty() && std::isdigit(static_cast<unsigned char>(row[0])))
            rows.push_back(row);
    }
    return rows;
}

void patch(const std::string &path, long offset, uint32_t value)
{
    std::fstream store(path, std::ios::in | std::ios::out | std::ios::binary);
    store.seekp(offset);
    for (int i = 0; i < 4; ++i)
        store.put(static_cast<char>(value >> (8 * i)));
}

void cut_to(const std::string &path, uintmax_t size)
{
    std::filesystem::resize_file(path, size);
}

void replace_by(const std::string &path, const std::string &bytes)
{
    std::filesystem::remove(path);
    write_whole_file(path, bytes);
}

// Something that is no regular file in the store's place.
void fifo_in_place(const std::string &path)
{
    std::filesystem::remove(path);
    mkfifo(path.c_str(), 0600);
}

void link_to_zero_in_place(const std::string &path)
{
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
}

struct StoreDamage {
    const char *name;
    void (*damage)(const std::string &store);
    const char *words; // what the first command after the damage says ("": nothing)
    bool copy_kept;    // the damaged file is kept byte for byte
    size_t tasks_lost;
};

// Five done tasks, then the store damaged as the row says. The next command
// tells once, in words, how many tasks the damage took (exactly those no
// longer listed) and keeps the damaged file as it was; the one after it
// finds the list whole; new tasks go on.
TEST(NimbraTrust, DamagedTaskListIsReportedOnceWithWhatWasLost)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> urls;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(serve(nginx, "/f" + std::to_string(i) + ".bin", random_bytes(1000 + i, i)));
        urls.push_back(nginx.url("/f" + std::to_string(i) + ".bin"));
    }
    const StoreDamage damages[] = {
        {"order count", [](const std::string &p) { patch(p, 76, 0xFFFFFFF0u); },
         "the queue order could not be read and was rebuilt from the tasks", true, 0},
        {"counter at its end", [](const std::string &p) { patch(p, 8, 0xFFFFFFFFu); }, "", false,
         0},
        {"last record cut short",
         [](const std::string &p) { cut_to(p, std::filesystem::file_size(p) - 7); },
         "bytes could not be read and were dropped", true, 1},
        {"ends at its header", [](const std::string &p) { cut_to(p, 262220); },
         "records of tasks are missing", true, 5},
        // Kept whole too (the engine's own test compares it), but not read
        // back here: it is 8 GiB long.
        {"grown sparse to 8 GiB",
         [](const std::string &p) { std::filesystem::resize_file(p, 8ull << 30); },
         "bytes could not be read and were dropped", false, 0},
        {"zeroed",
         [](const std::string &p) {
             replace_by(p, std::string(std::filesystem::file_size(p), '\0'));
         },
         "its header is not a task list's", true, 5},
        {"random bytes",
         [](const std::string &p) {
             replace_by(p, random_bytes(std::filesystem::file_size(p), 7));
         },
         "its header is not a task list's", true, 5},
        {"1 KiB of random bytes",
         [](const std::string &p) { replace_by(p, random_bytes(1024, 9)); },
         "it ends inside its header", true, 5},
        {"wrong version", [](const std::string &p) { patch(p, 0, 0x00020000u); },
         "its header is not a task list's", true, 5},
        {"truncated to 0", [](const std::string &p) { cut_to(p, 0); }, "it ends inside its header",
         true, 5},
        {"truncated inside the header", [](const std::string &p) { cut_to(p, 100); },
         "it ends inside its header", true, 5},
        {"FIFO in its place", fifo_in_place, "is not a regular file; it was moved aside", false, 5},
        {"link to /dev/zero in its place", link_to_zero_in_place,
         "is not a regular file; it was moved aside", false, 5},
        {"missing, its backup there",
         [](const std::string &p) { std::filesystem::rename(p, p + ".bak"); },
         "was missing; no task was lost (the list was taken from its backup)", false, 0},
        {"missing", [](const std::string &p) { std::filesystem::remove(p); }, "was missing", false,
         5},
    };
    for (const StoreDamage &damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir data, downloads;
        std::vector<std::string> args = {"get", "-d", downloads.path()};
        args.insert(args.end(), urls.begin(), urls.end());
        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), args, &out), 0) << out;
        const std::string store = data.path() + k_store;
        // Whether the periodic backup ran depends on how long the downloads
        // took: none, unless the row makes one.
        std::filesystem::remove(store + ".bak");
        damage.damage(store);
        const std::string before = damage.copy_kept ? read_whole_file(store) : "";

        std::vector<std::string> rows = listed(data.path(), &out);
        EXPECT_EQ(rows.size(), 5 - damage.tasks_lost) << out;
        for (const std::string &row : rows)
            EXPECT_NE(row.find("\tdone\t100%\t" + downloads.path() + "/f"), std::string::npos)
                << row;
        if (damage.words[0] != '\0') {
            EXPECT_NE(out.find("the task list in " + data.path() + " was damaged"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find(damage.words), std::string::npos) << out;
            if (damage.tasks_lost != 0)
                EXPECT_NE(out.find("; " + std::to_string(damage.tasks_lost) + " task(s) were lost"),
                          std::string::npos)
                    << out;
            else
                EXPECT_NE(out.find("; no task was lost"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        }
        if (damage.copy_kept) {
            EXPECT_NE(out.find("the damaged file is kept as " + store + ".damaged"),
                      std::string::npos)
                << out;
            EXPECT_TRUE(read_whole_file(store + ".damaged") == before);
        }
        // Once: the next command finds the list whole.
        rows = listed(data.path(), &out);
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_EQ(rows.size(), 5 - damage.tasks_lost) << out;

        // A new task gets an id of its own and is listed.
        ASSERT_TRUE(serve(nginx, "/new.bin", "new"));
        ASSERT_EQ(
            run_nimbra(data.path(), {"get", "-d", downloads.path(), nginx.url("/new.bin")}, &out),
            0)
            << out;
        rows = listed(data.path(), &out);
        ASSERT_EQ(rows.size(), 5 - damage.tasks_lost + 1) << out;
        EXPECT_NE(out.find("\tdone\t100%\t" + downloads.path() + "/new.bin"), std::string::npos)
            << out;
    }
}

TEST(NimbraTrust, FullDataFolderFailsTheCommandInWords)
{
    std::string why = private_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    for (const char *name : {"/one.bin", "/two.bin", "/three.bin"})
        ASSERT_TRUE(serve(nginx, name, name));
    TempDir base, downloads;
    const std::string data = base.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    Mounted disk;
    ASSERT_TRUE(disk.tmpfs(data, "4m"));
    const std::string refused = "nimbra: cannot start on the data folder " + data +
                                ": no space left on the disk that holds " + data + " [28]";
    auto get = [&](const char *name, std::string *out) {
        return run_nimbra(data, {"get", "-d", downloads.path(), nginx.url(name)}, out);
    };
    std::string out;

    // Full from the start: nothing runs, nothing is claimed.
    fill_disk(data);
    EXPECT_EQ(get("/one.bin", &out), 1);
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(downloads.file("one.bin")));
    std::filesystem::remove(data + "/filler");
    std::filesystem::remove(data + "/filler-tail");

    // Full between commands: the room the engine keeps in reserve lets the
    // next command store its task; once that is taken too, it is refused.
    ASSERT_EQ(get("/one.bin", &out), 0) << out;
    fill_disk(data);
    ASSERT_EQ(get("/two.bin", &out), 0) << out;
    std::filesystem::rename(data + "/filler", data + "/filler-first");
    fill_disk(data);
    EXPECT_EQ(get("/three.bin", &out), 1);
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(downloads.file("three.bin")));
    // With room again, the list holds what the commands said they did.
    for (const char *filler : {"/filler", "/filler-first", "/filler-tail"})
        std::filesystem::remove(data + filler);
    ASSERT_EQ(run_nimbra(data, {"list"}, &out), 0) << out;
    EXPECT_NE(out.find("2\tdone\t100%\t" + downloads.file("two.bin")), std::string::npos) << out;
    EXPECT_EQ(out.find("three.bin"), std::string::npos) << out;
}

TEST(NimbraTrust, RawCharactersInLinksAreSentAsABrowserSendsThem)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    TempDir data, downloads;
    struct Link {
        const char *typed;     // as the user gives it
        const char *requested; // the request line's path
        const char *saved;     // the file's name (< and > may not stand in one)
        const char *content;
    };
    const Link links[] = {
        {"/with space/a b.bin", "/with%20space/a%20b.bin", "a b.bin", "1"},
        {"/pre%20encoded.bin", "/pre%20encoded.bin", "pre encoded.bin", "2"},
        {"/odd{1}<2>.bin?q=a b", "/odd%7B1%7D%3C2%3E.bin?q=a%20b", "odd{1}_2_.bin", "3"},
    };
    for (const Link &link : links) {
        SCOPED_TRACE(link.typed);
        std::string on_disk = link.typed;
        on_disk = on_disk.substr(0, on_disk.find('?'));
        if (on_disk == "/pre%20encoded.bin")
            on_disk = "/pre encoded.bin";
        ASSERT_TRUE(serve(nginx, on_disk, link.content));
        std::string out;
        ASSERT_EQ(
            run_nimbra(data.path(), {"get", "-d", downloads.path(), nginx.url(link.typed)}, &out),
            0)
            << out;
        EXPECT_EQ(read_whole_file(downloads.file(link.saved)), link.content) << out;
        EXPECT_NE(nginx.access_log().find(std::string("GET ") + link.requested + " HTTP/1.1"),
                  std::string::npos)
            << nginx.access_log();
    }
    // A folder path longer than the task list keeps is refused in words.
    std::string deep = downloads.path();
    while (deep.size() <= 300)
        deep += "/a-rather-long-folder-name";
    std::string out;
    EXPECT_EQ(run_nimbra(data.path(), {"get", "-d", deep, nginx.url("/deep.bin")}, &out), 1);
    EXPECT_NE(out.find("the download folder's path " + deep + " is " + std::to_string(deep.size()) +
                       " bytes long; the task list keeps at most "
                       "255 [102438]"),
              std::string::npos)
        << out;
}

} // namespace
