// An engine thread on the injected clock with the socket proxy started, and
// recorders for the proxy's callbacks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "asyn_engine_helper.h"
#include "socket_proxy.h"

struct PROXY_RESULT {
    uintptr_t user_data;
    int32_t result;
    uint32_t pending;
    uint32_t bytes;
    std::string data;
};

class ProxyTest : public EngineTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<PROXY_RESULT> results(void);
    // Waits (bounded, 10 s) until at least n callbacks were recorded.
    bool wait_results(size_t n);

  public:
    static void on_connect(int32_t result, uint32_t pending, uintptr_t user_data);
    static void on_send(int32_t result, uint32_t pending, const char *data, uint32_t sent,
                        uintptr_t user_data);
    static void on_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                        uintptr_t user_data);
};
