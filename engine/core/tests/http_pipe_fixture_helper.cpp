/*
 * Puts an HTTP pipe behind the test owner, creating the resource first and the pipe on top of it,
 * and closing them in reverse order. Both are created and released inside on_engine.
 */
#include "http_pipe_fixture_helper.h"

void HttpPipeTest::SetUp()
{
    PipeTest::SetUp();
    owner.change_range = http_pipe_change_ranges;
}

void HttpPipeTest::TearDown()
{
    close_pipe();
    PipeTest::TearDown();
}

int HttpPipeTest::start_pipe(const std::string &url, const std::vector<RANGE> &plan)
{
    owner.plan = plan;
    // The first range is handed over directly below, so the owner goes on from index 1; the plan
    // must not be empty.
    owner.next = 1;
    int ret = -1;
    on_engine([&] {
        ret = http_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, 1,
                                   &resource);
        if (ret == 0)
            ret = http_pipe_create(&owner, resource, &pipe);
        // If only the pipe failed, the resource stays set and close_pipe still destroys it.
        if (ret != 0)
            return;
        dp_set_pipe_interface(&pipe->head, &owner.interface);
        ret = pi_pipe_change_range(&pipe->head, &owner.plan[0], 0);
    });
    EXPECT_NE(pipe, nullptr);
    return ret;
}

void HttpPipeTest::close_pipe(void)
{
    if (!pipe && !resource)
        return;
    on_engine([&] {
        if (pipe)
            http_pipe_close(pipe);
    });
    // The record goes back to the pool once its socket operations came back;
    // the resource must outlive it.
    settle();
    on_engine([&] {
        if (resource)
            http_resource_destroy(&resource);
    });
    pipe = nullptr;
}
