// A connect manager on the injected clock whose HTTP and BitTorrent pipes are
// scripted: the test sets each pipe's state, speed and error, and counts the
// pipes opened and closed. HTTP resources are real records; BitTorrent
// peers are bare resource heads the test makes.
#pragma once

#include <string>
#include <vector>

#include "connect_manager.h"
#include "core_engine_helper.h"

struct SCRIPTED_PIPE {
    DATA_PIPE head;
    uint32_t next_speed; // what the next speed refresh reads
};

class ConnectManagerTest : public CoreTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the connect manager module on this network type (after the
    // test has put settings in the store).
    void start_module(uint32_t net_type);
    void stop_module(void);

    void set_clock_ms(uint64_t ms);
    int step(void) { return cm_create_pipes(&cm); }
    // Adds http://host.example/NAME as a server candidate.
    int add_server(CONNECT_MANAGER *m, const std::string &name);
    RESOURCE *add_peer(uint32_t level = 0);

    // Every open pipe of the manager, scripted.
    std::vector<SCRIPTED_PIPE *> pipes_of(LIST *list);
    // Sets state and speed (and stamps the state time) of every pipe in list.
    void set_all(LIST *list, uint32_t state, uint32_t speed);
    // Fails every pipe of the lists with error on its resource.
    void fail_all(uint32_t error);

    CONNECT_MANAGER cm{};
    bool module_started = false;
    bool cm_started = false;
};

extern uint32_t g_pipes_opened;
extern uint32_t g_pipes_closed;
extern int g_open_result; // what the next pipe open answers
