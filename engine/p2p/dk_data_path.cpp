/*
 * Joins a name to the configured data folder, adding a slash only where the folder lacks one, and
 * cuts the result to the caller's buffer size.
 */
#include "dk_data_path.h"

#include <cstdio>
#include <cstring>

#include "ov_settings.h"

void dk_data_file_path(const char *name, char *out, uint32_t size)
{
    char folder[SETTINGS_TEXT_SIZE] = "";
    if (name[0] != '/')
        settings_get_str_item("system.system_path", folder);
    if (folder[0] == 0) {
        snprintf(out, size, "%s", name);
        return;
    }
    if (name[0] == '.' && name[1] == '/')
        name += 2;
    size_t length = strlen(folder);
    snprintf(out, size, "%s%s%s", folder, folder[length - 1] == '/' ? "" : "/", name);
}
