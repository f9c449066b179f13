// The task list with the paging the client does on its own (a first page of
// 100 tasks, then up to about five larger pages merged in offset order), and
// the expired or deleted list.
#pragma once

#include <cstdint>

#include "vaveri_records.h"

enum : uint32_t { LX_FIRST_PAGE_COUNT = 100 };

void lx_list_init(void);
// Frees the pages held until their turn (their reply files are deleted).
void lx_discard_pages(void);
// The page size for a list of total tasks: the smallest multiple of 100 that
// splits what follows the first page into at most about five pages.
uint32_t lx_page_size(uint32_t total);

int lx_get_task_list(const VAVERI_TASK_LIST_PARAM *param, uint32_t *id);
int lx_get_overdue_or_deleted_task_list(const VAVERI_OVERDUE_LIST_PARAM *param, uint32_t *id);
