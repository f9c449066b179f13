/*
 * Calls the index parser once on the given head and copies its range list into a vector, so
 * callers compare plain values and handle no list nodes.
 */
#include "media_index_helper.h"

MediaIndexAnswer parse_media_head(const std::string &head, uint64_t file_size, int kind)
{
    init_range_module(); // creates its pools only once
    RANGE_LIST list;
    range_list_init(&list);
    MediaIndexAnswer answer{0, {}, 0xDEADBEEF};
    answer.ret = ip_get_index_range_list_by_file_head(
        reinterpret_cast<const uint8_t *>(head.data()), static_cast<uint32_t>(head.size()),
        file_size, kind, &list, &answer.bit_rate);
    RANGE_LIST_NODE *node = nullptr;
    range_list_get_head_node(&list, &node);
    while (node) {
        answer.ranges.push_back(node->range);
        range_list_get_next_node(&list, node, &node);
    }
    // The vector holds copies, so the answer outlives the nodes.
    range_list_clear(&list);
    return answer;
}
