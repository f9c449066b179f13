// The HTTP pipe behind the test owner of pipe_fixture_helper.h.
#pragma once

#include <string>
#include <vector>

#include "http_pipe.h"
#include "http_resource.h"
#include "pipe_fixture_helper.h"

class HttpPipeTest : public PipeTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates resource and pipe for url behind the owner and gives the pipe
    // the first range of the plan; what that first range change answered.
    int start_pipe(const std::string &url, const std::vector<RANGE> &plan);
    // Closes pipe and resource (waiting until the pipe record is gone).
    void close_pipe(void);

    DATA_PIPE *pipe_head(void) override { return &pipe->head; }
    uint32_t pipe_last_error(void) override { return pipe->last_error; }

    HTTP_SERVER_RESOURCE *resource = nullptr;
    HTTP_DATA_PIPE *pipe = nullptr;
};
