/*
 * Blocks a test thread on a semaphore while the engine thread works for it. The settling call and
 * the socket wait both go through run_on_engine, one to post a marker message, the other to read a
 * count.
 */
#include "engine_call.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include "asyn_frame.h"
#include "socket_proxy.h"
#include "wait_until.h"

namespace
{

struct ENGINE_CALL {
    // Borrowed, not copied: the caller stays blocked until the function has returned.
    const std::function<void()> *fn;
    sem_t done;
};

void run_call(void *arg)
{
    ENGINE_CALL *call = static_cast<ENGINE_CALL *>(arg);
    (*call->fn)();
    // Must be the last use of call, which lives on the waiter's stack and may vanish at once.
    sem_post(&call->done);
}

// The marker's callback: every message posted before it was delivered first,
// as posted messages are taken and delivered in order.
int32_t on_marker(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    sem_post(reinterpret_cast<sem_t *>(info->user_data));
    return 0;
}

void wait_sem(sem_t *sem)
{
    // sem_wait also fails when a signal interrupts it, so it is retried.
    while (sem_wait(sem) != 0) {
    }
}

} // namespace

void run_on_engine(const std::function<void()> &fn)
{
    ENGINE_CALL call;
    call.fn = &fn;
    sem_init(&call.done, 0, 0);
    int ret = post_message_from_other_thread(run_call, &call);
    EXPECT_EQ(ret, 0);
    if (ret == 0)
        wait_sem(&call.done);
    sem_destroy(&call.done);
}

void settle_engine(void)
{
    sem_t delivered;
    sem_init(&delivered, 0, 0);
    int ret = -1;
    run_on_engine([&] {
        MSG_INFO info = {};
        info.kind = 2;
        info.user_data = reinterpret_cast<uintptr_t>(&delivered);
        ret = post_message(&info, on_marker, 1, 0, nullptr);
    });
    EXPECT_EQ(ret, 0);
    if (ret == 0)
        wait_sem(&delivered);
    sem_destroy(&delivered);
}

bool wait_socket_operations_back(void)
{
    return wait_until([] {
        // Starts non-zero so that a call that never ran does not pass for "none left".
        uint32_t out = 1;
        run_on_engine([&] { out = socket_proxy_outstanding(); });
        return out == 0;
    });
}
