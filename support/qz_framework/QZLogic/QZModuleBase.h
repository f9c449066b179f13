// A base for logic modules that keeps a list of observers and calls a
// chosen method on every one that implements it, and the framework's
// system functions: non-blocking sockets, hexadecimal text, the hardware
// address and the peer id made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fnd_object.h"
#include "fnd_value.h"

// An entry of the observer list: refers to its object without keeping it
// alive; equal when it refers to the very same object.
class QZModuleObserver
{
  public:
    explicit QZModuleObserver(const std::shared_ptr<fnd::Object> &o) : obj(o), identity(o.get()) {}
    bool isEqual(const QZModuleObserver &other) const { return identity == other.identity; }

    std::weak_ptr<fnd::Object> obj;
    const fnd::Object *identity;
};

class QZModuleBase : public fnd::Object
{
  public:
    QZModuleBase() { observers_.reserve(3); }

    // Appends obj unless it is listed already (or none).
    void addObserver(const std::shared_ptr<fnd::Object> &obj);
    // Removes the first entry that refers to obj.
    void removeObserver(const fnd::Object *obj);
    // notifyObservers(selector, this module).
    void notifyObservers(const std::string &selector);
    // Calls selector with object on every listed observer that implements
    // it, in the order of addition, from a snapshot of the list.
    void notifyObservers(const std::string &selector, const fnd::Value &object);
    // The observers still alive, in the order of addition.
    std::vector<std::shared_ptr<fnd::Object>> observers() const;

  private:
    std::vector<QZModuleObserver> observers_;
};

// Returned when the system keeps handing out descriptor 0.
enum : int { QZ_ERR_NO_USABLE_SOCKET = 1734 };

// Opens a non-blocking socket into *fd (never descriptor 0); 0 or the
// system error number.
int qz_create_socket(int family, int type, int protocol, int *fd);
// Closes fd, repeating while a signal interrupts the call.
int qz_close_socket(int fd);
// Upper-case hexadecimal of count bytes into out, two characters a byte
// while they fit in out_size; no terminator. Answers 0.
int qz_str2hex(const uint8_t *bytes, size_t count, char *out, size_t out_size);
// The 6-byte hardware address of the first network interface that has a
// non-zero one; empty when there is none. Cached after the first success.
std::string qz_get_mac_address();
// The 16-character peer id: the hardware address in hexadecimal (or
// "XXXXXXXXXXXX" without one) followed by "003V". Cached once made.
std::string qz_get_peerid();
// The peer id of a given hardware address (the rule of qz_get_peerid).
std::string qz_make_peerid(const std::string &mac);
