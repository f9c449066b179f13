/*
 * Keeps two range lists per BT_RANGE_DOWNLOAD_INFO, one of received ranges and one of needed
 * ranges, and passes the work on to the range list functions. Adding to or deleting from one list
 * leaves the other as it is; only brdi_adjust_resv_range_list brings them together, using the
 * needed list as a mask on the received one.
 */
#include "bt_range_switch.h"

int brdi_init_stuct(BT_RANGE_DOWNLOAD_INFO *info)
{
    range_list_init(&info->received);
    return range_list_init(&info->needed);
}

int brdi_uninit_stuct(BT_RANGE_DOWNLOAD_INFO *info)
{
    range_list_clear(&info->received);
    return range_list_clear(&info->needed);
}

// Hands out the list itself and not a copy, so a change made through the pointer changes what
// later calls here see.
RANGE_LIST *brdi_get_recved_range_list(BT_RANGE_DOWNLOAD_INFO *info)
{
    return &info->received;
}

RANGE_LIST *brdi_get_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info)
{
    return &info->needed;
}

int brdi_add_recved_range(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range)
{
    return range_list_add_range(&info->received, range, nullptr, nullptr);
}

int brdi_del_recved_range(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range)
{
    return range_list_delete_range(&info->received, range, nullptr, nullptr);
}

int brdi_add_cur_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range)
{
    return range_list_add_range(&info->needed, range, nullptr, nullptr);
}

int brdi_del_cur_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range)
{
    return range_list_delete_range(&info->needed, range, nullptr, nullptr);
}

// Asks the received list alone; whether the range is still needed plays no part.
int brdi_is_padding_range_resv(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range)
{
    return range_list_is_include(&info->received, range);
}

int brdi_adjust_resv_range_list(BT_RANGE_DOWNLOAD_INFO *info)
{
    // Nothing needed keeps nothing (the list operation leaves a list alone
    // under an empty mask).
    if (range_list_size(&info->needed) == 0)
        return range_list_clear(&info->received);
    return range_list_adjust(&info->received, &info->needed);
}
