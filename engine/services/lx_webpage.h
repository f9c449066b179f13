// The downloadable links of web pages: the page fetched by GET, read by the
// page detection, its links kept per page for this run and handed out by
// id, each marked when it already is an offline task. The module must be
// started; no login is needed.
#pragma once

#include <cstdint>

#include "em_detect.h"
#include "vaveri_records.h"

void lx_webpage_init(void);
// Frees every page's links (module stop).
void lx_webpage_clear(void);

// 102439 for a page URL that is not "http://" or too long; a page detected
// before answers at once (action id -1); 102403 while the same page is being
// fetched (another page's detection is superseded: its callback never
// comes); 1726 without the network.
int lx_get_downloadable_url_from_webpage(const char *page_url, uintptr_t user_data,
                                         vaveri_webpage_callback callback, uint32_t *id);
// Ids of a page's links (count 0 and 102439 for a page not detected).
int lx_get_downloadable_url_ids(const char *page_url, uint32_t *ids, uint32_t *count);
// A link by id, its status 2 when an offline task has it, else 0.
int lx_get_downloadable_url_info(uint32_t link_id, EM_DOWNLOADABLE_URL *out);
// Marks a detected link as an offline task after a create: 1624 for an
// empty link, 102439 for one that is not among the links handed out.
int lx_set_downloadable_url_status_to_vaveri(const char *link);
