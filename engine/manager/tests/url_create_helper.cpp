/*
 * Turns C++ strings into a create record of borrowed pointers and byte lengths.
 */
#include "url_create_helper.h"

GQM_CREATE_TASK url_create(const std::string &url, const std::string &folder,
                           const std::string &name, bool paused)
{
    // Zeroing keeps a folder or name skipped below at null with length 0.
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_URL;
    create.url = url.c_str();
    create.url_length = (uint32_t)url.size();
    if (!folder.empty()) {
        create.folder_path = folder.c_str();
        create.folder_path_length = (uint32_t)folder.size();
    }
    if (!name.empty()) {
        create.file_name = name.c_str();
        create.file_name_length = (uint32_t)name.size();
    }
    create.create_paused = paused ? 1 : 0;
    return create;
}
