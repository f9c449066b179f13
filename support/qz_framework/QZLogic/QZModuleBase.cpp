/*
 * Calls a chosen method on the live observers of a logic module, and supplies free functions for
 * sockets, hexadecimal text and the peer id. Observers are matched by address and locked into a
 * temporary list for each notification. The peer id comes from a chain: the hardware address is
 * read from the network interfaces, written as hexadecimal and given a fixed ending.
 */
#include "QZModuleBase.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

void QZModuleBase::addObserver(const std::shared_ptr<fnd::Object> &obj)
{
    if (!obj)
        return;
    QZModuleObserver entry(obj);
    if (std::none_of(observers_.begin(), observers_.end(),
                     [&](const QZModuleObserver &o) { return o.isEqual(entry); }))
        observers_.push_back(entry);
}

void QZModuleBase::removeObserver(const fnd::Object *obj)
{
    // Only addresses are compared, so an object can take itself off the list from its own
    // destructor, when its weak reference no longer locks.
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const QZModuleObserver &o) { return o.identity == obj; });
    if (it != observers_.end())
        observers_.erase(it);
}

void QZModuleBase::notifyObservers(const std::string &selector)
{
    notifyObservers(selector, fnd::Value(shared_from_this()));
}

void QZModuleBase::notifyObservers(const std::string &selector, const fnd::Value &object)
{
    // The list returned by observers() owns its objects, so an observer stays alive until the loop
    // ends and may add or remove entries from inside its call.
    for (const auto &observer : observers())
        if (observer->respondsToSelector(selector))
            observer->performSelector(selector, object);
}

std::vector<std::shared_ptr<fnd::Object>> QZModuleBase::observers() const
{
    std::vector<std::shared_ptr<fnd::Object>> list;
    for (const auto &o : observers_)
        if (auto obj = o.obj.lock())
            list.push_back(std::move(obj));
    return list;
}

int qz_create_socket(int family, int type, int protocol, int *fd)
{
    int s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s == 0) {
        // Descriptor 0 reads as "no socket" to callers: take another one.
        int again = socket(family, type | SOCK_CLOEXEC, protocol);
        int err = errno;
        // Descriptor 0 is closed only after the second call: while it is taken, the system cannot
        // hand it out again.
        close(0);
        if (again < 0)
            return err;
        if (again == 0)
            return QZ_ERR_NO_USABLE_SOCKET;
        s = again;
    }
    if (s < 0)
        return errno;
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        // Saved first, because printf and close may overwrite errno.
        int err = errno;
        printf("set non-block failed:%d, so close the new socket(id:%d)\n", err, s);
        qz_close_socket(s);
        *fd = -1;
        return err;
    }
    printf("success to create socket(id:%d)\n", s);
    *fd = s;
    return 0;
}

int qz_close_socket(int fd)
{
    int rc;
    do {
        rc = close(fd);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int qz_str2hex(const uint8_t *bytes, size_t count, char *out, size_t out_size)
{
    static const char hex[] = "0123456789ABCDEF";
    // A byte is written only when both its characters fit: with out_size 5, two bytes fill out[0]
    // to out[3] and out[4] stays untouched.
    for (size_t i = 0; i < count && 2 * i + 2 <= out_size; ++i) {
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
    return 0;
}

std::string qz_get_mac_address()
{
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard<std::mutex> lock(mutex);
    // An empty cache means no address was found yet, so the search runs again.
    if (!cached.empty())
        return cached;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        auto *ll = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        std::string mac(reinterpret_cast<const char *>(ll->sll_addr), 6);
        if (mac != std::string(6, '\0')) {
            cached = mac;
            break;
        }
    }
    freeifaddrs(list);
    return cached;
}

std::string qz_make_peerid(const std::string &mac)
{
    // The 12 characters are just what six bytes need: 00 1A 2B 3C 4D 5E gives 001A2B3C4D5E003V. An
    // address of another length leaves the placeholder.
    std::string id = "XXXXXXXXXXXX";
    if (mac.size() == 6)
        qz_str2hex(reinterpret_cast<const uint8_t *>(mac.data()), 6, id.data(), id.size());
    return id + "003V";
}

std::string qz_get_peerid()
{
    static std::once_flag once;
    static std::string peerid;
    std::call_once(once, [] { peerid = qz_make_peerid(qz_get_mac_address()); });
    return peerid;
}
