// The FTP server resource: one ftp URL a task can fetch its file from.
#pragma once

#include <cstdint>

#include "resource.h"

int ftp_resource_create(const char *url, uint32_t url_length, uint32_t origin, RESOURCE **resource);
int ftp_resource_destroy(RESOURCE **resource);
uint32_t ftp_resource_is_support_range(RESOURCE *resource);
// 1 when a valid file name was written, else 0.
int ftp_resource_get_file_name(RESOURCE *resource, char *name, uint32_t capacity,
                               uint32_t allow_fallback);
