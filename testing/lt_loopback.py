"""libtorrent session settings for the doubles that run a real libtorrent
peer on 127.0.0.1: only TCP on the given port, no local discovery, no port
mapping, and a DHT (when bootstrap is not None) that accepts loopback
nodes, which its defaults refuse."""


def loopback_settings(port, dht_bootstrap=None, **extra):
    settings = {
        "listen_interfaces": "127.0.0.1:%d" % port,
        "enable_dht": dht_bootstrap is not None,
        "dht_bootstrap_nodes": dht_bootstrap or "",
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_ignore_dark_internet": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
    }
    settings.update(extra)
    return settings
