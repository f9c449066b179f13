/*
 * Handlers unpack the argument words of an EM_CALL, do their work at once and end the call once
 * through em_finish_call. Those that change a core setting store it first and hand it to the core
 * only when the store succeeded and em_is_gq_running says yes. With the core down the stored value
 * is enough, because em_set_gq_config reads the settings again at the next start. The remaining
 * handlers pass their arguments to the core bridge, the torrent parser or the peer id source and
 * return that result.
 */
#include "em_config.h"

#include <cstring>

#include "dt_task_list.h"
#include "em_link.h"
#include "em_main.h"
#include "em_settings.h"
#include "gqm_api.h"
#include "igq_bridge.h"
#include "member_client.h"
#include "ov_peer.h"
#include "ov_string.h"
#include "torrent_parser.h"

namespace
{

struct PRODUCT {
    int32_t product_id;
    int32_t business_type;
};

// Product ids are unique here, so the order of the rows does not matter to the front-to-back
// search.
const PRODUCT k_products[] = {
    {19, 19}, {33, 21}, {39, 20}, {42, 22}, {48, 27}, {49, 28}, {51, 29},
};

// The id the platform hands out when it has none of its own.
const char k_unset_peer_id[] = "020000000000003V";

template <typename T> T arg_as(const EM_CALL *call, int index)
{
    return reinterpret_cast<T>(call->arg[index]);
}

// Integers need this separate helper because reinterpret_cast cannot narrow a word to 32 bits. The
// low half is kept, so 0xFFFFFFFF reads as -1.
int32_t arg_int(const EM_CALL *call, int index)
{
    return static_cast<int32_t>(call->arg[index]);
}

} // namespace

int32_t em_get_business_type(int32_t product_id)
{
    for (const PRODUCT &product : k_products) {
        if (product.product_id == product_id)
            return product.business_type;
    }
    return 0;
}

void em_set_download_path(EM_CALL *call)
{
    em_finish_call(call,
                   em_settings_set_str_item("system.download_path", arg_as<const char *>(call, 0)));
}

void em_set_task_auto_start(EM_CALL *call)
{
    em_finish_call(call, em_settings_set_bool_item("system.task_auto_start", arg_int(call, 0)));
}

void em_set_max_tasks(EM_CALL *call)
{
    uint32_t count = static_cast<uint32_t>(call->arg[0]);
    int ret = em_settings_set_int_item("system.max_running_tasks", static_cast<int32_t>(count));
    // Setting, task list and core are updated in this order, and the first failure ends the chain.
    // Earlier steps are not undone: a count the task list refuses is still stored.
    if (ret == 0)
        ret = dt_set_max_running_tasks(count);
    if (ret == 0 && em_is_gq_running())
        ret = igq_set_max_tasks(count);
    em_finish_call(call, ret);
}

void em_get_max_tasks(EM_CALL *call)
{
    // A stored 0 is answered as 3 too, the same fallback em_set_gq_config uses. The out value is
    // written even when the read fails.
    int32_t count = 3;
    int ret = em_settings_get_int_item("system.max_running_tasks", &count);
    *arg_as<uint32_t *>(call, 0) = count == 0 ? 3 : static_cast<uint32_t>(count);
    em_finish_call(call, ret);
}

void em_set_download_limit_speed(EM_CALL *call)
{
    int32_t limit = arg_int(call, 0);
    int ret = em_settings_set_int_item("system.download_limit_speed", limit);
    if (ret == 0 && em_is_gq_running()) {
        // The core takes both limits in one call, so the stored upload limit is sent along to keep
        // it unchanged.
        int32_t upload = -1;
        em_settings_get_int_item("system.upload_limit_speed", &upload);
        ret = igq_set_limit_speed(limit, upload);
    }
    em_finish_call(call, ret);
}

void em_set_default_encoding_mode(EM_CALL *call)
{
    uint32_t mode = static_cast<uint32_t>(call->arg[0]);
    int ret = em_settings_set_int_item("system.encoding_mode", static_cast<int32_t>(mode));
    if (ret == 0 && em_is_gq_running())
        ret = igq_set_seed_switch_type(mode);
    // The parser gets the mode whatever the store or the core answered, and this step does not
    // affect the result.
    em_tp_set_default_switch_mode(mode);
    em_finish_call(call, ret);
}

void em_set_ui_version(EM_CALL *call)
{
    const char *version = arg_as<const char *>(call, 0);
    int32_t product = arg_int(call, 1);
    int32_t partner = arg_int(call, 2);
    member_set_bussiness_type(em_get_business_type(product));
    set_detect_file_suffixs_by_product_id(product);

    // The old version must be read before the new one overwrites it. Going from "1.0" to "1.1"
    // marks a new install; a changed product id alone does not.
    char stored[EM_SETTINGS_TEXT_SIZE] = "";
    int32_t stored_product = 0;
    if (em_settings_get_str_item("system.ui_version", stored) == 0 &&
        em_settings_get_int_item("system.ui_product", &stored_product) == 0 &&
        std::strcmp(stored, version) != 0)
        em_set_new_install(true);
    // Raised on every call and lowered by em_push_version_to_core, so with the core down it stays
    // up until the next start pushes the version.
    em_set_version_push_pending(true);

    int ret = em_settings_set_str_item("system.ui_version", version);
    ret |= em_settings_set_int_item("system.ui_product", product);
    em_settings_set_int_item("system.ui_partner_id", partner);
    if (ret == 0 && em_is_gq_running())
        ret = em_push_version_to_core();
    em_finish_call(call, ret);
}

void em_get_peerid(EM_CALL *call)
{
    char *out = arg_as<char *>(call, 0);
    char id[EM_SETTINGS_TEXT_SIZE] = "";
    int ret = em_settings_get_str_item("system.peer_id", id);
    // The placeholder id counts as no id, so a stored placeholder is looked up again at the next
    // call.
    if (ret == 0 && (!id[0] || std::strcmp(id, k_unset_peer_id) == 0)) {
        ret = get_peerid(id, GQM_PEERID_SIZE);
        if (ret == 0)
            ret = em_settings_set_str_item("system.peer_id", id);
    }
    // The caller's buffer is written only on success. Any failure, including one while saving a
    // fresh id, is answered as OV_ERR_PEERID_INVALID.
    if (ret == 0 && id[0])
        ov_strncpy(out, id, GQM_PEERID_SIZE);
    em_finish_call(call, ret == 0 && id[0] ? 0 : OV_ERR_PEERID_INVALID);
}

void em_extract_ed2k_url(EM_CALL *call)
{
    int ret = OV_ERR_NO_NETWORK;
    if (em_is_net_ok(0))
        ret = igq_extract_ed2k_url(arg_as<const char *>(call, 0),
                                   arg_as<GQ_ED2K_LINK_INFO *>(call, 1));
    em_finish_call(call, ret);
}

void em_query_shub_by_url(EM_CALL *call)
{
    int ret = OV_ERR_GENERIC;
    if (em_is_net_ok(0)) {
        GQ_SHUB_REQUEST *request = arg_as<GQ_SHUB_REQUEST *>(call, 0);
        // The callback travels inside the caller's request record. The query handle stays local
        // and is not given back.
        request->callback = arg_as<gq_shub_callback>(call, 1);
        uintptr_t handle = 0;
        ret = igq_query_shub_by_url(request, &handle);
    }
    em_finish_call(call, ret);
}

void em_start_search_server(EM_CALL *call)
{
    em_finish_call(call, igq_start_search_server(arg_as<const LAN_SEARCH_REQUEST *>(call, 0)));
}

void em_stop_search_server(EM_CALL *call)
{
    em_finish_call(call, gq_stop_search_server());
}

void em_reporter_mobile_user_action_to_file(EM_CALL *call)
{
    em_finish_call(call, igq_reporter_mobile_user_action_to_file());
}

void em_get_torrent_seed_info(EM_CALL *call)
{
    em_finish_call(call, em_tp_get_seed_info(arg_as<const char *>(call, 0),
                                             static_cast<uint32_t>(call->arg[1]),
                                             arg_as<GQM_TORRENT_SEED_INFO **>(call, 2)));
}

void em_release_torrent_seed_info(EM_CALL *call)
{
    em_finish_call(call, em_tp_release_seed_info(arg_as<GQM_TORRENT_SEED_INFO *>(call, 0)));
}
