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

int ftp_resource_create(const char *url, uint32_t url_length, uint32_t origin,
                        FTP_SERVER_RESOURCE **resource)
{
    if (!url || url_length == 0 || url_length >= 1024 || !resource)
        return FTP_PIPE_ERR_BAD_URL;
    URL_OBJECT parsed;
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
    init_resource_info(&r->head, RESOURCE_KIND_FTP);
    r->url = parsed;
    ov_url_object_set_path(&r->url, parsed.path, ov_strlen(parsed.path)); // re-aim its pointers
    r->origin = origin;
    if (origin)
        set_resource_level(&r->head, RESOURCE_LEVEL_CDN);
    *resource = r;
    return 0;
}

int ftp_resource_destroy(FTP_SERVER_RESOURCE **resource)
{
    if (!resource || !*resource || get_resource_type(&(*resource)->head) != RESOURCE_KIND_FTP)
        return FTP_PIPE_ERR_BAD_RESOURCE;
    uninit_resource_info(&(*resource)->head);
    mpool_free_slip(g_resource_slab, *resource);
    *resource = nullptr;
    return 0;
}

uint32_t ftp_resource_is_support_range(const FTP_SERVER_RESOURCE *resource)
{
    return resource->supports_ranges;
}

int ftp_resource_get_file_name(FTP_SERVER_RESOURCE *resource, char *name, uint32_t capacity,
                               uint32_t allow_fallback)
{
    const URL_OBJECT *url = &resource->url;
    if (!name || capacity == 0 || !url->file_name || (!url->known_suffix && !allow_fallback))
        return 0;
    char buffer[OV_FILE_NAME_SIZE];
    if (url->file_name_len >= static_cast<uint32_t>(OV_FILE_NAME_SIZE) - URL_SUFFIX_SIZE)
        return 0;
    ov_memcpy(buffer, url->file_name, url->file_name_len);
    buffer[url->file_name_len] = '\0';
    if (!ov_decode_file_name(buffer, url->known_suffix ? url->suffix : "") ||
        !ov_is_file_name_valid(buffer) || ov_strlen(buffer) >= capacity)
        return 0;
    ov_strncpy(name, buffer, ov_strlen(buffer) + 1);
    return 1;
}
