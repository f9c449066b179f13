// Page detection: the page file read (and unpacked once when it is gzip),
// the configured site rules or the generic scans, and the ordered result.
#include "em_detect.h"
#include "em_detect_rule.h"
#include "ov_file.h"
#include "ov_gzip.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// The whole file with a terminating zero; pages above the decode limit are
// refused like unreadable ones.
int read_page(const char *path, char **text, uint32_t *length)
{
    *text = nullptr;
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    ret = ov_filesize(fd, &size);
    if (ret == 0 && size > ov_get_decode_limit())
        ret = OV_ERR_NO_MEMORY;
    if (ret == 0)
        ret = ov_malloc(static_cast<uint32_t>(size) + 1, reinterpret_cast<void **>(text));
    uint32_t done = 0;
    while (ret == 0 && done < size) {
        uint32_t got = 0;
        ret = ov_pread(fd, *text + done, static_cast<uint32_t>(size) - done, done, &got);
        if (ret == 0 && got == 0)
            break; // the file shrank: read what is there
        done += got;
    }
    ov_close_ex(fd);
    if (ret != 0) {
        ov_free(*text);
        *text = nullptr;
        return ret;
    }
    (*text)[done] = 0;
    *length = done;
    return 0;
}

// The page text: HTML holds a "<"; anything else is unpacked as gzip once.
int read_html(const char *path, char **text)
{
    uint32_t length = 0;
    int ret = read_page(path, text, &length);
    if (ret != 0)
        return ret;
    if (length == 0) {
        ov_free(*text);
        return GQM_ERR_INCOMPLETE;
    }
    if (ov_strchr(*text, '<', 0) != nullptr)
        return 0;
    ov_free(*text);
    *text = nullptr;
    if (ov_unzip_file(path) != 0)
        return GQM_ERR_NOTHING_FOUND;
    ret = read_page(path, text, &length);
    if (ret == 0 && ov_strchr(*text, '<', 0) == nullptr) {
        ov_free(*text);
        *text = nullptr;
        ret = GQM_ERR_NOTHING_FOUND;
    }
    return ret;
}

} // namespace

int em_get_downloadable_url_from_webpage(const char *path, const char *page_url, uint32_t *count,
                                         EM_DOWNLOADABLE_URL **links)
{
    *count = 0;
    *links = nullptr;
    if (path == nullptr || page_url == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    char *text = nullptr;
    int ret = read_html(path, &text);
    if (ret != 0)
        return ret;
    EM_DETECT_PAGE *page = nullptr;
    ret = ov_malloc(sizeof *page, reinterpret_cast<void **>(&page));
    if (ret == 0) {
        em_detect_page_init(page, page_url);
        // Both rule kinds run; the generic scans only when neither knows the site.
        int32_t by_regex = em_get_url_by_regex(page, text);
        int32_t by_string = em_get_url_by_string(page, text);
        if (by_regex != 0 && by_string != 0)
            em_detect_generic(page, text);
        ret = em_copy_downloadable_url_to_array(page, count, links);
        em_detect_page_clear(page);
        ov_free(page);
    }
    ov_free(text);
    return ret;
}
