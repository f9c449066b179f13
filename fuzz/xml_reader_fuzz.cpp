// The XML reader over arbitrary file content. Besides memory safety it checks
// that every end callback gets the handle, extra value and depth of its start,
// and that text is never reported empty.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "ov_list.h"
#include "ov_xml.h"

namespace
{

struct Shadow {
    std::vector<uintptr_t> open; // handles of the open elements
    uintptr_t next = 1;
};

int on_start(void *user, uintptr_t parent, uintptr_t parent_extra, int32_t depth, const char *,
             uintptr_t *handle, uintptr_t *extra)
{
    auto *s = static_cast<Shadow *>(user);
    uintptr_t expect_parent = s->open.empty() ? 0 : s->open.back();
    if (parent != expect_parent || parent_extra != expect_parent * 2 ||
        depth != (int32_t)s->open.size())
        __builtin_trap();
    *handle = s->next++;
    *extra = *handle * 2;
    s->open.push_back(*handle);
    return 0;
}

int on_end(void *user, uintptr_t handle, uintptr_t extra, int32_t depth, const char *)
{
    auto *s = static_cast<Shadow *>(user);
    if (s->open.empty() || s->open.back() != handle || extra != handle * 2 ||
        depth != (int32_t)s->open.size() - 1)
        __builtin_trap();
    s->open.pop_back();
    return 0;
}

int on_attr(void *, uintptr_t, uintptr_t, int32_t, const char *name, const char *value)
{
    return (int)(strlen(name) + strlen(value));
}

int on_text(void *, uintptr_t, uintptr_t, int32_t, const char *text)
{
    if (!*text)
        __builtin_trap();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XML_SERVICE *service = [] {
        list_alloctor_init();
        return create_xml_service();
    }();
    if (!service)
        return 0;
    const std::string path = fuzz_write_file("input.xml", data, size);
    Shadow shadow;
    read_xml_file(service, path.c_str(), (uint32_t)path.size(), &shadow, on_start, on_end, on_attr,
                  on_text);
    return 0;
}
