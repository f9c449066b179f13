// The site rules of web-page detection, fetched from the configuration host
// every two hours: "detect_regex_config.xml" (rules by regular expression)
// and "detect_string_config.xml" (rules by marker texts, with a local copy in
// the system folder standing in when the host cannot be reached). The files
// are outside input: a file that is too large or does not parse leaves the
// rules in force as they are.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "ov_list.h"

#define LX_REGEX_CONFIG_FILE "detect_regex_config.xml"
#define LX_STRING_CONFIG_FILE "detect_string_config.xml"

enum : uint32_t {
    LX_CONFIG_FIRST_MS = 5000,
    LX_CONFIG_RETRY_MS = 5000,
    LX_CONFIG_REFRESH_MS = 7200000,
    LX_MAX_CONFIG_SIZE = 1024 * 1024, // larger files are refused
};

enum : int {
    LX_ERR_CONFIG_TOO_LARGE = 107547,
};

// Module start: both refresh timers, first after 5 s. Module stop: the timers
// cancelled and the regex rules cleared.
void lx_detect_config_start(void);
void lx_detect_config_stop(void);

// Start the two downloads (no callback); the start error, else 0.
int lx_get_detect_regex(void);
int lx_get_detect_string(void);
int32_t em_update_regex_timeout(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                                uint32_t elapsed_ms, uint32_t msg_id);
int32_t em_update_detect_string_timeout(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                                        uint32_t elapsed_ms, uint32_t msg_id);

// A configuration file into a new site list (em_detect_rule.h): 0 with the
// list; the reader's error, 107547 for a file over 1 MiB, or a file error.
int lx_parse_detect_regex_config(const char *path, LIST **sites);
int lx_parse_detect_string_config(const char *path, LIST **sites);
