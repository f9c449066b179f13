// Reading a page with the rules of its configured site: blocks, values cut
// out by regular expressions or by marker texts, and the items they give.
#include <regex.h>

#include "em_detect_rule.h"
#include "em_link.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

// Applies site rules to a page. Each of the two site lists is searched for the first site that
// fits the page URL, and all rules of that site are run. A rule first takes its page-level values,
// then cuts the text into blocks, fills one ITEM per block and passes it to detect_item, which
// builds the record and hands it to the page's map. Regex and string rules differ only in how they
// cut values out; everything after that is shared. The lists are plain globals without a lock, so
// they must not be replaced while a page is being read.
enum : uint32_t {
    SHORT_VALUE_MAX = 15, // extensions and size texts
    VALUE_SIZE = EM_DETECT_URL_SIZE,
};

// Both lists are owned here from the moment they are set; null means that no rules of that kind
// exist.
LIST *g_regex_sites = nullptr;
LIST *g_string_sites = nullptr;

// What one block (or the page) gives an item, whichever kind of rule read it.
struct ITEM {
    char link[VALUE_SIZE];
    bool name_found;
    char name[VALUE_SIZE];
    char append[VALUE_SIZE];
    char suffix[VALUE_SIZE]; // with its own "."
    bool size_found;
    uint64_t size;
    bool drop; // a rule that requires a name found none
};

// Page-level values of schemes 2 and 3.
struct PAGE_LEVEL {
    bool name_used;  // the page-level name replaces the item's
    bool size_used;  // the page-level size replaces the item's, 0 included
    bool keeps_type; // the extension part leaves the file type (regex scheme 2)
    char name[EM_DETECT_NAME_SIZE];
    uint64_t size;
};

bool host_in_page(const EM_DETECT_PAGE *page, const char *key)
{
    char domain[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item(key, domain);
    // An unset host matches no page, so the special handling tied to it stays off.
    return domain[0] != 0 && ov_strstr(page->url, domain, 0) != nullptr;
}

void free_rules(LIST *rules)
{
    uintptr_t rule = 0;
    // The size test ends the loop on an empty list, and a failing pop ends it too, so it cannot
    // spin.
    while (list_size(rules) > 0 && list_pop(rules, &rule) == 0)
        ov_free(reinterpret_cast<void *>(rule));
}

// Both site kinds begin with the URL and the rule list, so one release serves.
template <typename SITE> void free_sites(LIST *sites)
{
    if (sites == nullptr)
        return;
    uintptr_t value = 0;
    while (list_size(sites) > 0 && list_pop(sites, &value) == 0) {
        auto *site = reinterpret_cast<SITE *>(value);
        // The rule list lies inside the site block, so the rules must go before the site itself.
        free_rules(&site->rules);
        ov_free(site);
    }
    ov_free(sites);
}

void insert_before_extension(char *name, const char *append)
{
    // "film.mkv" with "-CD1" becomes "film-CD1.mkv"; without a dot, "film" with "CD1" becomes
    // "film(CD1)". The extension is copied out before the dot is overwritten, because dot points
    // into stem. name needs EM_DETECT_NAME_SIZE bytes.
    char stem[EM_DETECT_NAME_SIZE] = {};
    ov_strncpy(stem, name, sizeof stem - 1);
    char *dot = ov_strrchr(stem, '.');
    char joined[2 * EM_DETECT_NAME_SIZE + VALUE_SIZE];
    if (dot != nullptr) {
        char extension[EM_DETECT_NAME_SIZE];
        ov_strncpy(extension, dot, sizeof extension);
        *dot = 0;
        ov_snprintf(joined, sizeof joined, "%s%s%s", stem, append, extension);
    } else {
        ov_snprintf(joined, sizeof joined, "%s(%s)", stem, append);
    }
    ov_strncpy(name, joined, EM_DETECT_NAME_SIZE - 1);
    name[EM_DETECT_NAME_SIZE - 1] = 0;
}

void replace_extension(char *name, const char *extension)
{
    // extension brings its own dot: "a.b.rm" with ".mkv" gives "a.b.mkv", and a name without a dot
    // just gets it appended.
    char *dot = ov_strrchr(name, '.');
    if (dot != nullptr)
        *dot = 0;
    ov_strcat(name, extension, EM_DETECT_NAME_SIZE - 1 - ov_strlen(name));
}

// The common steps once a block's values are known: the link's kind and
// join, the record, name, addition, extension and size, then the map.
void detect_item(EM_DETECT_PAGE *page, const ITEM *item, const PAGE_LEVEL *level)
{
    // item is read-only here, while the link may still be rewritten or joined, so a local copy is
    // used.
    char link[VALUE_SIZE];
    ov_strncpy(link, item->link, sizeof link);
    if (link[0] == 0 || item->drop)
        return;
    int32_t kind = em_get_url_type(link);
    if (kind == EM_URL_NONE)
        return;
    // Looks for a link whose first separator is still percent-encoded; it is converted before the
    // link is stored in the record and parsed.
    if (ov_strncmp(link, "ed2k://%7", 9) == 0)
        ov_replace_7c(link);
    // A relative link is completed against the page, and its kind moves to the matching absolute
    // one before the parser sees it. A link that cannot be joined is left out.
    if (kind == EM_URL_RELATIVE_FILE || kind == EM_URL_RELATIVE_TORRENT) {
        char joined[VALUE_SIZE];
        if (em_joint_url(page, link, joined) != 0)
            return;
        ov_strncpy(link, joined, sizeof link);
        kind = kind == EM_URL_RELATIVE_FILE ? EM_URL_HTTP_FILE : EM_URL_HTTP_TORRENT;
    }
    EM_DOWNLOADABLE_URL *r = nullptr;
    if (ov_malloc(sizeof *r, reinterpret_cast<void **>(&r)) != 0)
        return;
    // The zero fill also supplies the terminator for the copy below, which stops one byte short of
    // the buffer.
    ov_memset(r, 0, sizeof *r);
    ov_strncpy(r->url, link, sizeof r->url - 1);
    uint32_t key = 0;
    if (em_parse_file_name_and_hash_value_from_url(r, kind, &key) != 0) {
        ov_free(r);
        return;
    }
    // The parser has already put a name from the link into the record. A page-level name replaces
    // it, otherwise the block's own name does, and a block name too long for the record leaves the
    // link's name in place.
    if (level->name_used && level->name[0] != 0) {
        ov_strncpy(r->name, level->name, sizeof r->name);
        if (level->keeps_type) {
            const char *dot = ov_strrchr(r->name, '.');
            r->file_type = dot != nullptr ? em_get_file_type(dot) : EM_FILE_OTHER;
        }
    } else if (item->name_found && ov_strlen(item->name) < EM_DETECT_NAME_SIZE) {
        ov_strncpy(r->name, item->name, sizeof r->name);
    }
    // The addition goes in before the extension is replaced: "film.rm" with "-1" and ".mkv"
    // becomes "film-1.rm" and then "film-1.mkv".
    if (item->append[0] != 0)
        insert_before_extension(r->name, item->append);
    if (item->suffix[0] != 0) {
        replace_extension(r->name, item->suffix);
        if (!level->keeps_type)
            r->file_type = em_get_file_type(item->suffix);
    } else if (r->url_type == EM_URL_HTTP_FILE) {
        // The link's own extension names the type (once).
        const char *dot = ov_strrchr(r->url, '.');
        // The limit of 15 characters includes the dot. For a link ending in "/a.mkv", the name
        // "Film" becomes "Film.mkv", while "Film.MKV" stays, because the comparison ignores case.
        if (dot != nullptr && ov_strlen(dot) <= SHORT_VALUE_MAX) {
            if (!em_name_ends_with(r->name, dot))
                ov_strcat(r->name, dot, EM_DETECT_NAME_SIZE - 1 - ov_strlen(r->name));
            r->file_type = em_get_file_type(dot);
        }
    }
    if (item->size_found)
        r->file_size = item->size;
    // Comes last so that the page-level size wins over the one from the link or the block.
    if (level->size_used)
        r->file_size = level->size;
    // Only video and other files are listed.
    if (r->file_type >= 2) {
        // The record has not reached the map yet, so it is still this function's to free.
        ov_free(r);
        return;
    }
    // The map takes the record over, and r must not be used after this call.
    em_detect_insert(page, key, r);
}

// Runs read_block over every block between the bounds, or over the whole
// text when a bound is absent.
template <typename READ>
void for_each_block(const char *text, const EM_STRING_ITEM *start, const EM_STRING_ITEM *end,
                    READ read_block)
{
    if (start->text[0] == 0 || end->text[0] == 0) {
        read_block(text);
        return;
    }
    uint32_t start_length = ov_strlen(start->text);
    uint32_t end_length = ov_strlen(end->text);
    // Each search resumes behind the last end text, so blocks never overlap. In "[a][b]" with "["
    // and "]" the blocks are "a" and "b", or "[a]" and "[b]" with the markers included. A start
    // without an end after it finishes the scan.
    for (const char *at = ov_strstr(text, start->text, 0); at != nullptr;) {
        const char *close = ov_strstr(at + start_length, end->text, 0);
        if (close == nullptr)
            return;
        const char *begin = start->include ? at : at + start_length;
        const char *finish = end->include ? close + end_length : close;
        uint32_t length = static_cast<uint32_t>(finish - begin);
        char *block = nullptr;
        // An empty block, or one that gets no memory, is skipped and the scan goes on. The
        // terminated copy keeps a value search from running on into the next block.
        if (length > 0 && ov_malloc(length + 1, reinterpret_cast<void **>(&block)) == 0) {
            ov_memcpy(block, begin, length);
            block[length] = 0;
            read_block(block);
            ov_free(block);
        }
        at = ov_strstr(close + end_length, start->text, 0);
    }
}

// A regex value into out; false when absent or not matched.
bool regex_value(const char *text, const char *pattern, char *out, uint32_t size)
{
    // True means that the pattern matched; out can still be empty when group 1 took no part in the
    // match.
    out[0] = 0;
    return pattern[0] != 0 && em_detect_regex_match_working(text, pattern, out, size) == 0;
}

void cut_out(const char *text, const EM_STRING_RULE *rule, uint32_t first, char *out)
{
    // first names a start item and the end is the item right after it, so the start and end pairs
    // in the enum must stay adjacent. out needs VALUE_SIZE bytes.
    if (em_get_string_between_strings(text, &rule->items[first], &rule->items[first + 1], out,
                                      VALUE_SIZE) != 0)
        out[0] = 0;
}

// A short cut-out (extension or size text): 1 to 15 characters, else empty.
void short_cut_out(const char *text, const EM_STRING_RULE *rule, uint32_t first, char *out)
{
    // out needs the full VALUE_SIZE bytes although the result is short, because the length is
    // checked after the cut.
    cut_out(text, rule, first, out);
    if (ov_strlen(out) > SHORT_VALUE_MAX)
        out[0] = 0;
}

void remove_all(char *text, const char *pattern)
{
    // text must be a buffer of VALUE_SIZE bytes, as ITEM's name is.
    ov_replace_str(text, VALUE_SIZE, pattern, "");
}

} // namespace

void em_set_detect_regex(LIST *sites)
{
    // The old list is freed before the new one is stored, so the list that is already set must not
    // be passed again.
    em_free_detect_regex();
    g_regex_sites = sites;
}

void em_set_detect_string(LIST *sites)
{
    em_free_detect_string();
    g_string_sites = sites;
}

void em_free_detect_regex(void)
{
    free_sites<EM_REGEX_SITE>(g_regex_sites);
    // Clearing the pointer makes a second call harmless and tells em_get_url_by_regex that there
    // are no rules.
    g_regex_sites = nullptr;
}

void em_free_detect_string(void)
{
    free_sites<EM_STRING_SITE>(g_string_sites);
    g_string_sites = nullptr;
}

void em_free_regex_site_list(LIST *sites)
{
    free_sites<EM_REGEX_SITE>(sites);
}

void em_free_string_site_list(LIST *sites)
{
    free_sites<EM_STRING_SITE>(sites);
}

int32_t em_detect_regex_match_working(const char *text, const char *pattern, char *out,
                                      uint32_t size)
{
    out[0] = 0;
    regex_t compiled;
    int32_t ret = regcomp(&compiled, pattern, REG_EXTENDED);
    if (ret != 0)
        return ret;
    // Slot 0 is the whole match and slot 1 is group 1. For "size: ([0-9]+)" on "size: 42 MB", slot
    // 1 runs from 6 to 8 and out becomes "42". A pattern without a group still returns 0, with out
    // empty.
    regmatch_t match[2];
    ret = regexec(&compiled, text, 2, match, 0);
    if (ret == 0 && match[1].rm_so >= 0) {
        uint32_t length = static_cast<uint32_t>(match[1].rm_eo - match[1].rm_so);
        // A value that is too long is cut to fit, unlike em_get_string_between_strings, which
        // refuses it.
        if (length >= size)
            length = size - 1;
        ov_memcpy(out, text + match[1].rm_so, length);
        out[length] = 0;
    }
    regfree(&compiled);
    return ret;
}

int32_t em_get_string_between_strings(const char *text, const EM_STRING_ITEM *start,
                                      const EM_STRING_ITEM *end, char *out, uint32_t size)
{
    out[0] = 0;
    if (start->text[0] == 0 || end->text[0] == 0)
        return -1;
    const char *at = ov_strstr(text, start->text, 0);
    if (at == nullptr)
        return -1;
    uint32_t start_length = ov_strlen(start->text);
    // The search starts behind the start text, so both markers may be the same, such as a quote on
    // each side of a value.
    const char *close = ov_strstr(at + start_length, end->text, 0);
    if (close == nullptr)
        return -1;
    const char *begin = start->include ? at : at + start_length;
    const char *finish = end->include ? close + ov_strlen(end->text) : close;
    uint32_t length = static_cast<uint32_t>(finish - begin);
    // The length counts any included markers, and one byte must remain for the terminator. On
    // refusal out stays empty.
    if (length >= size)
        return -1;
    ov_memcpy(out, begin, length);
    out[length] = 0;
    return 0;
}

int32_t em_detect_by_regex_rule(EM_DETECT_PAGE *page, const char *text, const EM_REGEX_RULE *rule)
{
    if (rule->matching_scheme != EM_SCHEME_PER_BLOCK &&
        rule->matching_scheme != EM_SCHEME_PAGE_NAME)
        return -1;
    bool per_block = rule->matching_scheme == EM_SCHEME_PER_BLOCK;
    PAGE_LEVEL level = {};
    if (!per_block) {
        // These values are read once from the whole text. If the size expression finds nothing,
        // level.size stays 0 and still replaces the size of each item.
        level.name_used = level.size_used = level.keeps_type = true;
        char value[VALUE_SIZE];
        if (regex_value(text, rule->name, value, sizeof value))
            ov_strncpy(level.name, value, sizeof level.name - 1);
        if (regex_value(text, rule->file_size, value, sizeof value))
            level.size = em_filesize_str_to_u64(value);
    }
    // Regex blocks always keep both bounds.
    EM_STRING_ITEM start = {}, end = {};
    ov_strncpy(start.text, rule->start_string, sizeof start.text - 1);
    ov_strncpy(end.text, rule->end_string, sizeof end.text - 1);
    // The bound texts stay in the block so that the value expressions can refer to them.
    start.include = end.include = 1;
    for_each_block(text, &start, &end, [&](const char *block) {
        ITEM *item = nullptr;
        if (ov_malloc(sizeof *item, reinterpret_cast<void **>(&item)) != 0)
            return;
        ov_memset(item, 0, sizeof *item);
        regex_value(block, rule->download_url, item->link, sizeof item->link);
        // regex_value cuts at the buffer's end, so a link that fills it may be incomplete and is
        // dropped.
        if (ov_strlen(item->link) >= EM_DETECT_URL_SIZE - 1)
            item->link[0] = 0;
        // Limiting the name to EM_DETECT_NAME_SIZE here means that it always passes the length
        // test in detect_item.
        if (per_block)
            item->name_found = regex_value(block, rule->name, item->name, EM_DETECT_NAME_SIZE);
        regex_value(block, rule->name_append, item->append, sizeof item->append);
        regex_value(block, rule->suffix, item->suffix, sizeof item->suffix);
        char size[VALUE_SIZE];
        if (per_block && regex_value(block, rule->file_size, size, sizeof size)) {
            item->size_found = true;
            item->size = em_filesize_str_to_u64(size);
        }
        detect_item(page, item, &level);
        // detect_item copies what it needs into the record, so the item ends with its block.
        ov_free(item);
    });
    return 0;
}

int32_t em_detect_by_string_rule(EM_DETECT_PAGE *page, const char *text, const EM_STRING_RULE *rule)
{
    int32_t scheme = rule->matching_scheme;
    if (scheme < EM_SCHEME_PER_BLOCK || scheme > EM_SCHEME_PAGE_NAME_AND_SIZE)
        return -1;
    PAGE_LEVEL level = {};
    // One scratch buffer serves the page-level values and, captured by reference, each block.
    // Whatever a step leaves in it is still there for the next.
    char value[VALUE_SIZE];
    if (scheme != EM_SCHEME_PER_BLOCK) {
        level.name_used = true;
        cut_out(text, rule, EM_NAME_START, value);
        // A page-level name that is too long leaves level.name empty, and the items then keep the
        // name taken from their link.
        if (ov_strlen(value) < EM_DETECT_NAME_SIZE)
            ov_strncpy(level.name, value, sizeof level.name);
    }
    if (scheme == EM_SCHEME_PAGE_NAME_AND_SIZE) {
        level.size_used = true;
        short_cut_out(text, rule, EM_FILE_SIZE_START, value);
        level.size = value[0] != 0 ? em_filesize_str_to_u64(value) : 0;
    }
    // Both answers depend on the page URL alone, so they are looked up once, ahead of the blocks.
    bool search_site = host_in_page(page, EM_SETTING_DETECT_TORRENT_SEARCH);
    bool torrent_site = host_in_page(page, EM_SETTING_DETECT_TORRENT_SITE);
    for_each_block(text, &rule->items[EM_STRING_START], &rule->items[EM_STRING_END],
                   [&](const char *block) {
                       ITEM *item = nullptr;
                       if (ov_malloc(sizeof *item, reinterpret_cast<void **>(&item)) != 0)
                           return;
                       ov_memset(item, 0, sizeof *item);
                       cut_out(block, rule, EM_DOWNLOAD_URL_START, item->link);
                       // Decoding has to come before detect_item, which judges the link's kind by
                       // its text. If it fails, the link stays as cut out.
                       if (search_site && item->link[0] != 0) {
                           char decoded[VALUE_SIZE] = {};
                           if (url_object_decode_ex(item->link, decoded, sizeof decoded) >= 0)
                               ov_strncpy(item->link, decoded, sizeof item->link);
                       }
                       if (scheme == EM_SCHEME_PER_BLOCK) {
                           cut_out(block, rule, EM_NAME_START, item->name);
                           item->name_found = item->name[0] != 0;
                           if (item->name_found && search_site) {
                               // The emphasis tags would otherwise end up in the file name.
                               remove_all(item->name, "<em>");
                               remove_all(item->name, "</em>");
                           }
                           // On a torrent site a block without a name gives no record; elsewhere
                           // the link supplies the name.
                           item->drop = !item->name_found && torrent_site;
                           short_cut_out(block, rule, EM_FILE_SIZE_START, value);
                       } else {
                           // Without this reset, value would still hold page-level text or the
                           // size of an earlier block and be read as this block's size. Scheme 3
                           // cuts nothing here, as its page-level size wins anyway.
                           value[0] = 0;
                           if (scheme == EM_SCHEME_PAGE_NAME)
                               short_cut_out(block, rule, EM_FILE_SIZE_START, value);
                       }
                       if (value[0] != 0) {
                           item->size_found = true;
                           item->size = em_filesize_str_to_u64(value);
                       }
                       cut_out(block, rule, EM_NAME_APPEND_START, item->append);
                       short_cut_out(block, rule, EM_SUFFIX_START, item->suffix);
                       detect_item(page, item, &level);
                       ov_free(item);
                   });
    return 0;
}

int32_t em_get_url_by_regex(EM_DETECT_PAGE *page, const char *text)
{
    if (g_regex_sites == nullptr)
        return -1;
    for (LIST_ITERATOR it = list_begin(g_regex_sites); it != list_end(g_regex_sites);
         it = list_next(it)) {
        auto *site = reinterpret_cast<EM_REGEX_SITE *>(it->data);
        regex_t compiled;
        // A site whose expression does not compile is passed over and the later ones still get
        // their turn. REG_NOSUB is enough, since only match or no match counts.
        if (regcomp(&compiled, site->url, REG_EXTENDED | REG_NOSUB) != 0)
            continue;
        bool matches = regexec(&compiled, page->url, 0, nullptr, 0) == 0;
        regfree(&compiled);
        if (!matches)
            continue;
        for (LIST_ITERATOR r = list_begin(&site->rules); r != list_end(&site->rules);
             r = list_next(r))
            em_detect_by_regex_rule(page, text, reinterpret_cast<EM_REGEX_RULE *>(r->data));
        // The first matching site settles the result even if its rules gave no link, so later
        // sites are not tried.
        return 0;
    }
    return -1;
}

int32_t em_get_url_by_string(EM_DETECT_PAGE *page, const char *text)
{
    if (g_string_sites == nullptr)
        return -1;
    for (LIST_ITERATOR it = list_begin(g_string_sites); it != list_end(g_string_sites);
         it = list_next(it)) {
        auto *site = reinterpret_cast<EM_STRING_SITE *>(it->data);
        // An entry without a URL text belongs to no page. The text may stand anywhere in the page
        // URL, so the list order decides when several entries fit.
        if (site->url[0] == 0 || ov_strstr(page->url, site->url, 0) == nullptr)
            continue;
        for (LIST_ITERATOR r = list_begin(&site->rules); r != list_end(&site->rules);
             r = list_next(r))
            em_detect_by_string_rule(page, text, reinterpret_cast<EM_STRING_RULE *>(r->data));
        return 0;
    }
    return -1;
}
