// Reads the input as a torrent file through both parser instances, with the
// switch mode taken from its first byte, and checks what a writer relies on:
// every file has a name, names and folders never step outside the title
// folder, and offsets and sizes add up.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_scratch.h"
#include "ov_os.h"
#include "torrent_parser.h"

// Aborts in every build, unlike assert, which NDEBUG removes. The do/while makes it a single
// statement, so it can stand as the body of an unbraced loop or if.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

// Accepts one path step: "a..b" passes, while "..", "a/b" and "a\b" do not. The backslash counts
// as a separator on every platform.
static bool is_safe_component(const std::string &part)
{
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\\') == std::string::npos;
}

// "title/dir/.../" for files of a multi-file torrent, "" for a single file.
static void check_sub_path(const std::string &path)
{
    if (path.empty())
        return;
    // The closing slash matters to the loop below, which checks only what stands before a slash;
    // without it a last part would go unchecked. "title/dir/" yields "title" and "dir", while
    // "/x/" or "a//b/" yields an empty part and aborts.
    CHECK(path.back() == '/');
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         start = slash + 1, slash = path.find('/', start))
        CHECK(is_safe_component(path.substr(start, slash - start)));
}

static void check_seed_info(const GQM_TORRENT_SEED_INFO *info)
{
    // The bound comes first, and being strict it leaves room for the terminator that strlen then
    // looks for.
    CHECK(info->title_length < sizeof info->title);
    CHECK(std::strlen(info->title) == info->title_length);
    CHECK(info->file_count > 0);
    // Running sum of the sizes so far, which each file's offset must equal. Files of 10, 0 and 5
    // bytes need offsets 0, 10 and 10, and a total of 15.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < info->file_count; ++i) {
        const GQM_TORRENT_FILE_INFO &f = info->files[i];
        CHECK(f.file_index == i && f.offset == offset);
        CHECK(f.file_name != nullptr && f.sub_path != nullptr);
        CHECK(std::strlen(f.file_name) == f.file_name_length);
        CHECK(std::strlen(f.sub_path) == f.sub_path_length);
        CHECK(is_safe_component(f.file_name));
        check_sub_path(f.sub_path);
        offset += f.file_size;
    }
    CHECK(offset == info->total_size);
}

static void read_as_task(const char *path, uint32_t mode)
{
    uint32_t encoding = 0, count = 0;
    char name[TP_TITLE_SIZE];
    // Goes in as the room in name and is then passed on as the length of the title found.
    uint32_t name_length = sizeof name;
    if (tp_pre_parser_seed(path, mode, &encoding, &count, name, &name_length) != 0)
        return;
    TORRENT_PARSER *p = nullptr;
    if (tp_create(&p, mode, nullptr) != 0)
        return;
    // The title and encoding found by the first pass are handed over before the full parse starts.
    tp_set_exist_seed_title_name(p, name, name_length);
    tp_force_set_seed_encoding(p, encoding);
    if (tp_task_parse_seed(p, path) == 0) {
        const char *hashes = nullptr;
        uint32_t length = 0;
        tp_get_piece_hash(p, &hashes, &length);
        // A piece hash is a 20-byte SHA-1, so 3 pieces need exactly 60 bytes.
        CHECK(length == tp_get_piece_num(p) * 20u);
        for (uint32_t i = 0; i < tp_get_seed_file_num(p); ++i) {
            GQM_TORRENT_FILE_INFO f;
            CHECK(tp_get_file_info(p, i, &f) == 0);
        }
    }
    // Reached after a refused parse too, so the parser is released either way.
    tp_destroy(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Set up once per process, stopping at the first module that fails; the result is kept and
    // tested on every run.
    static bool started =
        gq_os_init(nullptr) == 0 && init_bc_slabs() == 0 && init_tp_module() == 0 && em_init_tp_module() == 0;
    CHECK(started);
    if (size < 1 || size > 65536)
        return 0;
    uint32_t mode = data[0] % 7; // 6 tries a mode that is refused
    const std::string path = fuzz_write_file("seed.torrent", data + 1, size - 1);

    GQM_TORRENT_SEED_INFO *info = nullptr;
    // On success the info belongs to this function until it is released; on failure the pointer
    // must still be null, so that a caller has nothing to free.
    if (em_tp_get_seed_info(path.c_str(), mode, &info) == 0) {
        check_seed_info(info);
        em_tp_release_seed_info(info);
    } else {
        CHECK(info == nullptr);
    }
    // Runs even if the first reader refused the file, since the two need not agree.
    read_as_task(path.c_str(), mode);
    return 0;
}
