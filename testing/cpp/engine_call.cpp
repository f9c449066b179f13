#include "engine_call.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include "asyn_frame.h"

namespace
{

struct ENGINE_CALL {
    const std::function<void()> *fn;
    sem_t done;
};

void run_call(void *arg)
{
    ENGINE_CALL *call = static_cast<ENGINE_CALL *>(arg);
    (*call->fn)();
    sem_post(&call->done);
}

} // namespace

void run_on_engine(const std::function<void()> &fn)
{
    ENGINE_CALL call;
    call.fn = &fn;
    sem_init(&call.done, 0, 0);
    int ret = post_message_from_other_thread(run_call, &call);
    EXPECT_EQ(ret, 0);
    if (ret == 0) {
        while (sem_wait(&call.done) != 0) {
        }
    }
    sem_destroy(&call.done);
}
