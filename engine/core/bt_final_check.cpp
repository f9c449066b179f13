// Whether a file already lying at a sub-file's final name is that sub-file:
// its bytes must pass the torrent's piece hashes. Such a file may be this
// task's own finished download, or someone else's data that merely has the
// name (another client's preallocated file, an older version): only the
// hashes tell them apart, and a file that does not pass is left as it is.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bt_file_manager_internal.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_sha1.h"
#include "torrent_parser.h"

namespace
{

// The final path of file index; false for a file without a name (not
// selected) or a path that does not fit.
bool final_path(BT_FILE_MANAGER *fm, uint32_t index, GQM_TORRENT_FILE_INFO *record, char *path)
{
    if (tp_get_file_info(fm->parser, index, record) != 0)
        return false;
    int n = snprintf(path, OV_MAX_PATH, "%s%s%s", fm->folder, record->sub_path,
                     record->file_name);
    return n > 0 && n < static_cast<int>(OV_MAX_PATH);
}

// Bytes [start, start + length) of the torrent, read from the files at
// their final names; false when a file they come from is not there whole.
bool read_span(BT_FILE_MANAGER *fm, uint64_t start, uint32_t length, uint8_t *out)
{
    uint64_t end = start + length;
    uint32_t count = tp_get_seed_file_num(fm->parser);
    for (uint32_t i = 0; i < count && start < end; ++i) {
        GQM_TORRENT_FILE_INFO record;
        char path[OV_MAX_PATH];
        uint64_t size = 0;
        if (tp_get_sub_file_size(fm->parser, i, &size) != 0 || size == 0)
            continue;
        bool named = final_path(fm, i, &record, path);
        if (record.offset + size <= start)
            continue;
        if (!named)
            return false;
        uint64_t disk_size = 0;
        if (ov_get_file_size_and_modified_time(path, &disk_size, nullptr) != 0 ||
            disk_size != size)
            return false;
        int32_t fd = -1;
        if (ov_open_ex(path, OV_OPEN_READ_ONLY, &fd) != 0)
            return false;
        uint64_t from = start - record.offset;
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(end, record.offset + size) - start);
        uint32_t got = 0, done = 0;
        while (done < want && ov_pread(fd, reinterpret_cast<char *>(out) + done, want - done,
                                       from + done, &got) == 0 && got > 0)
            done += got;
        ov_close_ex(fd);
        if (done != want)
            return false;
        out += want;
        start += want;
    }
    return start == end;
}

// One piece: 1 passed, 0 failed, -1 cannot be read whole.
int check_piece(BT_FILE_MANAGER *fm, const char *hashes, uint32_t hash_length, uint64_t p,
                uint32_t piece, uint8_t *buffer)
{
    uint64_t start = p * piece;
    uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(piece, tp_get_file_total_size(fm->parser) - start));
    if ((p + 1) * 20 > hash_length)
        return 0;
    if (!read_span(fm, start, length, buffer))
        return -1;
    SHA1_CTX ctx;
    uint8_t digest[20];
    sha1_initialize(&ctx);
    sha1_update(&ctx, buffer, length);
    sha1_finish(&ctx, digest);
    return memcmp(digest, hashes + p * 20, 20) == 0 ? 1 : 0;
}

} // namespace

// The pieces that lie in the file alone decide, and must all pass. A file
// too small to hold a piece of its own is judged by the pieces it shares
// with neighbours whose final files are there whole. A neighbour's bad
// bytes in a shared piece do not sink a file that has pieces of its own.
bool bfm_final_file_passes(BT_FILE_MANAGER *fm, uint64_t offset, uint64_t size)
{
    uint32_t piece = tp_get_piece_size(fm->parser);
    const char *hashes = nullptr;
    uint32_t hash_length = 0;
    tp_get_piece_hash(fm->parser, &hashes, &hash_length);
    if (piece == 0 || hashes == nullptr || size == 0)
        return false;
    void *memory = nullptr;
    if (ov_malloc(piece, &memory) != 0)
        return false;
    auto *buffer = static_cast<uint8_t *>(memory);
    uint64_t end = offset + size;
    uint64_t first_own = (offset + piece - 1) / piece;
    uint32_t own = 0, shared = 0;
    bool passed = true;
    for (uint64_t p = first_own; passed && (p + 1) * piece <= end; ++p, ++own)
        passed = check_piece(fm, hashes, hash_length, p, piece, buffer) == 1;
    // The last piece of the torrent is shorter: it is the file's own when
    // the file ends the torrent.
    uint64_t last = (end - 1) / piece;
    if (passed && end == tp_get_file_total_size(fm->parser) && last * piece >= offset &&
        (last + 1) * piece > end) {
        passed = check_piece(fm, hashes, hash_length, last, piece, buffer) == 1;
        ++own;
    }
    for (uint64_t p = offset / piece; passed && own == 0 && p * piece < end; ++p) {
        int result = check_piece(fm, hashes, hash_length, p, piece, buffer);
        passed = result != 0;
        shared += result == 1 ? 1 : 0;
    }
    ov_free(buffer);
    return passed && own + shared > 0;
}
