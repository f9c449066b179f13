// The text subtitle reader on arbitrary file contents: any format it
// recognises must load or fail cleanly, and lookups over the result stay
// within the list.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "sub_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("subtitle", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
        char path[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        subtitle_list *list = sub_read_file(path, 25.0f);
        if (list != nullptr) {
            if (list->count <= 0 || list->count > SUB_MAX_ENTRIES)
                __builtin_trap();
            for (int i = 0; i < list->count; ++i) {
                const subtitle_entry &e = list->entries[i];
                if (e.lines < 0 || e.lines > SUB_MAX_TEXT)
                    __builtin_trap();
                for (int l = 0; l < e.lines; ++l)
                    if (e.text[l] == nullptr)
                        __builtin_trap();
            }
            for (int key : {0, 1, 150, 100000, 150, 7, 1 << 30})
                find_sub(list, key);
            sub_free(list);
        }
    }
    close(fd);
    return 0;
}
