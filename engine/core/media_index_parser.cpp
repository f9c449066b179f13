// The media index parser's entry: the parser of the kind, or for a format it
// cannot read, the first unit and a default bit rate.
#include "media_index_parser.h"

// Neither the head nor the file size is looked at, so even an empty head gets unit 0. The bit rate
// is written only after the range went in, so a failed add leaves it as it was.
int ip_get_index_range_list_unknown_by_file_head(const uint8_t *, uint32_t, uint64_t,
                                                 RANGE_LIST *index_ranges, uint32_t *bit_rate)
{
    const RANGE first_unit = {0, 1};
    int ret = range_list_add_range(index_ranges, &first_unit, nullptr, nullptr);
    if (ret != 0)
        return ret;
    *bit_rate = IP_UNKNOWN_BIT_RATE;
    return 0;
}

int ip_get_index_range_list_by_file_head(const uint8_t *head, uint32_t head_len, uint64_t file_size,
                                         int kind, RANGE_LIST *index_ranges, uint32_t *bit_rate)
{
    // A null head is accepted with length 0: an unknown kind then still succeeds, while the
    // RealMedia parser fails its first read with IP_ERR_HEAD_SHORT.
    if ((!head && head_len != 0) || !index_ranges || !bit_rate)
        return OV_ERR_INVALID_ARGUMENT;
    switch (kind) {
    case IP_KIND_RMVB:
        return ip_get_index_range_list_rmvb_by_file_head(head, head_len, file_size, index_ranges,
                                                         bit_rate);
    case IP_KIND_WMV:
        return ip_get_index_range_list_wmv_by_file_head(head, head_len, file_size, index_ranges,
                                                        bit_rate);
    case IP_KIND_FLV:
        return ip_get_index_range_list_flv_by_file_head(head, head_len, file_size, index_ranges,
                                                        bit_rate);
    // Kinds are compared as whole values, not as bits: 3 ends here too, as do 0 and negative
    // numbers.
    default:
        return ip_get_index_range_list_unknown_by_file_head(head, head_len, file_size, index_ranges,
                                                            bit_rate);
    }
}
