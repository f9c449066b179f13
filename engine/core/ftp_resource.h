// The FTP server resource: one ftp URL a task can fetch its file from. Pipes
// on it write back what the server told them: the file size, whether it
// resumes transfers (REST), and a directory corrected from a 550 reply.
// Engine thread only.
#pragma once

#include <cstdint>

#include "ov_url.h"
#include "resource.h"

enum : uint64_t { FTP_SIZE_UNKNOWN = 0xFFFFFFFFFFFFFFFFull }; // asked for, still unknown

struct FTP_SERVER_RESOURCE {
    RESOURCE head; // kind 103
    URL_OBJECT url;
    uint64_t file_size;       // from SIZE or the transfer reply; 0 before anyone asked
    uint32_t origin;          // the task's own URL
    uint32_t size_known;      // the size was read from the server
    uint32_t path_corrected;  // the directory was corrected once from a 550 reply
    uint32_t supports_ranges; // the server advertised or accepted REST
    uint32_t rest_refused;    // the server refused REST: it sends files only from their start
};

int init_ftp_resource_module(void);
int uninit_ftp_resource_module(void);

// The URL must be shorter than 1024 characters, of type ftp, without a query,
// with a path and a file name; else 10247.
// The connect manager holds resources of every kind by their head: these
// calls take the head and check the kind.
int ftp_resource_create(const char *url, uint32_t url_length, uint32_t origin, RESOURCE **resource);
// 10246 for a resource that is not an FTP one.
int ftp_resource_destroy(RESOURCE **resource);
uint32_t ftp_resource_is_support_range(RESOURCE *resource);
// The URL's file name, decoded with its suffix when that is a known one,
// otherwise only when the fallback is allowed (decoded without suffix). 1
// when a valid name was written, else 0.
int ftp_resource_get_file_name(RESOURCE *resource, char *name, uint32_t capacity,
                               uint32_t allow_fallback);
// The FTP record behind a head; null for any other kind.
FTP_SERVER_RESOURCE *ftp_resource_of(RESOURCE *resource);
