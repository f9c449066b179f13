// Linked into every test program: sockets the engine binds to any address
// bind to loopback instead, so that the listeners an engine opens while a
// test runs are never reachable from beyond the machine.
#include <arpa/inet.h>

#include "ov_socket.h"

namespace
{

const bool g_loopback_bind = [] {
    ov_set_default_bind_ip(htonl(INADDR_LOOPBACK));
    return true;
}();

} // namespace
