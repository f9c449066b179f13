/*
 * Makes and frees the records that describe a file on an FTP server, and answers questions about
 * them. Callers hold the generic RESOURCE pointer; ftp_resource_of turns it back into the FTP
 * record after checking its kind. Records come from one slab, so the module's init must run before
 * the first create. Pipes later write what they learn of the server into the same record.
 */
#include "ftp_resource.h"

#include "ftp_pipe.h"
#include "ov_disk.h"
#include "ov_file_name.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

enum : uint32_t { RESOURCES_PER_BLOCK = 16 };

SLAB *g_resource_slab;

} // namespace

int init_ftp_resource_module(void)
{
    return mpool_create_slab_once(&g_resource_slab, sizeof(FTP_SERVER_RESOURCE),
                                  RESOURCES_PER_BLOCK);
}

int uninit_ftp_resource_module(void)
{
    mpool_destory_slab_once(&g_resource_slab);
    return 0;
}

FTP_SERVER_RESOURCE *ftp_resource_of(RESOURCE *resource)
{
    // The cast relies on head being the first member of FTP_SERVER_RESOURCE.
    return resource && get_resource_type(resource) == RESOURCE_KIND_FTP
               ? reinterpret_cast<FTP_SERVER_RESOURCE *>(resource)
               : nullptr;
}

int ftp_resource_create(const char *url, uint32_t url_length, uint32_t origin, RESOURCE **resource)
{
    if (!url || url_length == 0 || url_length >= 1024 || !resource)
        return FTP_PIPE_ERR_BAD_URL;
    URL_OBJECT parsed;
    // A file name is required because SIZE, MDTM, MLST and RETR are all built from it. Parsing
    // into a local first means a bad URL takes no slip.
    if (ov_url_to_object(url, url_length, &parsed) != 0 || parsed.type != URL_TYPE_FTP ||
        parsed.has_query || ov_strchr(parsed.path, '?', 0) || !parsed.file_name ||
        parsed.file_name_len == 0)
        return FTP_PIPE_ERR_BAD_URL;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_resource_slab, &mem);
    if (ret != 0)
        return ret;
    FTP_SERVER_RESOURCE *r = static_cast<FTP_SERVER_RESOURCE *>(mem);
    *r = FTP_SERVER_RESOURCE{};
    // Must follow the reset above, which would wipe the head again.
    init_resource_info(&r->head, RESOURCE_KIND_FTP);
    r->url = parsed;
    // The plain copy leaves directory and file_name pointing into parsed, which is gone on return.
    ov_url_object_set_path(&r->url, parsed.path, ov_strlen(parsed.path)); // re-aim its pointers
    r->origin = origin;
    if (origin)
        set_resource_level(&r->head, RESOURCE_LEVEL_CDN);
    *resource = &r->head;
    return 0;
}

int ftp_resource_destroy(RESOURCE **resource)
{
    FTP_SERVER_RESOURCE *r = resource ? ftp_resource_of(*resource) : nullptr;
    if (!r)
        return FTP_PIPE_ERR_BAD_RESOURCE;
    uninit_resource_info(&r->head);
    mpool_free_slip(g_resource_slab, r);
    *resource = nullptr;
    return 0;
}

uint32_t ftp_resource_is_support_range(RESOURCE *resource)
{
    // Also 0 while nothing is known yet: a pipe sets the flag on a FEAT reply naming REST or on a
    // 350, and clears it when REST is refused.
    FTP_SERVER_RESOURCE *r = ftp_resource_of(resource);
    return r ? r->supports_ranges : 0;
}

// Returns 1 with a name and 0 without one, unlike the functions here that return an error code;
// name is written only on success.
int ftp_resource_get_file_name(RESOURCE *resource, char *name, uint32_t capacity,
                               uint32_t allow_fallback)
{
    FTP_SERVER_RESOURCE *r = ftp_resource_of(resource);
    if (!r)
        return 0;
    const URL_OBJECT *url = &r->url;
    if (!name || capacity == 0 || !url->file_name || (!url->known_suffix && !allow_fallback))
        return 0;
    char buffer[OV_FILE_NAME_SIZE];
    if (url->file_name_len >= static_cast<uint32_t>(OV_FILE_NAME_SIZE) - URL_SUFFIX_SIZE)
        return 0;
    // Decoding works in place, so it gets a copy: the URL's own form is still needed for commands.
    ov_memcpy(buffer, url->file_name, url->file_name_len);
    buffer[url->file_name_len] = '\0';
    // Validity and length are judged after decoding, on the final name; capacity must also hold
    // the NUL.
    if (!ov_decode_file_name(buffer, url->known_suffix ? url->suffix : "") ||
        !ov_is_file_name_valid(buffer) || ov_strlen(buffer) >= capacity)
        return 0;
    ov_strncpy(name, buffer, ov_strlen(buffer) + 1);
    return 1;
}
