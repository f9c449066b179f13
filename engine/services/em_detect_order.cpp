// The order in which a page's links are handed out: grouped by content,
// largest name first within a group.
#include "em_detect.h"
#include "em_link.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

enum : uint32_t {
    GROUP_COUNT = 9,
    NUMBER_DIGITS = 10,
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Video, audio, ed2k, magnet and torrent links of other types, documents,
// archives, applications, everything else.
uint32_t group_of(const EM_DOWNLOADABLE_URL *r)
{
    // The file type is asked first, so a video behind a magnet link lands in group 0, but a
    // document behind one in group 3 rather than 5.
    switch (r->file_type) {
    case EM_FILE_VIDEO:
        return 0;
    case EM_FILE_AUDIO:
        return 1;
    default:
        break;
    }
    switch (r->url_type) {
    case EM_URL_ED2K:
        return 2;
    case EM_URL_MAGNET:
        return 3;
    case EM_URL_HTTP_TORRENT:
        return 4;
    default:
        break;
    }
    switch (r->file_type) {
    case EM_FILE_DOCUMENT:
        return 5;
    case EM_FILE_ARCHIVE:
        return 6;
    case EM_FILE_APPLICATION:
        return 7;
    default:
        return 8;
    }
}

// At most ten digits are read, which keeps the value far below the 64-bit limit; digits after the
// tenth are ignored.
uint64_t number_at(const char *text)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < NUMBER_DIGITS && is_digit(text[i]); ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return value;
}

// A longer name is larger; names of one length compare as file names.
bool is_larger(const EM_DOWNLOADABLE_URL *a, const EM_DOWNLOADABLE_URL *b)
{
    // Lengths decide before numbers are looked at: "ep10.mkv" goes ahead of "ep9.mkv" by its 8
    // characters against 7.
    uint32_t la = ov_strlen(a->name), lb = ov_strlen(b->name);
    if (la != lb)
        return la > lb;
    return em_filename_cmp(a->name, b->name) > 0;
}

// Removes the largest record of the group (the earliest of equals) and
// returns it; null for an empty group.
EM_DOWNLOADABLE_URL *em_excise_biggest_value_node_from_list(LIST *group)
{
    LIST_ITERATOR biggest = list_end(group);
    for (LIST_ITERATOR it = list_begin(group); it != list_end(group); it = list_next(it))
        if (biggest == list_end(group) ||
            is_larger(reinterpret_cast<EM_DOWNLOADABLE_URL *>(it->data),
                      reinterpret_cast<EM_DOWNLOADABLE_URL *>(biggest->data)))
            biggest = it;
    if (biggest == list_end(group))
        return nullptr;
    auto *r = reinterpret_cast<EM_DOWNLOADABLE_URL *>(biggest->data);
    list_erase(group, biggest);
    return r;
}

} // namespace

int32_t em_filename_cmp(const char *a, const char *b)
{
    uint32_t i = 0;
    while (a[i] != 0 && a[i] == b[i])
        ++i;
    char ca = a[i], cb = b[i];
    if (ca == 0 && cb == 0)
        return 0;
    if (cb == 0)
        return 1;
    if (ca == 0)
        return -1;
    // With the common start skipped, a digit on one side can mean that its number runs on: "a12"
    // beats "a1.x" because 2 meets a point.
    if (is_digit(ca) != is_digit(cb))
        return is_digit(ca) ? 1 : -1;
    // Bytes compare as unsigned, so UTF-8 bytes above 127 sort after ASCII even where char is
    // signed.
    if (!is_digit(ca))
        return static_cast<uint8_t>(ca) < static_cast<uint8_t>(cb) ? -1 : 1;
    // The numbers start at the first difference, not at the start of the digits: "a129" and "a13"
    // compare 29 with 3. Different names can come out equal, as "a01" and "a1" do with 1 and 1;
    // is_larger has told those apart by length.
    uint64_t na = number_at(a + i), nb = number_at(b + i);
    return na < nb ? -1 : na > nb ? 1 : 0;
}

// The records are copied and the map keeps its own, so the array stays valid after the page is
// cleared. A page without links succeeds with a null array.
int em_copy_downloadable_url_to_array(EM_DETECT_PAGE *page, uint32_t *count,
                                      EM_DOWNLOADABLE_URL **links)
{
    *count = 0;
    *links = nullptr;
    uint32_t total = map_size(&page->links);
    if (total == 0)
        return 0;
    EM_DOWNLOADABLE_URL *out = nullptr;
    int ret =
        ov_malloc(total * static_cast<uint32_t>(sizeof *out), reinterpret_cast<void **>(&out));
    if (ret != 0)
        return ret;
    LIST groups[GROUP_COUNT];
    for (LIST &g : groups)
        list_init(&g);
    for (MAP_ITERATOR it = map_begin(&page->links); ret == 0 && it != map_end(&page->links);
         it = map_next(&page->links, it)) {
        auto *r = reinterpret_cast<EM_DOWNLOADABLE_URL *>(map_pair(it)->value);
        ret = list_push(&groups[group_of(r)], reinterpret_cast<uintptr_t>(r));
    }
    uint32_t n = 0;
    // Runs after a failed push as well, to empty the lists already filled, but then copies
    // nothing. On success n reaches total, since a record sits in exactly one group.
    for (LIST &g : groups) {
        for (EM_DOWNLOADABLE_URL *r; (r = em_excise_biggest_value_node_from_list(&g)) != nullptr;)
            if (ret == 0)
                out[n++] = *r;
        list_clear(&g);
    }
    if (ret != 0) {
        ov_free(out);
        return ret;
    }
    *count = n;
    *links = out;
    return 0;
}
