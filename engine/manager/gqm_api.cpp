// Start and stop of the manager, the network calls, the settings calls and
// the common discipline of carried calls.
#include "gqm_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "em_config.h"
#include "em_link.h"
#include "em_main.h"
#include "em_settings.h"
#include "gqm_call.h"
#include "ov_os.h"
#include "ov_path.h"
#include "ov_peer.h"
#include "ov_string.h"
#include "ov_thread.h"

namespace
{

enum : uint32_t {
    NETWORK_WAIT_ROUNDS = 10,
    NETWORK_WAIT_MS = 10,
    MIN_VOD_BUFFER = 10240,
    MAX_TASKS = 16,
    MAX_ENCODING_MODE = 5,
    // Room for the longest accepted folder, GQM_PATH_MAX - 1 characters, plus "/log.conf" (9) and
    // the closing zero: GQM_PATH_MAX + 9 bytes at most.
    LOG_CONF_PATH = GQM_PATH_MAX + 16,
};

struct API_STATE {
    TASK_LOCK init_lock = PTHREAD_MUTEX_INITIALIZER; // gqm_init and gqm_uninit one at a time
    // Atomic because the public calls read it without init_lock; it is written only with that lock
    // held.
    std::atomic<bool> initialized;
    // True only when this module's own start brought the OS layer up, so that a stop leaves alone
    // a layer that was already running.
    bool started_os;         // under init_lock
    char path[GQM_PATH_MAX]; // the folder handed to the manager thread
};

API_STATE g_api;

// Static records of the posts that do not wait.
EM_CALL g_net_callback_call;
EM_CALL g_net_type_call;
EM_CALL g_encoding_call;
EM_CALL g_limit_speed_call;

// Folds the internal error into the generic one before a code reaches the application; every other
// code, 0 included, passes unchanged.
int public_code(int code)
{
    return code == OV_ERR_INTERNAL ? OV_ERR_GENERIC : code;
}

// Answers at once: carried after the start, it returns once the manager
// thread has taken its first step (loop turns serve the thread's own
// messages before posts from other threads).
void first_step_taken(EM_CALL *call)
{
    em_finish_call(call, 0);
}

} // namespace

int gqm_check_folder(const char *path, uint32_t length)
{
    // A length equal to GQM_PATH_MAX is refused too, since the copy below needs one more byte for
    // its zero.
    if (!path || !path[0] || length == 0 || length >= GQM_PATH_MAX)
        return OV_ERR_INVALID_ARGUMENT;
    // The caller's text need not end at length, while ov_dir_exist takes no length, so the check
    // works on a terminated copy.
    char folder[GQM_PATH_MAX];
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return ov_dir_exist(folder) ? 0 : GQM_ERR_NO_FOLDER;
}

namespace
{

int start_os(const char *path)
{
    if (gq_os_is_initialized())
        return 0;
    char log_conf[LOG_CONF_PATH];
    uint32_t len = ov_strlen(path);
    // Adds the slash only when the folder lacks one: "/data" and "/data/" both give
    // "/data/log.conf".
    std::snprintf(log_conf, sizeof(log_conf), "%s%slog.conf", path,
                  len && path[len - 1] == '/' ? "" : "/");
    int ret = gq_os_init(log_conf);
    if (ret == 0)
        g_api.started_os = true;
    return public_code(ret);
}

void stop_os(void)
{
    if (g_api.started_os)
        gq_os_uninit();
    g_api.started_os = false;
}

int init_locked(const char *path, uint32_t length)
{
    // The order of these checks decides the answer: a second start gets ASYN_ERR_ALREADY_RUNNING
    // even when its path is bad.
    if (g_api.initialized.load())
        return ASYN_ERR_ALREADY_RUNNING;
    if (!em_is_gq_version_ok())
        return GQM_ERR_OLD_CORE;
    if (!path || !path[0] || length == 0 || length >= GQM_PATH_MAX)
        return OV_ERR_INVALID_ARGUMENT;
    // Kept in static storage because em_init receives this pointer on the manager thread; the
    // caller's buffer need not be terminated there.
    std::memcpy(g_api.path, path, length);
    g_api.path[length] = '\0';
    int ret = start_os(g_api.path);
    if (ret != 0)
        return ret;
    ret = ov_dir_exist(g_api.path) ? 0 : GQM_ERR_NO_FOLDER;
    if (ret == 0) {
        // Cleared before the thread starts: an error left from an earlier run would otherwise make
        // gqm_check_init_and_critical refuse the calls of this one, while one raised during this
        // start is kept.
        em_set_critical_error(0);
        ret = em_start_asyn_frame(em_init, g_api.path, em_uninit, nullptr);
    }
    // A missing folder comes through here as well, since the OS layer is already up by then and
    // has to be taken down again if this start raised it.
    if (ret != 0) {
        em_stop_asyn_frame();
        stop_os();
        return public_code(ret);
    }
    g_api.initialized.store(true);
    // The start returns once the manager has taken its first step (the task
    // list's load begun, the network asked for meanwhile brought up), so
    // that the first call finds them under way.
    gqm_carry(first_step_taken, nullptr, 0);
    return 0;
}

// A post that does not wait, after the checks of the call.
int post_unwaited(int checks, EM_CALL *record, em_call_fn handler, uintptr_t arg)
{
    // A 0 says only that the post was accepted, not that the handler succeeded. The record has to
    // outlive this call, which is why callers pass the static ones.
    return checks != 0 ? checks : em_post_function_unlock(record, handler, arg);
}

} // namespace

bool gqm_is_initialized(void)
{
    return g_api.initialized.load();
}

// The gate of the public calls: a manager that is not started answers OV_ERR_GENERIC, and a
// started one its critical error, or 0 when there is none.
int gqm_check_init_and_critical(void)
{
    if (!g_api.initialized.load())
        return OV_ERR_GENERIC;
    return public_code(em_get_critical_error());
}

int gqm_carry(em_call_fn handler, const uintptr_t *args, uint32_t count)
{
    // The record can live on this stack because em_post_function returns only after the handler
    // has finished the call. Pointers among the arguments may refer to the caller's locals for the
    // same reason. Arguments not given stay 0.
    EM_CALL call = {};
    call.handler = handler;
    for (uint32_t i = 0; i < count && i < EM_CALL_ARGS; ++i)
        call.arg[i] = args[i];
    return em_post_function(&call);
}

// gqm_carry behind the gate. Start and stop use gqm_carry directly, so a critical error does not
// keep their steps from running.
int gqm_checked_call(em_call_fn handler, const uintptr_t *args, uint32_t count)
{
    int ret = gqm_check_init_and_critical();
    return ret != 0 ? ret : gqm_carry(handler, args, count);
}

em_call_fn gqm_route(uint32_t task_id, em_call_fn list_handler, em_call_fn vod_handler)
{
    // The base itself still belongs to the list handler; the first VOD id is GQM_VOD_ID_BASE + 1.
    return task_id > GQM_VOD_ID_BASE ? vod_handler : list_handler;
}

int gqm_init(const char *path, uint32_t length)
{
    // Held over the whole start, so of two callers at once the second waits and then finds
    // initialized set, if the first succeeded.
    ov_task_lock(&g_api.init_lock);
    int ret = init_locked(path, length);
    ov_task_unlock(&g_api.init_lock);
    return ret;
}

int gqm_uninit(void)
{
    ov_task_lock(&g_api.init_lock);
    int ret = OV_ERR_GENERIC;
    if (g_api.initialized.load()) {
        // The clearing step runs on the manager thread, so it has to be carried before the frame
        // is stopped. The OS layer goes last, once that thread no longer needs it.
        gqm_carry(em_clear, nullptr, 0);
        em_stop_asyn_frame();
        stop_os();
        g_api.initialized.store(false);
        ret = 0;
    }
    ov_task_unlock(&g_api.init_lock);
    return ret;
}

int gqm_set_network_cnt_notify_callback(gqm_network_callback callback)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !callback)
        ret = OV_ERR_INVALID_ARGUMENT;
    return post_unwaited(ret, &g_net_callback_call, em_set_network_cnt_notify_callback,
                         gqm_word(callback));
}

// Waits while the status stays 1, for 10 rounds of 10 ms, about 100 ms in all. It returns 0 even
// if the status is still 1 then; the caller learns the outcome from gqm_get_network_status or the
// callback.
int gqm_init_network(int32_t ap_id)
{
    int ret = gqm_call(em_init_network, ap_id);
    if (ret != 0)
        return ret;
    // The platform usually answers at once; give it a moment to report.
    for (uint32_t i = 0; i < NETWORK_WAIT_ROUNDS && gqm_get_network_status() == 1; ++i)
        ov_sleep(NETWORK_WAIT_MS);
    return 0;
}

int32_t gqm_get_network_status(void)
{
    int ret = gqm_call(em_get_network_status);
    return ret > 0 ? ret : 0;
}

int gqm_set_net_type(uint32_t net_type)
{
    return post_unwaited(gqm_check_init_and_critical(), &g_net_type_call, em_set_net_type,
                         net_type);
}

// Works without a started manager: the id is set on the caller's thread, with no gate and no
// carried call.
int gqm_set_peerid(const char *peer_id, uint32_t length)
{
    if (!peer_id || length < OV_PEERID_LEN)
        return OV_ERR_INVALID_ARGUMENT;
    set_peerid(peer_id, length);
    return 0;
}

const char *gqm_get_peerid(void)
{
    // Static so that the returned pointer stays valid after the return; the next call writes over
    // the same text. A failed call or an empty id gives the fixed fallback, never a null pointer.
    static char id[GQM_PEERID_SIZE];
    if (gqm_call(em_get_peerid, id) != 0 || !id[0])
        ov_strncpy(id, "000000000000000V", sizeof(id));
    return id;
}

int gqm_set_default_encoding_mode(uint32_t mode)
{
    int ret = gqm_check_init_and_critical();
    // Modes 0 to 5 are accepted.
    if (ret == 0 && mode > MAX_ENCODING_MODE)
        ret = OV_ERR_INVALID_ARGUMENT;
    return post_unwaited(ret, &g_encoding_call, em_set_default_encoding_mode, mode);
}

int gqm_set_download_path(const char *path, uint32_t length)
{
    int ret = gqm_check_init_and_critical();
    // The folder is checked on the caller's thread, so a missing one is answered without troubling
    // the manager thread.
    if (ret == 0)
        ret = gqm_check_folder(path, length);
    return ret != 0 ? ret : gqm_call(em_set_download_path, path, length);
}

int gqm_set_task_state_changed_callback(gqm_task_state_callback callback)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && !callback)
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_set_task_state_changed_callback, callback);
}

int gqm_set_max_tasks(uint32_t count)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (count == 0 || count > MAX_TASKS))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_set_max_tasks, count);
}

uint32_t gqm_get_max_tasks(void)
{
    // 0 stands for a failed call; gqm_set_max_tasks takes only 1 to 16.
    uint32_t count = 0;
    return gqm_call(em_get_max_tasks, &count) == 0 ? count : 0;
}

int gqm_set_download_limit_speed(int32_t limit)
{
    int ret = gqm_check_init_and_critical();
    // Only 0 is refused; negative limits are passed on to the handler.
    if (ret == 0 && limit == 0)
        ret = OV_ERR_INVALID_ARGUMENT;
    return post_unwaited(ret, &g_limit_speed_call, em_set_download_limit_speed, gqm_word(limit));
}

int gqm_set_task_auto_start(int32_t flag)
{
    return gqm_call(em_set_task_auto_start, flag);
}

int gqm_set_ui_version(const char *version, int32_t product_id, int32_t partner_id)
{
    int ret = gqm_check_init_and_critical();
    if (ret == 0 && (!version || !version[0]))
        ret = OV_ERR_INVALID_ARGUMENT;
    return ret != 0 ? ret : gqm_call(em_set_ui_version, version, product_id, partner_id);
}

int32_t gqm_get_business_type_by_product_id(int32_t product_id)
{
    return em_get_business_type(product_id);
}

int gqm_settings_get_bool_item(const char *key, int32_t *value)
{
    // Tested ahead of the arguments, so a manager that is not started answers OV_ERR_GENERIC even
    // for null pointers, while a critical error is reported only after the arguments pass.
    if (!g_api.initialized.load())
        return OV_ERR_GENERIC;
    if (!key || !value)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = gqm_check_init_and_critical();
    // Read on the caller's thread, as the settings have their own lock. The incoming value is the
    // default: a missing key is added with it, and any non-zero number comes back as 1.
    return ret != 0 ? ret : em_settings_get_bool_item(key, value);
}
