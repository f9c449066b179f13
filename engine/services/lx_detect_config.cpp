// Detection configuration downloads and their XML files.
#include "lx_detect_config.h"

#include <cstdio>
#include <cstring>

#include "em_detect_rule.h"
#include "lx_action.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_xml.h"
#include "vaveri_host.h"

namespace
{

// Downloads the two detection configurations, turns each file into a list of sites and puts that
// list in force, with one timer per kind that keeps coming round. A timer event passes through
// refresh to start_download, and the finished action runs parse_config on the saved reply. The XML
// callbacks share one CONFIG_READ: on_start makes blocks and tags elements, on_attr and on_text
// fill them, on_end hands a rule to its site and a site to the list. Until that hand-over
// CONFIG_READ owns the block, so a document cut short can still be cleaned up.
enum : uint32_t { CONFIG_TIMEOUT_S = 10 };

// Levels at which on_start accepts an element. The right name at another depth gets no tag, and
// its attributes and text are then ignored.
enum : int32_t {
    DEPTH_LIST = 1,
    DEPTH_SITE = 2,
    DEPTH_RULE = 3,
    DEPTH_ITEM = 4,
};

// The order must match the array in regex_item: a position found here is the index used there, so
// "download_url" has to stay at 2 in both.
const char *const REGEX_ITEMS[] = {"start_string", "end_string", "download_url", "name",
                                   "name_append",  "suffix",     "file_size"};
// A position here indexes the items of EM_STRING_RULE, the same array append_builtin_site fills
// through its EM_ constants, so this order has to agree with those constants.
const char *const STRING_ITEMS[EM_STRING_ITEM_COUNT] = {
    "string_start", "string_end", "download_url_start", "download_url_end",
    "name_start",   "name_end",   "name_append_start",  "name_append_end",
    "suffix_start", "suffix_end", "file_size_start",    "file_size_end"};

// A configuration being read. Both site kinds begin with their URL and rule
// list, so one reader serves both.
struct CONFIG_READ {
    bool strings;
    LIST *sites;         // null until the site list element
    EM_REGEX_SITE *site; // EM_STRING_SITE * for strings: the site that rules join
    bool site_listed;    // the site is owned by the list
    void *rule;          // EM_REGEX_RULE * or EM_STRING_RULE *
    // Once set, the callbacks build nothing more, and parse_config returns it unless the reader
    // failed itself.
    int error;
};

// Reaches the rules of either site kind through the regex type, which holds only while both
// structs begin with the same URL and list. The const is cast away because the list calls change
// the list.
LIST *site_list(const EM_REGEX_SITE *site)
{
    return const_cast<LIST *>(&site->rules);
}

void free_list(const CONFIG_READ *c, LIST *sites)
{
    if (c->strings)
        em_free_string_site_list(sites);
    else
        em_free_regex_site_list(sites);
}

// A site that never joined the list, with its rules.
void drop_site(CONFIG_READ *c)
{
    // A listed site is freed with the list, so only an unlisted one is freed here. Its rules go
    // first, as the site's own list is what leads to them.
    if (c->site && !c->site_listed) {
        uintptr_t rule = 0;
        while (list_size(site_list(c->site)) > 0 && list_pop(site_list(c->site), &rule) == 0)
            ov_free(reinterpret_cast<void *>(rule));
        ov_free(c->site);
    }
    c->site = nullptr;
}

void *new_block(CONFIG_READ *c, uint32_t size)
{
    void *mem = nullptr;
    if (ov_malloc(size, &mem) != 0) {
        c->error = OV_ERR_NO_MEMORY;
        return nullptr;
    }
    // Items the document leaves out thus read as empty texts and zero numbers.
    memset(mem, 0, size);
    return mem;
}

// Position in the table of the kind being read, or -1 for an unknown name, which on_start then
// leaves untagged.
int32_t item_index(const CONFIG_READ *c, const char *name)
{
    if (c->strings) {
        for (uint32_t i = 0; i < EM_STRING_ITEM_COUNT; ++i)
            if (strcmp(name, STRING_ITEMS[i]) == 0)
                return (int32_t)i;
    } else {
        for (uint32_t i = 0; i < sizeof(REGEX_ITEMS) / sizeof(REGEX_ITEMS[0]); ++i)
            if (strcmp(name, REGEX_ITEMS[i]) == 0)
                return (int32_t)i;
    }
    return -1;
}

char *regex_item(EM_REGEX_RULE *rule, int32_t index)
{
    char *const items[] = {rule->start_string, rule->end_string, rule->download_url, rule->name,
                           rule->name_append,  rule->suffix,     rule->file_size};
    return items[index];
}

// Elements tag their handle: 1 for a site, 2 for a rule, item index + 3.
enum : uintptr_t {
    TAG_SITE = 1,
    TAG_RULE = 2,
    TAG_ITEM = 3,
};

// Sets a tag only after the block behind it exists, so on_attr can use c->site or c->rule on the
// strength of the tag. Running out of memory is noted in c->error, not returned.
int on_start(void *user, uintptr_t, uintptr_t, int32_t depth, const char *name, uintptr_t *handle,
             uintptr_t *)
{
    CONFIG_READ *c = static_cast<CONFIG_READ *>(user);
    if (c->error)
        return 0;
    if (depth == DEPTH_LIST && strcmp(name, "special_websites_for_detect") == 0) {
        // A further list element replaces the earlier list. Listed sites are freed with it, which
        // is why c->site is cleared below instead of being dropped.
        if (c->sites)
            free_list(c, c->sites);
        c->sites = static_cast<LIST *>(new_block(c, sizeof(LIST)));
        if (c->sites)
            list_init(c->sites);
        c->site = nullptr;
    } else if (depth == DEPTH_SITE && strcmp(name, "website") == 0) {
        // Frees the previous site if it never joined the list; a listed one is only forgotten.
        drop_site(c);
        uint32_t size = c->strings ? sizeof(EM_STRING_SITE) : sizeof(EM_REGEX_SITE);
        c->site = static_cast<EM_REGEX_SITE *>(new_block(c, size));
        c->site_listed = false;
        if (c->site) {
            list_init(site_list(c->site));
            *handle = TAG_SITE;
        }
    } else if (depth == DEPTH_RULE && strcmp(name, "rule") == 0 && c->site) {
        c->rule = new_block(c, c->strings ? sizeof(EM_STRING_RULE) : sizeof(EM_REGEX_RULE));
        if (c->rule)
            *handle = TAG_RULE;
    } else if (depth == DEPTH_ITEM && c->rule) {
        // In a regex file "name" is position 3, so its handle becomes 6; on_text takes TAG_ITEM
        // off again and is back at 3.
        int32_t index = item_index(c, name);
        if (index >= 0)
            *handle = TAG_ITEM + (uintptr_t)index;
    }
    return 0;
}

// A handle of 0 marks an element on_start did not accept. Empty values are passed over, so a blank
// attribute leaves the field as it was.
int on_attr(void *user, uintptr_t handle, uintptr_t, int32_t, const char *name, const char *value)
{
    CONFIG_READ *c = static_cast<CONFIG_READ *>(user);
    if (c->error || handle == 0 || !value[0])
        return 0;
    if (handle == TAG_SITE && strcmp(name, "url") == 0) {
        // A URL that does not fit with its terminator is left out whole, not cut; the site then
        // keeps an empty URL.
        if (strlen(value) < EM_SITE_URL_SIZE)
            strcpy(c->site->url, value); // both site kinds: the URL first
    } else if (handle == TAG_RULE && strcmp(name, "matching_scheme") == 0) {
        // Both rule kinds begin with the scheme.
        *static_cast<int32_t *>(c->rule) = ov_atoi(value);
    } else if (handle >= TAG_ITEM && c->strings && strcmp(name, "include") == 0) {
        static_cast<EM_STRING_RULE *>(c->rule)->items[handle - TAG_ITEM].include = ov_atoi(value);
    }
    return 0;
}

// Copies an item's text when it fits with its terminator; an empty or longer one leaves the item
// unchanged. A second text for the same item overwrites the first.
int on_text(void *user, uintptr_t handle, uintptr_t, int32_t, const char *text)
{
    CONFIG_READ *c = static_cast<CONFIG_READ *>(user);
    if (c->error || handle < TAG_ITEM || !c->rule)
        return 0;
    size_t length = strlen(text);
    int32_t index = (int32_t)(handle - TAG_ITEM);
    if (c->strings) {
        if (length >= 1 && length < EM_STRING_TEXT_SIZE)
            strcpy(static_cast<EM_STRING_RULE *>(c->rule)->items[index].text, text);
    } else if (length >= 1 && length < EM_REGEX_TEXT_SIZE) {
        strcpy(regex_item(static_cast<EM_REGEX_RULE *>(c->rule), index), text);
    }
    return 0;
}

int on_end(void *user, uintptr_t handle, uintptr_t, int32_t, const char *)
{
    CONFIG_READ *c = static_cast<CONFIG_READ *>(user);
    if (handle == TAG_RULE && c->rule) {
        // After a successful push the site owns the rule; in the other cases it is freed here.
        // Either way c->rule is cleared, so parse_config cannot free it again.
        if (c->error || !c->site || list_push(site_list(c->site), (uintptr_t)c->rule) != 0)
            ov_free(c->rule);
        c->rule = nullptr;
    } else if (handle == TAG_SITE && c->site && !c->error && c->sites && !c->site_listed) {
        // With no list element around it, or after a failed push, the site stays unlisted and a
        // later drop_site frees it together with its rules.
        c->site_listed = list_push(c->sites, (uintptr_t)c->site) == 0;
    }
    return 0;
}

// Reads one file of either kind. On failure everything built so far is freed and *sites stays
// null; on success the caller receives the list, which may be empty.
int parse_config(const char *path, bool strings, LIST **sites)
{
    *sites = nullptr;
    int32_t fd = -1;
    uint64_t size = 0;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return ret;
    // This first opening only learns the size, so an oversized file is refused before any parsing.
    // A file of exactly 1048576 bytes still passes.
    ret = ov_filesize(fd, &size);
    ov_close_ex(fd);
    if (ret != 0)
        return ret;
    if (size > LX_MAX_CONFIG_SIZE)
        return LX_ERR_CONFIG_TOO_LARGE;
    XML_SERVICE *service = create_xml_service();
    if (!service)
        return OV_ERR_NO_MEMORY;
    CONFIG_READ c = {};
    c.strings = strings;
    ret = read_xml_file(service, path, 0, &c, on_start, on_end, on_attr, on_text);
    destroy_xml_service(service);
    // Still set when reading stopped inside a rule. No list holds that rule yet, so drop_site
    // would not reach it.
    if (c.rule)
        ov_free(c.rule);
    drop_site(&c);
    if (ret == 0 && !c.sites) {
        // A document without rules: an empty list.
        c.sites = static_cast<LIST *>(new_block(&c, sizeof(LIST)));
        if (c.sites)
            list_init(c.sites);
    }
    // The callbacks return 0 even after a failed allocation, so the reader can succeed while the
    // result is incomplete; c.error brings that out.
    if (ret == 0)
        ret = c.error;
    if (ret != 0) {
        if (c.sites)
            free_list(&c, c.sites);
        return ret;
    }
    *sites = c.sites;
    return 0;
}

// The rule for the pages of the BitTorrent index site, when one is set.
void append_builtin_site(LIST *sites)
{
    char host[VAVERI_HOST_TEXT_SIZE] = {};
    lx_host()->get_str_setting(VAVERI_SETTING_BT_INDEX_HOST, host);
    if (!host[0] || strlen(host) >= EM_SITE_URL_SIZE)
        return;
    EM_STRING_SITE *site = nullptr;
    EM_STRING_RULE *rule = nullptr;
    // Both blocks are obtained before anything is linked, so a lack of memory leaves the caller's
    // list as it was.
    if (ov_malloc(sizeof(*site), reinterpret_cast<void **>(&site)) != 0)
        return;
    if (ov_malloc(sizeof(*rule), reinterpret_cast<void **>(&rule)) != 0) {
        ov_free(site);
        return;
    }
    memset(site, 0, sizeof(*site));
    memset(rule, 0, sizeof(*rule));
    strcpy(site->url, host);
    list_init(&site->rules);
    rule->matching_scheme = EM_SCHEME_PER_BLOCK;
    const struct {
        uint32_t item;
        const char *text;
        int32_t include;
    } items[] = {
        {EM_STRING_START, "<td class=\"ltext ttitle\">", 1},
        {EM_STRING_END, "</tr>", 1},
        {EM_DOWNLOAD_URL_START, "ttitle\"><a href=\"", 0},
        {EM_DOWNLOAD_URL_END, "\"", 0},
        {EM_NAME_START, "target=\"_blank\">", 0},
        {EM_NAME_END, "</a>", 0},
        {EM_FILE_SIZE_START, "<td>", 0},
        {EM_FILE_SIZE_END, "</td>", 0},
    };
    for (const auto &item : items) {
        strcpy(rule->items[item.item].text, item.text);
        rule->items[item.item].include = item.include;
    }
    // Once the site is in the list it belongs there, so if its rule then cannot join, only the
    // rule is freed and the site stays without rules.
    if (list_push(sites, (uintptr_t)site) != 0) {
        ov_free(rule);
        ov_free(site);
    } else if (list_push(&site->rules, (uintptr_t)rule) != 0) {
        ov_free(rule);
    }
}

// Configuration downloads keep their reply file until the next module start.
void keep_reply(LX_ACTION *a)
{
    a->reply_path[0] = '\0';
    lx_action_free(a);
}

void complete_regex(LX_ACTION *a)
{
    LIST *sites = nullptr;
    if (a->result == 0 && lx_parse_detect_regex_config(a->reply_path, &sites) == 0)
        em_set_detect_regex(sites);
    keep_reply(a);
}

// The local file stands in only for a failed transfer. A reply that arrived but does not parse is
// not replaced by it; ret is then non-zero and no new list is installed.
void complete_string(LX_ACTION *a)
{
    LIST *sites = nullptr;
    int ret = -1;
    if (a->result == 0) {
        ret = lx_parse_detect_string_config(a->reply_path, &sites);
    } else {
        char local[OV_MAX_PATH];
        snprintf(local, sizeof(local), "%s/%s", lx_host()->system_path(), LX_STRING_CONFIG_FILE);
        if (ov_file_exist(local))
            ret = lx_parse_detect_string_config(local, &sites);
    }
    if (ret == 0) {
        // A freshly parsed list never contains this site, so it has to be added each time before
        // the list is installed.
        append_builtin_site(sites);
        em_set_detect_string(sites);
    }
    keep_reply(a);
}

// Until the request has started the action is freed here; afterwards it goes on the action list,
// and the completion function frees it through keep_reply.
int start_download(int32_t type, lx_complete_fn complete, const char *file)
{
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(type, complete, &a);
    if (ret != 0)
        return ret;
    // Host text and file name are joined with nothing between them, so the endpoint has to bring
    // its own separator.
    snprintf(a->url, sizeof(a->url), "%s%s", lx_endpoint(LX_ENDPOINT_CONFIG), file);
    ret = lx_get_file_req(a, CONFIG_TIMEOUT_S);
    if (ret != 0) {
        lx_action_free(a);
        return ret;
    }
    lx_add_action_to_list(a);
    return 0;
}

// A refresh timer fired: its download starts, and the timer again after two
// hours; a download that cannot start drops that kind's rules and is tried
// again after 5 s.
void refresh(uint32_t *timer, MSG_CALLBACK handler, int (*download)(void), void (*drop)(void))
{
    uint32_t delay = LX_CONFIG_REFRESH_MS;
    if (download() != 0) {
        drop();
        delay = LX_CONFIG_RETRY_MS;
    }
    *timer = 0;
    // The old id was cleared just before, so if no timer can be started the field does not keep an
    // id that has already fired.
    lx_host()->start_timer(handler, 1, delay, 0, timer);
}

void drop_regex(void)
{
    em_set_detect_regex(nullptr);
}

void drop_string(void)
{
    em_set_detect_string(nullptr);
}

// True only for an expiry of the timer whose id is stored. An event from another timer is ignored,
// and a cancelled one clears the id without starting a download.
bool fired(uint32_t *timer, int32_t result, uint32_t msg_id)
{
    if (msg_id != *timer)
        return false;
    if (result == MSG_RESULT_CANCELLED) {
        *timer = 0;
        return false;
    }
    return true;
}

} // namespace

int lx_parse_detect_regex_config(const char *path, LIST **sites)
{
    return parse_config(path, false, sites);
}

int lx_parse_detect_string_config(const char *path, LIST **sites)
{
    return parse_config(path, true, sites);
}

int lx_get_detect_regex(void)
{
    return start_download(LX_ACTION_REGEX_CONFIG, complete_regex, LX_REGEX_CONFIG_FILE);
}

int lx_get_detect_string(void)
{
    return start_download(LX_ACTION_STRING_CONFIG, complete_string, LX_STRING_CONFIG_FILE);
}

int32_t em_update_regex_timeout(const MSG_INFO *, int32_t result, int32_t, uint32_t,
                                uint32_t msg_id)
{
    if (fired(&g_lx.regex_timer, result, msg_id))
        refresh(&g_lx.regex_timer, em_update_regex_timeout, lx_get_detect_regex, drop_regex);
    return 0;
}

int32_t em_update_detect_string_timeout(const MSG_INFO *, int32_t result, int32_t, uint32_t,
                                        uint32_t msg_id)
{
    if (fired(&g_lx.string_timer, result, msg_id))
        refresh(&g_lx.string_timer, em_update_detect_string_timeout, lx_get_detect_string,
                drop_string);
    return 0;
}

void lx_detect_config_start(void)
{
    lx_host()->start_timer(em_update_regex_timeout, 1, LX_CONFIG_FIRST_MS, 0, &g_lx.regex_timer);
    lx_host()->start_timer(em_update_detect_string_timeout, 1, LX_CONFIG_FIRST_MS, 0,
                           &g_lx.string_timer);
}

void lx_detect_config_stop(void)
{
    // An id of 0 means no timer is running, so stopping twice, or without a start, cancels
    // nothing.
    if (g_lx.regex_timer != 0)
        lx_host()->cancel_timer(g_lx.regex_timer);
    if (g_lx.string_timer != 0)
        lx_host()->cancel_timer(g_lx.string_timer);
    g_lx.regex_timer = g_lx.string_timer = 0;
    em_set_detect_regex(nullptr);
}
