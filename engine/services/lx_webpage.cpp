// Web-page link requests.
#include "lx_webpage.h"

#include <cstring>

#include "em_link.h"
#include "lx_action.h"
#include "lx_query.h"
#include "lx_text.h"
#include "ov_checksum.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

enum : uint32_t { PAGE_TIMEOUT_S = 20 };

#define HTTP_PREFIX "http://"

// The links of one page, in detection order, each in the form handed out.
struct LX_PAGE_LINKS {
    char url[VAVERI_URL_SIZE]; // the page-link map's key points here
    uint32_t count;
    EM_DOWNLOADABLE_URL *links; // ov_malloc array
};

int32_t compare_key(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Pages are told apart by their whole URL: the 28-bit URL hash folds
// ordinary URLs onto each other ("/p/21" and "/p/1A").
int32_t compare_page_url(uintptr_t a, uintptr_t b)
{
    return strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

uint32_t url_key(const char *url)
{
    uint32_t hash = 0;
    ov_get_url_hash_value(url, (uint32_t)strlen(url), &hash);
    return hash;
}

LX_PAGE_LINKS *find_page(const char *page_url)
{
    uintptr_t value = 0;
    map_find_node(&g_lx.page_links, (uintptr_t)page_url, &value);
    return reinterpret_cast<LX_PAGE_LINKS *>(value);
}

// The form the application gets: UTF-8 texts, the link percent-encoded (ed2k
// bars kept), its id the hash of that text.
void prepare_link(EM_DOWNLOADABLE_URL *l)
{
    char text[EM_DETECT_URL_SIZE] = {};
    l->name[sizeof(l->name) - 1] = l->url[sizeof(l->url) - 1] = '\0';
    lx_to_utf8(l->name, (uint32_t)strlen(l->name), text, sizeof(l->name));
    memcpy(l->name, text, sizeof(l->name));
    lx_to_utf8(l->url, (uint32_t)strlen(l->url), text, sizeof(text));
    if (url_object_encode(text, l->url, sizeof(l->url)) < 0)
        memcpy(l->url, text, sizeof(l->url));
    if (l->url_type == EM_URL_ED2K)
        em_replace_7c(l->url);
    l->url_hash = url_key(l->url);
}

// Keeps the page's links, put once into the form handed out, so that a page
// gives the same ids however often they are asked for and a link's id is the
// key a create of that link finds it by. False when the page is held
// already (or no memory), and the links stay the caller's.
bool keep_page(const char *page_url, uint32_t count, EM_DOWNLOADABLE_URL *links)
{
    void *mem = nullptr;
    if (find_page(page_url) || ov_malloc(sizeof(LX_PAGE_LINKS), &mem) != 0)
        return false;
    LX_PAGE_LINKS *page = static_cast<LX_PAGE_LINKS *>(mem);
    ov_strncpy(page->url, page_url, sizeof(page->url) - 1);
    page->url[sizeof(page->url) - 1] = '\0';
    page->count = count;
    page->links = links;
    for (uint32_t i = 0; i < count; ++i)
        prepare_link(&links[i]);
    PAIR pair = {(uintptr_t)page->url, (uintptr_t)page};
    if (map_insert_node(&g_lx.page_links, &pair) == 0)
        return true;
    ov_free(page);
    return false;
}

void complete_webpage(LX_ACTION *a)
{
    if (g_lx.current_detection == a)
        g_lx.current_detection = nullptr;
    VAVERI_WEBPAGE_RESULT *r = &a->res.webpage;
    r->action_id = (int32_t)a->transfer_id;
    r->user_data = a->param.webpage.user_data;
    memcpy(r->page_url, a->url, sizeof(r->page_url));
    r->result = a->result;
    uint32_t count = 0;
    EM_DOWNLOADABLE_URL *links = nullptr;
    if (a->result == 0)
        r->result = em_get_downloadable_url_from_webpage(a->reply_path, a->url, &count, &links);
    r->link_count = r->result == 0 ? (int32_t)count : 0;
    if (!a->param.webpage.superseded && a->param.webpage.callback)
        a->param.webpage.callback(r);
    if (r->result != 0 || !keep_page(a->url, count, links))
        ov_free(links);
    lx_action_free(a);
}

} // namespace

void lx_webpage_init(void)
{
    map_init(&g_lx.page_links, compare_page_url);
    map_init(&g_lx.link_map, compare_key);
}

void lx_webpage_clear(void)
{
    MAP *pages = &g_lx.page_links;
    for (MAP_ITERATOR it = map_begin(pages); it != map_end(pages); it = map_next(pages, it)) {
        LX_PAGE_LINKS *page = reinterpret_cast<LX_PAGE_LINKS *>(map_pair(it)->value);
        ov_free(page->links);
        ov_free(page);
    }
    map_clear(pages);
    map_clear(&g_lx.link_map);
}

int lx_get_downloadable_url_from_webpage(const char *page_url, uintptr_t user_data,
                                         vaveri_webpage_callback callback, uint32_t *id)
{
    if (strnlen(page_url, VAVERI_URL_SIZE) >= VAVERI_URL_SIZE ||
        strncmp(page_url, HTTP_PREFIX, strlen(HTTP_PREFIX)) != 0)
        return GQM_ERR_BAD_LINK;
    const LX_PAGE_LINKS *page = find_page(page_url);
    if (page) {
        VAVERI_WEBPAGE_RESULT r = {};
        r.action_id = VAVERI_ID_FROM_PAGE_CACHE;
        r.user_data = user_data;
        ov_strncpy(r.page_url, page_url, sizeof(r.page_url) - 1);
        r.link_count = (int32_t)page->count;
        *id = (uint32_t)VAVERI_ID_FROM_PAGE_CACHE;
        if (callback)
            callback(&r);
        return 0;
    }
    if (LX_ACTION *running = g_lx.current_detection) {
        if (strcmp(running->url, page_url) == 0)
            return GQM_ERR_BUSY;
        running->param.webpage.superseded = 1;
        g_lx.current_detection = nullptr;
    }
    if (!lx_net_ok())
        return OV_ERR_NO_NETWORK;
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(LX_ACTION_WEBPAGE, complete_webpage, &a);
    if (ret != 0)
        return ret;
    ov_strncpy(a->url, page_url, sizeof(a->url) - 1);
    a->param.webpage = {user_data, callback, 0};
    ret = lx_get_file_req(a, PAGE_TIMEOUT_S);
    if (ret != 0) {
        lx_action_free(a);
        return ret;
    }
    lx_add_action_to_list(a);
    g_lx.current_detection = a;
    *id = a->transfer_id;
    return 0;
}

int lx_get_downloadable_url_ids(const char *page_url, uint32_t *ids, uint32_t *count)
{
    const LX_PAGE_LINKS *page = find_page(page_url);
    if (!page) {
        *count = 0;
        return GQM_ERR_BAD_LINK;
    }
    if (!ids) {
        *count = page->count;
        return 0;
    }
    if (*count > page->count)
        *count = page->count;
    for (uint32_t i = 0; i < *count; ++i) {
        EM_DOWNLOADABLE_URL *l = &page->links[i];
        ids[i] = l->url_hash;
        PAIR pair = {l->url_hash, (uintptr_t)l};
        map_insert_node(&g_lx.link_map, &pair); // a link listed before keeps its entry
    }
    return 0;
}

int lx_get_downloadable_url_info(uint32_t link_id, EM_DOWNLOADABLE_URL *out)
{
    uintptr_t value = 0;
    if (map_find_node(&g_lx.link_map, link_id, &value) != 0 || value == 0)
        return GQM_ERR_BAD_LINK;
    *out = *reinterpret_cast<const EM_DOWNLOADABLE_URL *>(value);
    out->status = 0;
    lx_get_downloadable_url_status_in_vaveri(out);
    return 0;
}

int lx_set_downloadable_url_status_to_vaveri(const char *link)
{
    if (!link || !link[0])
        return OV_ERR_INVALID_ARGUMENT;
    char text[VAVERI_URL_SIZE] = {};
    if (strncmp(link, "galvor://", 9) == 0) {
        if (!lx_unwrap_galvor(link, text))
            return GQM_ERR_BAD_LINK;
    } else {
        ov_strncpy(text, link, sizeof(text) - 1);
    }
    uintptr_t value = 0;
    if (map_find_node(&g_lx.link_map, url_key(text), &value) != 0 || value == 0)
        return GQM_ERR_BAD_LINK;
    EM_DOWNLOADABLE_URL *record = reinterpret_cast<EM_DOWNLOADABLE_URL *>(value);
    if (strcmp(record->url, text) == 0)
        record->status = 2;
    return 0;
}
