/*
 * Runs the connect manager without a network by giving it scripted operations for HTTP and BT
 * resources. The pipes they create are plain records: opening one only marks it as connecting, and
 * the tests then move states, speeds and errors by hand. SetUp installs the operations and a
 * hand-moved clock, after which a test calls start_module before it adds servers or peers. The
 * open and close counters and the forced open result are globals, reset for each test.
 */
#include "connect_manager_fixture_helper.h"

#include <atomic>

#include "cm_internal.h"
#include "hand_clock.h"
#include "http_buffer.h"
#include "http_resource.h"
#include "ov_net.h"
#include "ov_time.h"

uint32_t g_pipes_opened;
uint32_t g_pipes_closed;
// Any value but 0 makes scripted_open return it, with the pipe's state unchanged and nothing
// counted.
int g_open_result;

namespace
{

// Reads the engine clock, so state times follow set_clock_ms.
uint32_t now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// The manager sees only the head; the other operations cast it back to SCRIPTED_PIPE, so head must
// stay its first member. scripted_close frees the object.
int scripted_create(void *owner, RESOURCE *resource, uint32_t, DATA_PIPE **pipe)
{
    auto *p = new SCRIPTED_PIPE{};
    init_pipe_info(&p->head, resource->kind == RESOURCE_KIND_HTTP ? PIPE_KIND_HTTP : PIPE_KIND_BT,
                   resource, owner);
    *pipe = &p->head;
    return 0;
}

int scripted_open(DATA_PIPE *pipe)
{
    if (g_open_result != 0)
        return g_open_result;
    ++g_pipes_opened;
    pipe->state = PIPE_STATE_CONNECTING;
    pipe->state_time = now_ms();
    return 0;
}

int scripted_close(DATA_PIPE *pipe)
{
    // A pipe still idle is freed but not counted as closed.
    if (pipe->state != PIPE_STATE_IDLE)
        ++g_pipes_closed;
    uninit_pipe_info(pipe);
    delete reinterpret_cast<SCRIPTED_PIPE *>(pipe);
    return 0;
}

// A speed given through set_all reaches the pipe only when this is called.
int scripted_speed(DATA_PIPE *pipe)
{
    pipe->speed = reinterpret_cast<SCRIPTED_PIPE *>(pipe)->next_speed;
    return 0;
}

int destroy_http(RESOURCE *resource)
{
    auto *http = reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource);
    return http_resource_destroy(&http);
}

// Matches the plain new in add_peer.
int destroy_bare(RESOURCE *resource)
{
    delete resource;
    return 0;
}

uint32_t supports_range(RESOURCE *)
{
    return 1;
}

const CM_RESOURCE_OPS k_http_ops = {scripted_create, scripted_open,  scripted_close, scripted_speed,
                                    destroy_http,    supports_range, nullptr};
const CM_RESOURCE_OPS k_bt_ops = {scripted_create, scripted_open, scripted_close, scripted_speed,
                                  destroy_bare,    nullptr,       nullptr};

} // namespace

void ConnectManagerTest::SetUp()
{
    CoreTest::SetUp();
    ASSERT_EQ(init_http_resource_module(), 0);
    ASSERT_EQ(init_http_buffer_pool(), 0);
    use_hand_clock(0);
    g_pipes_opened = g_pipes_closed = 0;
    g_open_result = 0;
    cm_set_resource_ops(RESOURCE_KIND_HTTP, &k_http_ops);
    cm_set_resource_ops(RESOURCE_KIND_BT, &k_bt_ops);
}

void ConnectManagerTest::TearDown()
{
    // Comes first, so that whatever the manager closes still goes through the scripted operations.
    stop_module();
    cm_set_resource_ops(RESOURCE_KIND_HTTP, nullptr);
    cm_set_resource_ops(RESOURCE_KIND_BT, nullptr);
    ov_set_clock_source(nullptr);
    ov_set_net_type(0);
    uninit_http_buffer_pool();
    uninit_http_resource_module();
    CoreTest::TearDown();
}

void ConnectManagerTest::start_module(uint32_t net_type)
{
    ov_set_net_type(net_type);
    ASSERT_EQ(init_connect_manager_module(), 0);
    // Each flag is set only after its step has succeeded, so stop_module undoes just what was
    // started.
    module_started = true;
    ASSERT_EQ(cm_init_connect_manager(&cm, nullptr, nullptr), 0);
    cm_started = true;
}

// Clearing the flags makes a second call harmless, as when a test stops the module before TearDown
// does. The manager goes before its module.
void ConnectManagerTest::stop_module(void)
{
    if (cm_started)
        cm_uninit_connect_manager(&cm);
    cm_started = false;
    if (module_started)
        uninit_connect_manager_module();
    module_started = false;
}

void ConnectManagerTest::set_clock_ms(uint64_t ms)
{
    // The clock counts microseconds: 1500 ms becomes 1500000.
    g_hand_clock_us = ms * 1000;
}

int ConnectManagerTest::add_server(CONNECT_MANAGER *m, const std::string &name)
{
    std::string url = "http://host.example/" + name;
    return cm_add_server_resource(m, CM_MAIN_MANAGER, url.data(), url.size(), nullptr, 0,
                                  RESOURCE_KIND_HTTP);
}

RESOURCE *ConnectManagerTest::add_peer(uint32_t level)
{
    // Static, so each peer gets a hash of its own.
    static uint32_t next_hash = 1;
    auto *resource = new RESOURCE{};
    init_resource_info(resource, RESOURCE_KIND_BT);
    resource->level = level;
    EXPECT_EQ(cm_add_peer_candidate(&cm, resource, next_hash++, true), 0);
    return resource;
}

// Copies the pointers, so callers don't walk the list itself; they are valid until their pipes are
// closed.
std::vector<SCRIPTED_PIPE *> ConnectManagerTest::pipes_of(LIST *list)
{
    std::vector<SCRIPTED_PIPE *> out;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        out.push_back(reinterpret_cast<SCRIPTED_PIPE *>(it->data));
    return out;
}

void ConnectManagerTest::set_all(LIST *list, uint32_t state, uint32_t speed)
{
    for (SCRIPTED_PIPE *p : pipes_of(list)) {
        // A pipe already in the state keeps its old state time, so its age goes on counting.
        if (p->head.state != state)
            p->head.state_time = now_ms();
        p->head.state = state;
        p->next_speed = speed;
    }
}

// Fails the server and peer pipes, connecting or working, and leaves the error on each one's
// resource. Unlike set_all it doesn't touch the state time.
void ConnectManagerTest::fail_all(uint32_t error)
{
    LIST *lists[] = {&cm.connecting_server_pipes, &cm.working_server_pipes,
                     &cm.connecting_peer_pipes, &cm.working_peer_pipes};
    for (LIST *list : lists)
        for (SCRIPTED_PIPE *p : pipes_of(list)) {
            p->head.state = PIPE_STATE_FAILED;
            set_resource_err_code(p->head.resource, error);
        }
}
