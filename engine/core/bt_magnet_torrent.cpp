// The torrent file of a magnet task, made only from metadata whose SHA-1 is
// the info hash. Nothing in the user's folder is opened for writing but a
// fresh temporary file of our own (mkstemp), and a file that stands under
// the torrent's name is never overwritten nor removed: link() refuses to
// replace it, and a file of another torrent sends us to the next name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bt_magnet.h"
#include "ov_errors.h"
#include "torrent_parser.h"

namespace
{

// The encoding switch mode a fetched torrent is read with.
constexpr uint32_t k_switch_mode = 5;

void name_for(const uint8_t *info_hash, uint32_t k, char *name, uint32_t capacity)
{
    char hex[41];
    bt_info_hash_hex(info_hash, hex);
    if (k == 0)
        std::snprintf(name, capacity, "%s.torrent", hex);
    else
        std::snprintf(name, capacity, "%s.%u.torrent", hex, k);
}

// 1 when the file reads as a torrent of this info hash.
bool holds_torrent(const char *path, const uint8_t *info_hash)
{
    GQM_TORRENT_SEED_INFO *info = nullptr;
    if (tp_get_seed_info(path, k_switch_mode, &info) != 0 || info == nullptr)
        return false;
    bool same = std::memcmp(info->info_hash, info_hash, 20) == 0;
    tp_release_seed_info(info);
    return same;
}

// "d8:announce…4:info<metadata>e": the announce text lists every tracker,
// each followed by ";" (the torrent parser splits it again).
std::string torrent_bytes(LIST *trackers, const char *metadata, uint32_t size)
{
    std::string announce;
    for (LIST_ITERATOR it = list_begin(trackers); it != list_end(trackers); it = list_next(it)) {
        announce += reinterpret_cast<const char *>(it->data);
        announce += ';';
    }
    std::string out = "d";
    if (!announce.empty())
        out += "8:announce" + std::to_string(announce.size()) + ":" + announce;
    out += "4:info";
    out.append(metadata, size);
    out += "e";
    return out;
}

int write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : OV_ERR_DISK_FULL;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

int bmt_find_torrent(const char *folder, const uint8_t *info_hash, char *name, uint32_t capacity)
{
    for (uint32_t k = 0; k < BT_MAGNET_NAME_TRIES; ++k) {
        char candidate[64];
        name_for(info_hash, k, candidate, sizeof candidate);
        std::string path = std::string(folder) + candidate;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        if (holds_torrent(path.c_str(), info_hash)) {
            std::snprintf(name, capacity, "%s", candidate);
            return 1;
        }
    }
    return 0;
}

int bmt_write_torrent(const char *folder, const uint8_t *info_hash, LIST *trackers,
                      const char *metadata, uint32_t size, char *name, uint32_t capacity)
{
    char hex[41];
    bt_info_hash_hex(info_hash, hex);
    std::string temp = std::string(folder) + "." + hex + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return errno;
    int ret = write_all(fd, torrent_bytes(trackers, metadata, size));
    ::close(fd);
    for (uint32_t k = 0; ret == 0 && k < BT_MAGNET_NAME_TRIES; ++k) {
        char candidate[64];
        name_for(info_hash, k, candidate, sizeof candidate);
        std::string path = std::string(folder) + candidate;
        // link() never replaces: a file standing there keeps its bytes.
        bool placed = ::link(temp.c_str(), path.c_str()) == 0;
        if (!placed && errno != EEXIST) {
            ret = errno;
            break;
        }
        if (placed || holds_torrent(path.c_str(), info_hash)) {
            std::snprintf(name, capacity, "%s", candidate);
            ::unlink(temp.c_str());
            return 0;
        }
    }
    ::unlink(temp.c_str());
    return ret != 0 ? ret : EEXIST; // every name holds another torrent
}
