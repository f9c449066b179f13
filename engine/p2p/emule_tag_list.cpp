// The eMule tag list: at most one tag per name, kept in name order, with its
// count written as a u32 or as one byte.
#include "emule_tag.h"
#include "ov_cursor.h"
#include "ov_string.h"

void emule_tag_list_init(EMULE_TAG_LIST *list)
{
    list->count_type = 1;
    set_init(&list->tags, emule_tag_comparator);
}

void emule_tag_list_set_count_type(EMULE_TAG_LIST *list, uint32_t count_type)
{
    list->count_type = count_type;
}

void emule_tag_list_uninit(EMULE_TAG_LIST *list, bool destroy_tags)
{
    if (destroy_tags) {
        set_clear_with(&list->tags, [](uintptr_t tag) {
            emule_destroy_tag(reinterpret_cast<EMULE_TAG *>(tag));
        });
    } else {
        set_clear(&list->tags);
    }
}

int emule_tag_list_add(EMULE_TAG_LIST *list, EMULE_TAG *tag)
{
    return set_insert_node(&list->tags, reinterpret_cast<uintptr_t>(tag));
}

EMULE_TAG *emule_tag_list_get(EMULE_TAG_LIST *list, const char *name, uint32_t name_len)
{
    if (name_len > EMULE_TAG_NAME_MAX)
        return nullptr;
    EMULE_TAG key = EMULE_TAG{};
    ov_memcpy(key.name, name, name_len);
    key.name_len = (uint8_t)name_len;
    uintptr_t found = 0;
    if (set_find_node(&list->tags, reinterpret_cast<uintptr_t>(&key), &found) != 0)
        return nullptr;
    return reinterpret_cast<EMULE_TAG *>(found);
}

uint32_t emule_tag_list_size(EMULE_TAG_LIST *list)
{
    if (set_size(&list->tags) == 0)
        return 0;
    // The count is sized as four bytes whatever its width on the wire.
    uint32_t size = 4;
    for (SET_ITERATOR it = set_begin(&list->tags); it != set_end(&list->tags);
         it = successor(&list->tags, it))
        size += emule_tag_size(reinterpret_cast<EMULE_TAG *>(it->data));
    return size;
}

int emule_tag_list_to_buffer(EMULE_TAG_LIST *list, char **buf, int32_t *left)
{
    uint32_t count = set_size(&list->tags);
    int ret = list->count_type == 1 ? ov_set_int32_to_lt(buf, left, (int32_t)count)
                                    : ov_set_int8(buf, left, (int8_t)count);
    for (SET_ITERATOR it = set_begin(&list->tags); ret == 0 && it != set_end(&list->tags);
         it = successor(&list->tags, it))
        ret = emule_tag_to_buffer(reinterpret_cast<EMULE_TAG *>(it->data), buf, left);
    return ret;
}

int emule_tag_list_read_tags(EMULE_TAG_LIST *list, uint32_t count, char **buf, int32_t *left)
{
    int result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        EMULE_TAG *tag = nullptr;
        int ret = emule_tag_from_buffer(buf, left, &tag);
        if (ret != 0)
            return ret;
        // A repeated name keeps the first tag; the failure stands until a
        // later tag is taken.
        result = emule_tag_list_add(list, tag);
        if (result != 0)
            emule_destroy_tag(tag);
    }
    return result;
}

int emule_tag_list_from_buffer(EMULE_TAG_LIST *list, char **buf, int32_t *left)
{
    int32_t count = 0;
    int ret = ov_get_int32_from_lt(buf, left, &count);
    return ret != 0 ? ret : emule_tag_list_read_tags(list, (uint32_t)count, buf, left);
}
