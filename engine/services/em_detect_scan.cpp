// The generic scans of a page: links found by their scheme headers, by the
// link attributes of its tags, and FTP links; with the joins of relative
// links and the names that pages give their links.
#include "em_detect.h"
#include "em_link.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

enum : uint32_t {
    END_LOOKAHEAD = 2047,
    END_TAIL = 1019,
    PAGE_NAME_MAX = 495,
    EXTENSION_MAX = 14,
    RESOURCE_LOOKBACK = 512,
    RESOURCE_WINDOW = 507,
};

// The service's own installer is never listed.
bool is_own_installer(const char *link)
{
    return em_begins_with_host_form(link, EM_SETTING_DETECT_OLD_DOWNLOAD_HOST, "/qzbrimola/") &&
           em_name_ends_with(link, ".exe");
}

void repair_ed2k(char *link)
{
    if (ov_strncmp(link, "ed2k://%7", 9) == 0)
        ov_replace_7c(link);
}

// A page name from [begin, begin + length) with the record's extension
// appended unless it ends in it already; false when it is out of bounds.
bool set_page_name(EM_DOWNLOADABLE_URL *r, const char *begin, uint32_t length,
                   const char *extension, bool append)
{
    if (length == 0 || length > PAGE_NAME_MAX)
        return false;
    char name[EM_DETECT_NAME_SIZE] = {};
    ov_memcpy(name, begin, length);
    if (append && !em_name_ends_with(name, extension))
        ov_strcat(name, extension, EXTENSION_MAX);
    em_detect_clean_name(name);
    ov_strncpy(r->name, name, sizeof r->name);
    return true;
}

// The name that a "title=" attribute right after the link gives.
void title_reader(EM_DOWNLOADABLE_URL *r, const char *after, const char *extension)
{
    // Only the next few characters are looked at: the attribute must follow
    // the link closely.
    const char *title = nullptr;
    for (uint32_t i = 0; i <= 9 && title == nullptr; ++i) {
        if (ov_strncmp(after + i, "title=\"", 7) == 0)
            title = after + i;
        else if (after[i] == 0)
            return;
    }
    if (title == nullptr)
        return;
    title += 7;
    const char *end = ov_strchr(title, '"', 0);
    if (end != nullptr)
        set_page_name(r, title, static_cast<uint32_t>(end - title), extension, true);
}

// The page's first heading names the link.
void heading_reader(EM_DOWNLOADABLE_URL *r, const char *text, const char *extension)
{
    const char *h1 = ov_strstr(text, "<h1", 0);
    const char *open = h1 != nullptr ? ov_strchr(h1, '>', 0) : nullptr;
    const char *close = open != nullptr ? ov_strstr(open, "</h1>", 0) : nullptr;
    if (close == nullptr || close - open - 1 >= static_cast<int32_t>(EM_DETECT_NAME_SIZE))
        return;
    set_page_name(r, open + 1, static_cast<uint32_t>(close - open - 1), extension, false);
}

// The value of the "name=" attribute closest before the link in window
// [begin, end), walking back over quoted values; false when none.
bool find_name_value(const char *begin, const char *end, const char **value, uint32_t *length)
{
    const char *close = end;
    for (;;) {
        while (close > begin && *(close - 1) != '"')
            --close;
        if (close <= begin)
            return false;
        const char *q2 = close - 1;
        const char *q1 = q2;
        while (q1 > begin && *(q1 - 1) != '"')
            --q1;
        if (q1 <= begin)
            return false;
        --q1; // the opening quote
        if (q1 - begin >= 5 && ov_strncmp(q1 - 5, "name=", 5) == 0) {
            *value = q1 + 1;
            *length = static_cast<uint32_t>(q2 - q1 - 1);
            return *length >= 2;
        }
        close = q1;
    }
}

// Definition marker of the window's last tag's id, or "".
const char *last_tag_definition(const char *begin, const char *end)
{
    const char *tag = end;
    while (tag > begin && *tag != '<')
        --tag;
    char last[RESOURCE_WINDOW + 1] = {};
    ov_memcpy(last, tag, static_cast<uint32_t>(end - tag));
    const char *id = ov_strstr(last, "id=\"", 0);
    if (id == nullptr)
        return "";
    id += 4;
    const char *close = ov_strchr(id, '"', 0);
    uint32_t length = close != nullptr ? static_cast<uint32_t>(close - id) : ov_strlen(id);
    return em_definition_text(em_check_movie_definition(id, length));
}

// The resource-directory site names its links in the attributes before them
// or in a quoted argument after them.
void resource_reader(EM_DOWNLOADABLE_URL *r, const char *link, const char *after,
                     const char *extension)
{
    if (ov_strncmp(link - 7, "value=\"", 7) == 0) {
        const char *begin = link - RESOURCE_LOOKBACK;
        const char *end = begin + RESOURCE_WINDOW;
        const char *value = nullptr;
        uint32_t length = 0;
        if (!find_name_value(begin, end, &value, &length) || length > PAGE_NAME_MAX)
            return;
        char name[EM_DETECT_NAME_SIZE] = {};
        ov_memcpy(name, value, length);
        char *dot = ov_strrchr(name, '.');
        if (dot != nullptr)
            *dot = 0;
        ov_strcat(name, last_tag_definition(begin, end), 8);
        set_page_name(r, name, ov_strlen(name), extension, true);
        return;
    }
    if (ov_strncmp(after, "', '", 4) != 0)
        return;
    const char *name = after + 4;
    const char *end = ov_strchr(name, '\'', 0);
    if (end != nullptr)
        set_page_name(r, name, static_cast<uint32_t>(end - name), extension, true);
}

// Page names for a record (at link in text, ending at after).
void read_page_name(const EM_DETECT_PAGE *page, const char *text, const char *link,
                    const char *after, EM_DOWNLOADABLE_URL *r)
{
    const char *dot = ov_strrchr(r->name, '.');
    if (dot == nullptr || ov_strlen(dot) > EXTENSION_MAX)
        return;
    char extension[EXTENSION_MAX + 1] = {};
    ov_strncpy(extension, dot, EXTENSION_MAX);
    if (page->site == EM_SITE_RESOURCE_DIRECTORY && link - text > RESOURCE_LOOKBACK)
        resource_reader(r, link, after, extension);
    else if (r->url_type == EM_URL_GALVOR && page->site == EM_SITE_OUTSIDE_DOWNLOAD)
        heading_reader(r, text, extension);
    else if (r->url_type == EM_URL_GALVOR)
        title_reader(r, after, extension);
}

// A new record for link, filled from it; null when the link does not parse.
EM_DOWNLOADABLE_URL *make_record(const char *link, int32_t kind, uint32_t *key)
{
    EM_DOWNLOADABLE_URL *r = nullptr;
    if (ov_malloc(sizeof *r, reinterpret_cast<void **>(&r)) != 0)
        return nullptr;
    ov_memset(r, 0, sizeof *r);
    ov_strncpy(r->url, link, sizeof r->url - 1);
    if (em_parse_file_name_and_hash_value_from_url(r, kind, key) != 0) {
        ov_free(r);
        return nullptr;
    }
    return r;
}

// Steps shared by the header and attribute scans once a link is known.
void add_link(EM_DETECT_PAGE *page, const char *text, const char *at, const char *after,
              const char *link, int32_t kind)
{
    uint32_t key = 0;
    EM_DOWNLOADABLE_URL *r = make_record(link, kind, &key);
    if (r == nullptr)
        return;
    read_page_name(page, text, at, after, r);
    if (em_name_ends_with(r->name, ".exe"))
        ov_free(r);
    else
        em_detect_insert(page, key, r);
}

// Copies [begin, begin + length) into link; false for 1024 characters or more.
bool take_link(const char *begin, uint32_t length, char *link)
{
    if (length >= EM_DETECT_URL_SIZE)
        return false;
    ov_memcpy(link, begin, length);
    link[length] = 0;
    return true;
}

void header_scan(EM_DETECT_PAGE *page, const char *text, int32_t scheme)
{
    const char *header = em_scheme_header(scheme);
    for (const char *at = ov_strstr(text, header, 0); at != nullptr;) {
        int32_t end = em_get_url_end_pos(at);
        if (end < 0)
            return;
        const char *after = at + end;
        char link[EM_DETECT_URL_SIZE];
        if (take_link(at, static_cast<uint32_t>(end), link) && em_is_legal_url(link, scheme) &&
            em_is_downloadable_url(link, scheme) && !is_own_installer(link)) {
            repair_ed2k(link);
            add_link(page, text, at, after, link, scheme);
        }
        at = ov_strstr(after, header, 0);
    }
}

void attribute_scan(EM_DETECT_PAGE *page, const char *text)
{
    for (const char *at = ov_strstr(text, "ref=\"", 0); at != nullptr;) {
        const char *begin = at + 5;
        const char *end = ov_strchr(begin, '"', 0);
        if (end == nullptr)
            return;
        char link[EM_DETECT_URL_SIZE];
        int32_t kind = EM_URL_NONE;
        if (take_link(begin, static_cast<uint32_t>(end - begin), link))
            kind = em_get_url_type(link);
        if (kind != EM_URL_NONE && !is_own_installer(link)) {
            repair_ed2k(link);
            bool ok = true;
            if (kind == EM_URL_RELATIVE_FILE || kind == EM_URL_RELATIVE_TORRENT) {
                char joined[EM_DETECT_URL_SIZE];
                ok = em_joint_url(page, link, joined) == 0;
                ov_strncpy(link, joined, sizeof link);
                kind = kind == EM_URL_RELATIVE_FILE ? EM_URL_HTTP_FILE : EM_URL_HTTP_TORRENT;
            }
            if (ok)
                add_link(page, text, begin, end, link, kind);
        }
        at = ov_strstr(end, "ref=\"", 0);
    }
}

void ftp_scan(EM_DETECT_PAGE *page, const char *text)
{
    for (const char *at = ov_strstr(text, "ftp://", 0); at != nullptr;) {
        const char *end = ov_strchr(at, '&', 0);
        if (end == nullptr)
            return;
        char link[EM_DETECT_URL_SIZE];
        int32_t kind = EM_URL_NONE;
        if (take_link(at, static_cast<uint32_t>(end - at), link))
            kind = em_get_url_type(link);
        uint32_t key = 0;
        EM_DOWNLOADABLE_URL *r = kind != EM_URL_NONE ? make_record(link, kind, &key) : nullptr;
        if (r != nullptr)
            em_detect_insert(page, key, r);
        at = ov_strstr(end, "ftp://", 0);
    }
}

int32_t key_compare(uintptr_t a, uintptr_t b)
{
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b)   ? -1
           : static_cast<uint32_t>(a) > static_cast<uint32_t>(b) ? 1
                                                                 : 0;
}

} // namespace

void em_detect_page_init(EM_DETECT_PAGE *page, const char *page_url)
{
    ov_memset(page, 0, sizeof *page);
    ov_strncpy(page->url, page_url, sizeof page->url - 1);
    // The site root: up to the first "/" after "http://", at most 63 characters.
    const char *slash = ov_strlen(page->url) > 7 ? ov_strchr(page->url, '/', 7) : nullptr;
    uint32_t length =
        slash != nullptr ? static_cast<uint32_t>(slash - page->url) : ov_strlen(page->url);
    ov_memcpy(page->root, page->url, length < sizeof page->root ? length : sizeof page->root - 1);
    page->site = em_get_special_website_id(page->url);
    map_init(&page->links, key_compare);
}

void em_detect_page_clear(EM_DETECT_PAGE *page)
{
    for (MAP_ITERATOR it = map_begin(&page->links); it != map_end(&page->links);
         it = map_next(&page->links, it))
        ov_free(reinterpret_cast<void *>(map_pair(it)->value));
    map_clear(&page->links);
}

int32_t em_get_url_end_pos(const char *link)
{
    uint32_t i = 0;
    bool open_bracket = false;
    for (; i < END_LOOKAHEAD && link[i] != 0; ++i) {
        char c = link[i];
        if (c == '\'' || c == '"' || c == '<' || c == '>' || c == ' ' || c == '#')
            return static_cast<int32_t>(i);
        if (c == '(')
            open_bracket = true;
        if (c == ')' && !open_bracket)
            return static_cast<int32_t>(i);
    }
    // No end mark: ed2k links end after "|p=" 's bar, magnet links at their last "&".
    char head[END_TAIL + 1] = {};
    ov_strncpy(head, link, END_TAIL);
    if (ov_strncmp(link, "ed2k://", 7) == 0) {
        const char *p = ov_strstr(head, "|p=", 0);
        return p != nullptr ? static_cast<int32_t>(p - head + 1) : -1;
    }
    if (ov_strncmp(link, "magnet:?", 8) == 0) {
        const char *amp = ov_strrchr(head, '&');
        return amp != nullptr ? static_cast<int32_t>(amp - head) : -1;
    }
    return -1;
}

int32_t em_joint_url(const EM_DETECT_PAGE *page, const char *relative, char *out)
{
    char joined[2 * EM_DETECT_URL_SIZE];
    if (relative[0] == '/') {
        ov_snprintf(joined, sizeof joined, "%s%s", page->root, relative);
    } else {
        const char *slash = ov_strrchr(page->url, '/');
        uint32_t keep = slash != nullptr ? static_cast<uint32_t>(slash - page->url + 1) : 0;
        ov_memcpy(joined, page->url, keep);
        joined[keep] = 0;
        ov_strcat(joined, relative, sizeof joined - 1 - keep);
    }
    if (ov_strlen(joined) >= EM_DETECT_URL_SIZE)
        return -1;
    ov_strncpy(out, joined, EM_DETECT_URL_SIZE);
    return 0;
}

// Scans of a page that no configured site claims.
void em_detect_generic(EM_DETECT_PAGE *page, const char *text)
{
    switch (page->site) {
    case EM_SITE_FILM:
        ftp_scan(page, text);
        return;
    case EM_SITE_FILE_SHARING:
        return;
    default:
        for (int32_t scheme = 0; scheme < static_cast<int32_t>(EM_SCHEME_COUNT); ++scheme)
            header_scan(page, text, scheme);
        attribute_scan(page, text);
    }
}
