// Temporary download files: the ".zorp" data file's name and the claim of
// it, the ".zorp.cfg" config file that lets a stopped task continue, and the
// final rename.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_info.h"
#include "ov_cursor.h"
#include "ov_disk.h"
#include "ov_file_name.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_string.h"
#include "zorp_cfg.h"

namespace
{

const uint32_t SUFFIX_LENGTH = sizeof(FILE_INFO_TMP_SUFFIX) - 1;
const uint32_t MAX_CFG_BYTES = 64u * 1048576u; // far above any real config file
const uint32_t MAX_NUMBERED_PATH = 1015;
const uint32_t NAME_CUT = 500;

int write_file_synced(const char *path, const uint8_t *data, uint32_t length)
{
    ov_delete_file(path);
    int32_t fd = -1;
    // The config holds URLs and cookies: owner-only.
    int ret = ov_open_ex(path, OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY | OV_OPEN_PRIVATE, &fd);
    if (ret != 0)
        return ret;
    ret = ov_write_fully(fd, reinterpret_cast<const char *>(data), length);
    if (ret == 0)
        ret = ov_sync_file(fd);
    int closed = ov_close_ex(fd);
    return ret != 0 ? ret : closed;
}

// Writes bytes (null: none could be made) to path through a synced temporary
// file and a rename; after a failure neither file is left. 1 when written.
int replace_cfg(const char *path, const uint8_t *bytes, uint32_t length)
{
    char tmp[OV_MAX_PATH];
    // path is at most FILE_INFO_MAX_PATH bytes: the suffix fits.
    memcpy(tmp, path, ov_strlen(path));
    memcpy(tmp + ov_strlen(path), FILE_INFO_CFG_REPLACEMENT_SUFFIX,
           sizeof(FILE_INFO_CFG_REPLACEMENT_SUFFIX));
    int ret = bytes != nullptr ? write_file_synced(tmp, bytes, length) : OV_ERR_NO_MEMORY;
    if (ret == 0)
        ret = ov_replace_file(tmp, path);
    if (ret != 0) {
        ov_delete_file(tmp);
        ov_delete_file(path);
        return 0;
    }
    return 1;
}

// Numbers the config file's writes and deletes in the order the engine thread
// begins them.
uint32_t take_number(FILE_INFO *info)
{
    return ++info->cfg_issued;
}

// Locks the config file for the write or delete numbered number and records
// it as the newest; false (not locked) when a newer one was done before it.
bool lock_turn(FILE_INFO *info, uint32_t number)
{
    ov_task_lock(&info->cfg_lock);
    if (static_cast<int32_t>(number - info->cfg_done) <= 0) {
        ov_task_unlock(&info->cfg_lock);
        return false;
    }
    info->cfg_done = number;
    return true;
}

int read_file(const char *path, uint8_t **out, uint32_t *length)
{
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    void *memory = nullptr;
    ret = ov_filesize(fd, &size);
    if (ret == 0 && size > MAX_CFG_BYTES)
        ret = FILE_INFO_ERR_CONTINUE;
    if (ret == 0)
        ret = ov_malloc(size ? static_cast<uint32_t>(size) : 1, &memory);
    uint32_t done = 0;
    while (ret == 0 && done < size) {
        uint32_t n = 0;
        ret =
            ov_read(fd, static_cast<char *>(memory) + done, static_cast<uint32_t>(size) - done, &n);
        if (ret == 0 && n == 0)
            break;
        done += n;
    }
    ov_close_ex(fd);
    if (ret != 0) {
        ov_free(memory);
        return ret;
    }
    *out = static_cast<uint8_t *>(memory);
    *length = done;
    return 0;
}

// A file put in order through the spare slot may be longer than the data.
int cut_to_size(const char *path, uint64_t size)
{
    uint64_t length = 0;
    if (ov_get_file_size_and_modified_time(path, &length, nullptr) != 0)
        return FILE_INFO_ERR_FILE_NOT_CREATED;
    if (length > size && ov_truncate(path, size) != 0)
        return FILE_INFO_ERR_FILE_NOT_CREATED;
    return 0;
}

void order_step(TMP_FILE *, void *user_data, int32_t result, int32_t finished)
{
    FILE_INFO *info = static_cast<FILE_INFO *>(user_data);
    if (result == 0)
        file_info_save_to_cfg_file(info);
    if (!finished)
        return;
    info->order_finished = result == 0;
    info->order_callback(info->owner, info, result);
}

bool has_suffix(const char *name)
{
    uint32_t length = ov_strlen(name);
    return length >= SUFFIX_LENGTH &&
           strcmp(name + length - SUFFIX_LENGTH, FILE_INFO_TMP_SUFFIX) == 0;
}

uint32_t bitmap_flag(const FILE_INFO *info)
{
    return info->hub_hashes_valid || !info->bcid_enabled || info->bitmap_loaded;
}

uint32_t cfg_version(const FILE_INFO *info)
{
    return info->block_storage_mode ? ZORP_CFG_VERSION_SLOTS : ZORP_CFG_VERSION;
}

uint32_t cfg_length(const FILE_INFO *info, const RANGE_LIST *claimed)
{
    uint32_t length = 4 + 4 + 8 + 1 + 4 + ov_strlen(info->file_name) + 4 +
                      ov_strlen(info->origin_url) + 4 + ov_strlen(info->referrer) + 4 + 4 + 4 +
                      (info->cid_valid ? 20 : 0) + 4 + 8 * range_list_size(claimed) + 4;
    if (bitmap_flag(info))
        length += 4 + (info->block_count + 7) / 8;
    if (cfg_version(info) == ZORP_CFG_VERSION_SLOTS)
        length += 4 + fm_cfg_block_index_length(info->tmp_file);
    if (info->validator_kind != FILE_INFO_VALIDATOR_NONE)
        length += 4 + 4 + 4 + info->validator_length;
    return length;
}

void put_text(char **at, int32_t *left, const char *text)
{
    uint32_t length = ov_strlen(text);
    ov_set_int32_to_lt(at, left, static_cast<int32_t>(length));
    if (length)
        ov_set_bytes(at, left, text, static_cast<int32_t>(length));
}

// Takes back whatever a failed load put into the record.
void forget_loaded(FILE_INFO *info)
{
    range_list_clear(&info->written);
    range_list_clear(&info->checked);
    range_list_clear(&info->receiver.received);
    if (info->checked_bitmap != nullptr)
        memset(info->checked_bitmap, 0, (info->block_count + 7) / 8);
    info->bitmap_loaded = 0;
    info->bitmap_applied = 0;
    info->cid_valid = 0;
    info->validator_kind = FILE_INFO_VALIDATOR_NONE;
    info->block_storage_mode = 0;
    info->order_finished = 0;
    if (info->tmp_file != nullptr) {
        // Its open is still in flight: closing only frees it.
        fm_close(
            info->tmp_file, [](TMP_FILE *, void *, int32_t) {}, nullptr);
        info->tmp_file = nullptr;
    }
}

void copy_field(char *dst, const char *src, uint32_t length)
{
    if (length == 0)
        return; // an empty stored field leaves the record's text as it is
    memcpy(dst, src, length);
    dst[length] = '\0';
}

bool name_is_plain(const char *name, uint32_t length)
{
    if (memchr(name, '/', length) || memchr(name, '\\', length) || memchr(name, '\0', length))
        return false;
    return !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

// Block slots of a continued task: the index from the config file, then what
// the slots tell about the written ranges and the order.
int apply_slots(FILE_INFO *info, const ZORP_CFG *cfg)
{
    int ret = fm_load_cfg_block_index_array(info->tmp_file, cfg->rest, cfg->rest_length);
    if (ret != 0)
        return ret;
    if (info->block_storage_mode == 3)
        file_info_adjust_writed_range_list(info);
    return 0;
}

// A continued task in a block mode whose data are all in slots may already
// be in order (then nothing is written or reordered any more).
void note_order(FILE_INFO *info)
{
    if (info->block_storage_mode != 0 && info->file_size != 0 &&
        file_info_get_writed_data_size(info) >= info->file_size &&
        fm_all_slots_in_use(info->tmp_file))
        info->order_finished = static_cast<uint32_t>(fm_is_block_order_finished(info->tmp_file));
}

int apply_cfg(FILE_INFO *info, const ZORP_CFG *cfg)
{
    if (cfg->name_length && !name_is_plain(cfg->name, cfg->name_length))
        return FILE_INFO_ERR_CONTINUE;
    // Slots need the size and a file to live in.
    if (cfg->mode != 0 && (cfg->file_size == 0 || info->no_disk))
        return FILE_INFO_ERR_CONTINUE;
    info->block_storage_mode = cfg->mode;
    if (cfg->file_size != 0) {
        int ret = file_info_set_filesize(info, cfg->file_size);
        if (ret == 0 && cfg->block_size != info->block_size)
            ret = file_info_set_geometry(info, cfg->block_size);
        if (ret != 0)
            return ret;
    }
    info->suffix_flag = cfg->suffix_flag;
    copy_field(info->file_name, cfg->name, cfg->name_length);
    copy_field(info->origin_url, cfg->url, cfg->url_length);
    copy_field(info->referrer, cfg->referrer, cfg->referrer_length);
    if (cfg->cid_flag == 1)
        file_info_set_cid(info, cfg->cid);
    file_info_set_validator(info, cfg->validator_kind, cfg->validator, cfg->validator_length);
    uint64_t file_units = compute_unit_num(info->file_size);
    for (uint32_t i = 0; i < cfg->range_count; ++i) {
        RANGE r = {};
        uint32_t index = 0;
        uint32_t count = 0;
        zorp_cfg_range(cfg, i, &index, &count);
        if (zorp_cfg_convert_range(index, count, cfg->unit, file_units, &r.index, &r.num)) {
            int ret = range_list_add_range(&info->written, &r, nullptr, nullptr);
            if (ret != 0)
                return ret;
        }
    }
    info->bitmap_loaded = cfg->bitmap_flag == 1;
    int ret = file_info_try_create_file(info);
    if (ret == 0 && info->block_storage_mode != 0)
        ret = apply_slots(info, cfg);
    if (ret == 0)
        ret = range_list_cp_range_list(&info->written, &info->receiver.received);
    if (ret == 0)
        note_order(info);
    if (ret != 0 || !info->bitmap_loaded || info->file_size == 0)
        return ret;
    for (uint32_t block = 0; block < info->block_count && block / 8 < cfg->bitmap_length; ++block) {
        RANGE r;
        to_range(info, block, &r);
        if (((cfg->bitmap[block / 8] >> (block % 8)) & 1) &&
            range_list_is_include(&info->written, &r)) {
            info->checked_bitmap[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
            range_list_add_range(&info->checked, &r, nullptr, nullptr);
            info->bitmap_applied = 1;
        }
    }
    return 0;
}

int path_with(const FILE_INFO *info, const char *suffix, char *path)
{
    int n = snprintf(path, OV_MAX_PATH, "%s%s%s", info->folder, info->file_name, suffix);
    return n > 0 && static_cast<uint32_t>(n) <= FILE_INFO_MAX_PATH ? 0 : FILE_INFO_ERR_TOO_LONG;
}

const char *extension_of(const char *name)
{
    return strrchr(name, '.');
}

// stem (cut at 500 bytes when 504 or longer) into out.
void copy_cut(char *out, const char *name, uint32_t length)
{
    if (length >= ZORP_CFG_MAX_NAME)
        length = NAME_CUT;
    memcpy(out, name, length);
    out[length] = '\0';
}

// Locks the file open as fd for this download and makes sure that path
// still names it: a download that removes a leftover holds its lock while it
// does, so a file locked here and still named is held, not being removed.
// 0; EBUSY when another download holds it; ENOENT when path no longer names it.
int lock_named(int fd, const char *path)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return ENOENT;
    return 0;
}

int open_path(const char *path, int flags)
{
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int hold(FILE_INFO *info, int fd, const char *path)
{
    int ret = lock_named(fd, path);
    if (ret != 0) {
        close(fd);
        return ret;
    }
    file_info_release_claim(info);
    info->claim_fd = fd;
    info->claimed = 1;
    return 0;
}

// Takes name when it is free: no file of the final name stands, and the
// record claims its data file (a record that writes nothing to disk, or has
// no folder to write to, only looks). A claim the system refuses for another
// reason (the folder gone or read-only) leaves the name to the data file's
// creation, which tells why.
bool take(FILE_INFO *info, const char *name)
{
    char path[OV_MAX_PATH];
    snprintf(path, sizeof(path), "%s%s", info->folder, name);
    if (ov_file_exist(path))
        return false;
    snprintf(path, sizeof(path), "%s%s%s", info->folder, name, FILE_INFO_TMP_SUFFIX);
    if (info->no_disk || info->folder[0] == '\0')
        return !ov_file_exist(path);
    return file_info_claim_new(info, path) != EEXIST;
}

// Whether a name, with the temporary suffix, fits the record.
int check_length(const char *name)
{
    return ov_strlen(name) + SUFFIX_LENGTH > FILE_INFO_MAX_FINAL_NAME - 8 ? FILE_INFO_ERR_TOO_LONG
                                                                          : 0;
}

// Takes the name, or the first free one numbered away from it: "_1", "_2"
// ... before its last dot.
int claim_name(FILE_INFO *info, char *name)
{
    int ret = check_length(name);
    if (ret != 0 || take(info, name))
        return ret;
    const char *folder = info->folder;
    const char *dot = extension_of(name);
    uint32_t stem = dot ? static_cast<uint32_t>(dot - name) : ov_strlen(name);
    char ext[FILE_INFO_NAME_SIZE];
    snprintf(ext, sizeof(ext), "%s", dot ? dot : "");
    char candidate[OV_MAX_PATH];
    for (uint32_t n = 1; n != 0; ++n) {
        char inserted[16];
        int added = snprintf(inserted, sizeof(inserted), "_%u", n);
        if (ov_strlen(folder) + stem + static_cast<uint32_t>(added) > MAX_NUMBERED_PATH)
            return FILE_INFO_ERR_NO_NAME_DECIDED;
        snprintf(candidate, sizeof(candidate), "%.*s%s%s", static_cast<int>(stem), name, inserted,
                 ext);
        if (ov_strlen(candidate) >= FILE_INFO_NAME_SIZE)
            return FILE_INFO_ERR_NO_NAME_DECIDED;
        ret = check_length(candidate);
        if (ret != 0)
            return ret;
        if (take(info, candidate)) {
            strcpy(name, candidate);
            return 0;
        }
    }
    return FILE_INFO_ERR_NO_NAME_DECIDED;
}

} // namespace

int is_excellent_filename(const char *name)
{
    static const char *const known[] = {
        ".jpg", ".png",  ".gif",  ".bmp", ".tiff", ".raw",    ".chm", ".doc",  ".docx", ".pdf",
        ".txt", ".xls",  ".xlsx", ".ppt", ".pptx", ".aac",    ".ape", ".amr",  ".mp3",  ".ogg",
        ".wav", ".wma",  ".avi",  ".asf", ".mpeg", ".mpga",   ".mpg", ".mp4",  ".m3u",  ".mov",
        ".wmv", ".rmvb", ".rm",   ".3gp", ".dat",  ".flv",    ".mkv", ".qzmv", ".swf",  ".exe",
        ".msi", ".jar",  ".ipa",  ".apk", ".img",  ".dmg",    ".rar", ".zip",  ".iso",  ".bz2",
        ".tar", ".ra",   ".gz",   ".7z",  ".bin",  ".torrent"};
    const char *dot = name ? extension_of(name) : nullptr;
    if (dot == nullptr)
        return 0;
    for (const char *ext : known)
        if (ov_stricmp(dot, ext) == 0)
            return 1;
    return 0;
}

int file_info_decide_filename(FILE_INFO *info, const char *suggested, const char *suffix)
{
    char name[OV_MAX_PATH] = "";
    bool excellent_suggestion = suggested && *suggested && is_excellent_filename(suggested);
    const char *user = info->user_file_name;
    if (user[0] != '\0') {
        uint32_t length = ov_strlen(user);
        if (is_excellent_filename(user)) {
            copy_cut(name, user, length);
        } else if (excellent_suggestion) {
            const char *dot = extension_of(user);
            copy_cut(name, user, dot ? static_cast<uint32_t>(dot - user) : length);
            snprintf(name + ov_strlen(name), sizeof(name) - ov_strlen(name), "%s",
                     extension_of(suggested));
        } else {
            copy_cut(name, user, length);
        }
    } else if (excellent_suggestion) {
        copy_cut(name, suggested, ov_strlen(suggested));
    } else {
        char from_url[OV_FILE_NAME_SIZE] = "";
        if (info->origin_url[0] == '\0' ||
            ov_get_file_name_from_url(info->origin_url, ov_strlen(info->origin_url), from_url) !=
                0 ||
            from_url[0] == '\0')
            return FILE_INFO_ERR_NO_NAME_DECIDED;
        copy_cut(name, from_url, static_cast<uint32_t>(strnlen(from_url, sizeof(from_url))));
    }
    if (!is_excellent_filename(name) && suffix && *suffix) {
        char *dot = strrchr(name, '.');
        if (dot != nullptr)
            *dot = '\0';
        snprintf(name + ov_strlen(name), sizeof(name) - ov_strlen(name), ".%.16s", suffix);
    }
    // Names from servers and users never reach outside the task folder.
    const char *filtered = ov_filter_valid_file_name(name);
    if (filtered == nullptr || strcmp(filtered, ".") == 0 || strcmp(filtered, "..") == 0)
        return FILE_INFO_ERR_NO_NAME_DECIDED;
    snprintf(name, sizeof(name), "%s", filtered);
    int ret = claim_name(info, name);
    if (ret != 0)
        return ret;
    strcat(name, FILE_INFO_TMP_SUFFIX);
    file_info_set_final_file_name(info, name); // its length is checked
    return file_info_set_zorp_flag(info);
}

// The claim only reads: a lock needs no more, and a partial file on a disk
// turned read-only is still continued (its writes then say why they fail).
int file_info_claim_new(FILE_INFO *info, const char *path)
{
    int fd = open_path(path, O_RDONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return errno;
    // Made here, but a download removing leftovers may have found it before
    // the lock: it is then that download's to remove, and the name is
    // taken for now.
    return hold(info, fd, path) == 0 ? 0 : EEXIST;
}

int file_info_claim_old(FILE_INFO *info, const char *path)
{
    int fd = open_path(path, O_RDONLY);
    if (fd < 0)
        return errno;
    return hold(info, fd, path);
}

void file_info_release_claim(FILE_INFO *info)
{
    if (!info->claimed)
        return;
    close(info->claim_fd);
    info->claimed = 0;
    info->claim_fd = -1;
}

int file_info_delete_unheld(const char *path)
{
    int fd = open_path(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    int ret = lock_named(fd, path);
    if (ret == 0)
        ret = ov_delete_file(path);
    else if (ret == ENOENT)
        ret = 0; // gone already, or another file stands there now: not this one
    close(fd);
    return ret;
}

int file_info_set_zorp_flag(FILE_INFO *info)
{
    info->suffix_flag = 1;
    return 0;
}

int file_info_cfg_path(const FILE_INFO *info, char *path)
{
    return path_with(info, FILE_INFO_CFG_SUFFIX, path);
}

int file_info_tmp_path(const FILE_INFO *info, char *path)
{
    return path_with(info, "", path);
}

int file_info_build_cfg(FILE_INFO *info, uint8_t **out, uint32_t *length)
{
    return file_info_build_cfg_claiming(info, &info->written, out, length);
}

int file_info_build_cfg_claiming(FILE_INFO *info, const RANGE_LIST *claimed, uint8_t **out,
                                 uint32_t *length)
{
    uint32_t total = cfg_length(info, claimed);
    void *memory = nullptr;
    int ret = ov_malloc(total, &memory);
    if (ret != 0)
        return ret;
    char *at = static_cast<char *>(memory);
    int32_t left = static_cast<int32_t>(total);
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(cfg_version(info)));
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(get_data_unit_size()));
    ov_set_int64_to_lt(&at, &left, static_cast<int64_t>(info->file_size));
    ov_set_int8(&at, &left, info->suffix_flag ? 1 : 0);
    put_text(&at, &left, info->file_name);
    put_text(&at, &left, info->origin_url);
    put_text(&at, &left, info->referrer);
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(info->block_size));
    ov_set_int32_to_lt(&at, &left, ZORP_CFG_HASH_LENGTH);
    ov_set_int32_to_lt(&at, &left, info->cid_valid ? 1 : 0);
    if (info->cid_valid)
        ov_set_bytes(&at, &left, reinterpret_cast<const char *>(info->cid), 20);
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(range_list_size(claimed)));
    for (RANGE_LIST_NODE *node = claimed->head; node != nullptr; node = node->next) {
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(node->range.index));
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(node->range.num));
    }
    uint32_t flag = bitmap_flag(info);
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(flag));
    if (flag) {
        uint32_t bytes = (info->block_count + 7) / 8;
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(bytes));
        if (bytes)
            ov_set_bytes(&at, &left, reinterpret_cast<const char *>(info->checked_bitmap),
                         static_cast<int32_t>(bytes));
    }
    if (cfg_version(info) == ZORP_CFG_VERSION_SLOTS) {
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(info->block_storage_mode));
        ret = fm_flush_cfg_block_index_array(info->tmp_file, &at, &left);
        if (ret != 0) {
            ov_free(memory);
            return ret;
        }
    }
    if (info->validator_kind != FILE_INFO_VALIDATOR_NONE) {
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(ZORP_CFG_VALIDATOR_TAG));
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(info->validator_kind));
        ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(info->validator_length));
        ov_set_bytes(&at, &left, info->validator, static_cast<int32_t>(info->validator_length));
    }
    *out = static_cast<uint8_t *>(memory);
    *length = total;
    return 0;
}

int file_info_save_to_cfg_file(FILE_INFO *info)
{
    char path[OV_MAX_PATH];
    if (file_info_cfg_path(info, path) != 0)
        return 0;
    // The config file must never claim data that is not stored: data writes
    // are not forced to storage one by one, so the claimed ones are now. When
    // that fails the older config file stays; it claims only stored data.
    if (fm_sync_file(info->tmp_file) != 0)
        return 0;
    return file_info_save_cfg_claiming(info, &info->written);
}

int file_info_save_cfg_claiming(FILE_INFO *info, const RANGE_LIST *claimed)
{
    char path[OV_MAX_PATH];
    if (file_info_cfg_path(info, path) != 0)
        return 0;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    int built = file_info_build_cfg_claiming(info, claimed, &bytes, &length) == 0;
    int saved = 0;
    // The engine thread's number is the newest: its turn always comes.
    if (lock_turn(info, take_number(info))) {
        saved = replace_cfg(path, built ? bytes : nullptr, length);
        ov_task_unlock(&info->cfg_lock);
    }
    ov_free(bytes);
    return saved;
}

struct FILE_INFO_CFG_JOB {
    FILE_INFO *info;
    uint32_t number;
    uint32_t length;
    uint8_t *bytes;
    char path[OV_MAX_PATH];
};

int file_info_cfg_job_make(FILE_INFO *info, const RANGE_LIST *claimed, FILE_INFO_CFG_JOB **out)
{
    void *memory = nullptr;
    if (ov_malloc(sizeof(FILE_INFO_CFG_JOB), &memory) != 0 || memory == nullptr)
        return OV_ERR_NO_MEMORY;
    FILE_INFO_CFG_JOB *job = static_cast<FILE_INFO_CFG_JOB *>(memory);
    job->info = info;
    job->bytes = nullptr;
    int ret = file_info_cfg_path(info, job->path);
    if (ret == 0)
        ret = file_info_build_cfg_claiming(info, claimed, &job->bytes, &job->length);
    if (ret != 0) {
        file_info_cfg_job_free(job);
        return ret;
    }
    job->number = take_number(info);
    *out = job;
    return 0;
}

void file_info_cfg_job_install(void *arg, int32_t sync_result)
{
    FILE_INFO_CFG_JOB *job = static_cast<FILE_INFO_CFG_JOB *>(arg);
    // Data the sync did not store are never claimed: the config file stays
    // as it was, claiming older data only.
    if (sync_result != 0 || !lock_turn(job->info, job->number))
        return;
    replace_cfg(job->path, job->bytes, job->length);
    ov_task_unlock(&job->info->cfg_lock);
}

void file_info_cfg_job_free(FILE_INFO_CFG_JOB *job)
{
    ov_free(job->bytes);
    ov_free(job);
}

void file_info_cfg_drop_pending(FILE_INFO *info)
{
    if (lock_turn(info, take_number(info)))
        ov_task_unlock(&info->cfg_lock);
}

int file_info_load_from_cfg_file(FILE_INFO *info, const char *cfg_path)
{
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    ZORP_CFG cfg;
    int ret = read_file(cfg_path, &bytes, &length);
    if (ret == 0)
        ret = zorp_cfg_parse(bytes, length, 1, &cfg);
    if (ret == 0)
        ret = apply_cfg(info, &cfg);
    ov_free(bytes);
    if (ret != 0) {
        forget_loaded(info);
        ov_delete_file(cfg_path);
        return 0;
    }
    return 1;
}

uint64_t file_info_get_downsize_from_cfg_file(const char *cfg_path, uint64_t *file_size)
{
    if (file_size != nullptr)
        *file_size = 0;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    if (read_file(cfg_path, &bytes, &length) != 0)
        return 0;
    ZORP_CFG cfg;
    uint64_t size = 0;
    if (zorp_cfg_parse(bytes, length, 0, &cfg) == 0) {
        size = zorp_cfg_downloaded_size(&cfg);
        if (file_size != nullptr)
            *file_size = cfg.file_size;
    }
    ov_free(bytes);
    return size;
}

int file_info_cfg_proves_file(const char *cfg_path, const char *path)
{
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint64_t size = 0;
    if (read_file(cfg_path, &bytes, &length) != 0)
        return 0;
    ZORP_CFG cfg;
    uint8_t cid[20];
    int proved =
        zorp_cfg_parse(bytes, length, 0, &cfg) == 0 && cfg.file_size != 0 &&
        zorp_cfg_downloaded_size(&cfg) == cfg.file_size &&
        ov_get_file_size_and_modified_time(path, &size, nullptr) == 0 && size == cfg.file_size &&
        (cfg.cid_flag != 1 ||
         (file_info_path_cid(path, size, cid) == 0 && memcmp(cid, cfg.cid, sizeof(cid)) == 0));
    ov_free(bytes);
    return proved;
}

void file_info_remove_finish_leftovers(const char *path)
{
    char cfg[OV_MAX_PATH];
    int n = snprintf(cfg, sizeof(cfg),
                     "%s" FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX FILE_INFO_CFG_REPLACEMENT_SUFFIX,
                     path);
    if (n <= 0 || n >= (int)sizeof(cfg))
        return;
    ov_delete_file(cfg);
    cfg[n - (sizeof(FILE_INFO_CFG_REPLACEMENT_SUFFIX) - 1)] = '\0';
    ov_delete_file(cfg);
}

int file_info_get_origin_url_from_cfg_file(const char *cfg_path, char *url, uint32_t size)
{
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    if (size == 0 || read_file(cfg_path, &bytes, &length) != 0)
        return 0;
    ZORP_CFG cfg;
    int found = zorp_cfg_parse(bytes, length, 0, &cfg) == 0 && cfg.url_length < size;
    if (found) {
        memcpy(url, cfg.url, cfg.url_length);
        url[cfg.url_length] = '\0';
    }
    ov_free(bytes);
    return found;
}

int file_info_delete_cfg_file(FILE_INFO *info)
{
    char path[OV_MAX_PATH];
    int ret = file_info_cfg_path(info, path);
    if (ret != 0 || !lock_turn(info, take_number(info)))
        return ret;
    ret = ov_delete_file(path);
    ov_task_unlock(&info->cfg_lock);
    return ret;
}

int file_info_delete_tmp_file(FILE_INFO *info)
{
    char path[OV_MAX_PATH];
    int ret = file_info_tmp_path(info, path);
    return ret != 0 ? ret : ov_delete_file(path);
}

int file_info_change_zorp_name(FILE_INFO *info)
{
    char from[OV_MAX_PATH];
    char to[OV_MAX_PATH];
    int ret = file_info_tmp_path(info, from);
    if (ret != 0)
        return ret;
    uint32_t length = ov_strlen(from);
    if (info->suffix_flag) {
        if (!has_suffix(info->file_name))
            return FILE_INFO_ERR_NO_FILE_NAME;
        snprintf(to, sizeof(to), "%.*s", static_cast<int>(length - SUFFIX_LENGTH), from);
    } else if (snprintf(to, sizeof(to), "%s%s", from, FILE_INFO_TMP_SUFFIX) >
               static_cast<int>(FILE_INFO_MAX_PATH)) {
        return FILE_INFO_ERR_TOO_LONG;
    }
    // A file of the final name is someone's data: it is never replaced. The
    // rename is tried first and its failure read afterwards, so that nothing
    // done in between misleads: a data file missing because it was taken to
    // the final name (by whatever did it) leaves that final file to be named.
    ret = ov_rename_file(from, to);
    if (ret == -1 || (ret == ENOENT && ov_file_exist(to)))
        return FILE_INFO_ERR_TARGET_EXISTS;
    if (ret != 0)
        return ret;
    return info->block_storage_mode == 3 ? cut_to_size(to, info->file_size) : 0;
}

int file_info_decide_finish_filename(FILE_INFO *info)
{
    if (info->suffix_flag && has_suffix(info->file_name))
        info->file_name[ov_strlen(info->file_name) - SUFFIX_LENGTH] = '\0';
    info->suffix_flag = 0;
    return 0;
}

int file_info_finish_file_keeping_cfg(FILE_INFO *info, char *cfg_path)
{
    cfg_path[0] = '\0';
    uint32_t mode = info->block_storage_mode;
    if (mode != 0 && mode != 3)
        return 0; // blocks stay in their slots: both files keep their names
    char path[OV_MAX_PATH];
    int ret = file_info_cfg_path(info, path);
    if (ret == 0)
        ret = file_info_change_zorp_name(info);
    if (ret != 0)
        return ret; // both files stay for the user or a later attempt
    memcpy(cfg_path, path, ov_strlen(path) + 1);
    return file_info_decide_finish_filename(info);
}

int file_info_finish_file(FILE_INFO *info)
{
    char cfg_path[OV_MAX_PATH];
    int ret = file_info_finish_file_keeping_cfg(info, cfg_path);
    if (ret == 0 && cfg_path[0] != '\0')
        ov_delete_file(cfg_path);
    return ret;
}

int file_info_open_old_file(FILE_INFO *info, const char *cfg_path)
{
    uint32_t length = ov_strlen(cfg_path);
    uint32_t suffix = sizeof(FILE_INFO_CFG_SUFFIX) - 1;
    if (length > FILE_INFO_MAX_PATH || length <= suffix)
        return FILE_INFO_ERR_CONTINUE;
    char data_path[OV_MAX_PATH];
    snprintf(data_path, sizeof(data_path), "%.*s", static_cast<int>(length - suffix), cfg_path);
    if (!ov_file_exist(cfg_path)) {
        file_info_delete_unheld(data_path);
        return FILE_INFO_ERR_CONTINUE;
    }
    // Missing, or held by another download (one that shares the folder and
    // decided the same name): nothing of this task's to continue, and
    // nothing of it is touched.
    if (file_info_claim_old(info, data_path) != 0)
        return FILE_INFO_ERR_CONTINUE;
    if (file_info_load_from_cfg_file(info, cfg_path))
        return 0;
    ov_delete_file(cfg_path);
    ov_delete_file(data_path);
    file_info_release_claim(info);
    return FILE_INFO_ERR_CONTINUE;
}

int file_info_adjust_writed_range_list(FILE_INFO *info)
{
    for (uint32_t block = 0; block < info->block_count; ++block) {
        if (fm_block_has_slot(info->tmp_file, block))
            continue;
        RANGE r;
        to_range(info, block, &r);
        range_list_delete_range(&info->written, &r, nullptr, nullptr);
    }
    return 0;
}

int file_info_is_block_order_finished(const FILE_INFO *info)
{
    return info->block_storage_mode != 3 || fm_is_block_order_finished(info->tmp_file);
}

int file_info_put_blocks_in_order(FILE_INFO *info, file_info_order_cb done)
{
    if (info->block_storage_mode != 3 || info->tmp_file == nullptr || done == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    info->order_callback = done;
    int ret = fm_reorder_blocks(info->tmp_file, order_step, info);
    if (ret == 1)
        info->order_finished = 1;
    return ret;
}
