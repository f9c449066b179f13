// The media index parser over hostile heads. Input: one byte choosing the
// kind, four bytes of file size (little-endian, in 256-byte steps), then the
// head. The head sits in a buffer of its own exact size so that any read
// past it is caught; an answer must stay inside the file, a failure must add
// nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_index_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        init_range_module();
        return true;
    }();
    (void)started;
    if (size < 5)
        return 0;
    const int kinds[] = {IP_KIND_RMVB, IP_KIND_WMV, IP_KIND_FLV, 5};
    int kind = kinds[data[0] % 4];
    uint64_t file_size = 0;
    for (int i = 0; i < 4; ++i)
        file_size |= static_cast<uint64_t>(data[1 + i]) << (8 * i + 8);
    std::vector<uint8_t> head(data + 5, data + size);

    RANGE_LIST list;
    range_list_init(&list);
    uint32_t bit_rate = 0xDEADBEEF;
    int ret = ip_get_index_range_list_by_file_head(head.data(), static_cast<uint32_t>(head.size()),
                                                   file_size, kind, &list, &bit_rate);
    if (ret != 0 && (range_list_size(&list) != 0 || bit_rate != 0xDEADBEEF))
        abort();
    if (ret == 0 && range_list_size(&list) > 1)
        abort();
    RANGE_LIST_NODE *node = nullptr;
    range_list_get_head_node(&list, &node);
    if (ret == 0 && kind == 5 &&
        (!node || node->range.index != 0 || node->range.num != 1 || bit_rate != 0x200000))
        abort();
    if (node && kind != 5 &&
        static_cast<uint64_t>(node->range.index) + node->range.num > compute_unit_num(file_size))
        abort();
    range_list_clear(&list);
    return 0;
}
