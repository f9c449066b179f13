// Detects the links of the input as a page file, with the page URL chosen
// by its first byte (a plain page, the special sites, and sites with regex
// and string rules), and checks every record handed out.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "em_detect.h"
#include "em_detect_rule.h"
#include "em_link.h"
#include "fuzz_scratch.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "ov_settings.h"

// The do/while (0) makes the macro a single statement, usable before else. Unlike assert, it stays
// active when NDEBUG is defined.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

// Builds a heap list holding one site with one rule. The rule is copied because the caller's is a
// local that dies while the detector still holds the list. SITE must have a url array and a rules
// list.
template <typename SITE, typename RULE> static LIST *one_site(const char *url, const RULE &rule)
{
    LIST *sites = nullptr;
    SITE *site = nullptr;
    RULE *copy = nullptr;
    CHECK(ov_malloc(sizeof *sites, reinterpret_cast<void **>(&sites)) == 0);
    CHECK(ov_malloc(sizeof *site, reinterpret_cast<void **>(&site)) == 0);
    CHECK(ov_malloc(sizeof *copy, reinterpret_cast<void **>(&copy)) == 0);
    list_init(sites);
    // Zeroing must come before the url and rules are filled in, or it would wipe them.
    std::memset(site, 0, sizeof *site);
    std::snprintf(site->url, sizeof site->url, "%s", url);
    list_init(&site->rules);
    *copy = rule;
    // List nodes carry plain integers, so the pointers are stored as uintptr_t.
    list_push(&site->rules, reinterpret_cast<uintptr_t>(copy));
    list_push(sites, reinterpret_cast<uintptr_t>(site));
    return sites;
}

static void set_rules(void)
{
    EM_REGEX_RULE regex = {};
    regex.matching_scheme = 1;
    std::strcpy(regex.start_string, "<tr>");
    std::strcpy(regex.end_string, "</tr>");
    // The group captures the link: href="/a.zip" yields /a.zip.
    std::strcpy(regex.download_url, "href=\"([^\"]+)\"");
    std::strcpy(regex.name, ">([^<]+)</a>");
    std::strcpy(regex.name_append, "\\[([^]]+)\\]");
    // The unit letter is optional, so both <td>1.5GB and <td>300B match, capturing 1.5GB and 300B.
    std::strcpy(regex.file_size, "<td>([0-9.,]+[KMG]?B)");
    em_set_detect_regex(one_site<EM_REGEX_SITE>("^http://rules\\.test/", regex));
    EM_STRING_RULE text = {};
    text.matching_scheme = 3;
    const char *items[EM_STRING_ITEM_COUNT] = {"<li", "</li>", "href=\"", "\"",   "<h1>",  "</h1>",
                                               "(",   ")",     "<s>",     "</s>", "size=", ";"};
    for (uint32_t i = 0; i < EM_STRING_ITEM_COUNT; ++i)
        std::snprintf(text.items[i].text, sizeof text.items[i].text, "%s", items[i]);
    // Only the first item has include set; the others keep the zero from the initializer.
    text.items[0].include = 1;
    em_set_detect_string(one_site<EM_STRING_SITE>("strings.test", text));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process. Settings must be initialized before the hosts are stored, and the
    // rules stay installed for all later inputs.
    static bool started = [] {
        if (gq_os_init(nullptr) != 0 || settings_initialize() != 0)
            return false;
        settings_set_str_item(EM_SETTING_DETECT_RESOURCE_HOST, "res.test");
        settings_set_str_item(EM_SETTING_DETECT_FILM_HOST, "film.test");
        settings_set_str_item(EM_SETTING_DETECT_OUTSIDE_HOST, "outside.test");
        // Same host as the string rule site, so that page meets both the setting and the rule.
        settings_set_str_item(EM_SETTING_DETECT_TORRENT_SEARCH, "strings.test");
        set_rules();
        return true;
    }();
    CHECK(started);
    if (size < 1 || size > 262144)
        return 0;
    const char *pages[] = {"http://pages.test/dir/index.html", "http://film.test/a",
                           "http://www.res.test/list",         "http://outside.test/x",
                           "http://rules.test/list",           "http://strings.test/p"};
    const char *page = pages[data[0] % (sizeof pages / sizeof pages[0])];
    const std::string path = fuzz_write_file("page.html", data + 1, size - 1);

    uint32_t count = 0;
    EM_DOWNLOADABLE_URL *links = nullptr;
    if (em_get_downloadable_url_from_webpage(path.c_str(), page, &count, &links) != 0) {
        // A failure must hand out nothing, which is why returning here without a free leaks
        // nothing.
        CHECK(count == 0 && links == nullptr);
        return 0;
    }
    // Success without links must give a null pointer, and a non-null array must hold at least one
    // record.
    CHECK((count == 0) == (links == nullptr));
    for (uint32_t i = 0; i < count; ++i) {
        const EM_DOWNLOADABLE_URL &r = links[i];
        CHECK(r.url_type >= EM_URL_HTTP_FILE && r.url_type <= EM_URL_HTTP_TORRENT);
        // Looks for the terminator within the field itself, so an unterminated name is caught
        // without reading past it.
        CHECK(std::memchr(r.name, 0, sizeof r.name) != nullptr);
        CHECK(std::memchr(r.url, 0, sizeof r.url) != nullptr);
        CHECK(r.status == 0);
    }
    // The records are one block with their texts stored inline, so a single free releases them
    // all.
    ov_free(links);
    return 0;
}
