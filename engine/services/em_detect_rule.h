// Detection rules of configured sites: where a site's pages hold their
// downloadable links, names, name additions, extensions and sizes, written
// with regular expressions or with start and end texts. The offline client
// sets the lists from the service's configuration; page detection reads a
// page with the rules of the first site it belongs to. Manager thread only.
#pragma once

#include <cstdint>

#include "em_detect.h"
#include "ov_list.h"

enum : uint32_t {
    EM_REGEX_TEXT_SIZE = 128,
    EM_STRING_TEXT_SIZE = 64,
    EM_SITE_URL_SIZE = 1024,
    EM_STRING_ITEM_COUNT = 12,
};

// Matching schemes: per block, or with a page-level name (and size).
enum : int32_t {
    EM_SCHEME_PER_BLOCK = 1,
    EM_SCHEME_PAGE_NAME = 2,
    EM_SCHEME_PAGE_NAME_AND_SIZE = 3, // string rules only
};

// POSIX extended expressions; each value is the text of group 1. Empty: absent.
struct EM_REGEX_RULE {
    int32_t matching_scheme;
    char start_string[EM_REGEX_TEXT_SIZE]; // block bounds: plain texts
    char end_string[EM_REGEX_TEXT_SIZE];
    char download_url[EM_REGEX_TEXT_SIZE];
    char name[EM_REGEX_TEXT_SIZE];
    char name_append[EM_REGEX_TEXT_SIZE];
    char suffix[EM_REGEX_TEXT_SIZE];
    char file_size[EM_REGEX_TEXT_SIZE];
};

struct EM_REGEX_SITE {
    char url[EM_SITE_URL_SIZE]; // expression matched against the page URL
    LIST rules;                 // EM_REGEX_RULE *, owned
};

// A marker text and whether it belongs to the value cut out at it.
struct EM_STRING_ITEM {
    char text[EM_STRING_TEXT_SIZE];
    int32_t include;
};

// Items in order.
enum : uint32_t {
    EM_STRING_START,
    EM_STRING_END,
    EM_DOWNLOAD_URL_START,
    EM_DOWNLOAD_URL_END,
    EM_NAME_START,
    EM_NAME_END,
    EM_NAME_APPEND_START,
    EM_NAME_APPEND_END,
    EM_SUFFIX_START,
    EM_SUFFIX_END,
    EM_FILE_SIZE_START,
    EM_FILE_SIZE_END,
};

struct EM_STRING_RULE {
    int32_t matching_scheme;
    EM_STRING_ITEM items[EM_STRING_ITEM_COUNT];
};

struct EM_STRING_SITE {
    char url[EM_SITE_URL_SIZE]; // found as a substring of the page URL
    LIST rules;                 // EM_STRING_RULE *, owned
};

// A list is an ov_malloc LIST of ov_malloc sites (EM_REGEX_SITE * or
// EM_STRING_SITE *) whose rules are ov_malloc blocks. Setting frees the
// current list whole and keeps the new one (or none).
void em_set_detect_regex(LIST *sites);
void em_set_detect_string(LIST *sites);
void em_free_detect_regex(void);
void em_free_detect_string(void);
// Frees a list that was never set.
void em_free_regex_site_list(LIST *sites);
void em_free_string_site_list(LIST *sites);

// Run the rules of the first site that the page belongs to: 0, or -1 when
// there is no list or no site for the page.
int32_t em_get_url_by_regex(EM_DETECT_PAGE *page, const char *text);
int32_t em_get_url_by_string(EM_DETECT_PAGE *page, const char *text);
// One rule; -1 for a scheme it does not have.
int32_t em_detect_by_regex_rule(EM_DETECT_PAGE *page, const char *text, const EM_REGEX_RULE *rule);
int32_t em_detect_by_string_rule(EM_DETECT_PAGE *page, const char *text,
                                 const EM_STRING_RULE *rule);

// Group 1 of the first match of pattern in text into out (size bytes): 0;
// no match: empty and REG_NOMATCH; a pattern that does not compile: its code.
int32_t em_detect_regex_match_working(const char *text, const char *pattern, char *out,
                                      uint32_t size);
// The text between start and the next end after it into out (size bytes),
// with the markers whose flags are set: 0, or -1 when either is missing or
// the value does not fit.
int32_t em_get_string_between_strings(const char *text, const EM_STRING_ITEM *start,
                                      const EM_STRING_ITEM *end, char *out, uint32_t size);
