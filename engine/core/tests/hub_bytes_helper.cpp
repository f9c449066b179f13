/*
 * Reads golden packets from a text file, three blank-separated fields to a line, skipping lines
 * with fewer, and resets the local peer to the one fixed address and id that the built requests
 * are compared under.
 */
#include "hub_bytes_helper.h"

#include <arpa/inet.h>
#include <fstream>
#include <sstream>

#include "ov_net.h"
#include "ov_peer.h"

std::map<std::string, GOLDEN_PACKET> load_golden_packets(void)
{
    std::map<std::string, GOLDEN_PACKET> packets;
    std::ifstream in(NIMBRA_TEST_DATA_DIR "/hub_requests.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        GOLDEN_PACKET p;
        if (fields >> name >> p.clear_hex >> p.cipher_hex)
            packets[name] = p;
    }
    return packets;
}

void use_golden_local_peer(void)
{
    ov_peer_reset();
    ov_set_local_ip(inet_addr("192.168.1.20"));
    set_peerid("0123456789ABCDEV", 16);
}
