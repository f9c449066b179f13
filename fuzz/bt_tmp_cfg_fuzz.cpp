// The piece-edge file's config reader: whatever the bytes, a load either
// fails leaving nothing, or leaves every stored unit with a slot inside the
// slot count; what it keeps writes back and reads again to the same state.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bt_tmp_file.h"
#include "ov_mem.h"
#include "ov_os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = gq_os_init(nullptr) == 0 && init_range_module() == 0;
    if (!started || size > 0x100000)
        return 0;
    BT_TMP_FILE tmp;
    memset(&tmp, 0, sizeof tmp);
    bt_tmp_file_init_state(&tmp);
    if (bt_tmp_file_parse_cfg(&tmp, data, static_cast<uint32_t>(size)) != 0) {
        if (range_list_size(&tmp.valid) || map_size(&tmp.slots) || tmp.slot_count)
            abort();
        return 0;
    }
    if (range_list_get_total_num(&tmp.valid) != map_size(&tmp.slots))
        abort();
    for (MAP_ITERATOR it = map_begin(&tmp.slots); it != map_end(&tmp.slots);
         it = map_next(&tmp.slots, it))
        if (map_pair(it)->value >= tmp.slot_count)
            abort();
    char *bytes = nullptr;
    uint32_t length = 0;
    if (bt_tmp_file_build_cfg(&tmp, &bytes, &length) == 0) {
        BT_TMP_FILE again;
        memset(&again, 0, sizeof again);
        bt_tmp_file_init_state(&again);
        if (bt_tmp_file_parse_cfg(&again, reinterpret_cast<uint8_t *>(bytes), length) != 0 ||
            map_size(&again.slots) != map_size(&tmp.slots))
            abort();
        bt_tmp_file_clear_state(&again);
        ov_free(bytes);
    }
    bt_tmp_file_clear_state(&tmp);
    return 0;
}
