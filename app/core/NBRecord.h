// What every application record shares. A record is a plain object of
// properties (public members here) with no checks and no side effects
// unless its header says otherwise. Texts and bytes are held as copies;
// lists and maps as shared references, so the record and whoever assigned
// a list see the same list. Records have identity, no equality of their
// own, and derive from the root object so that a reply can carry one.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd_object.h"

// A text that may be absent (absent and "" are different values).
using NBText = std::optional<std::string>;

// A mutable list held by shared reference.
template <typename T> using NBList = std::shared_ptr<std::vector<T>>;

// A new, empty list; the capacity is a sizing hint, not a limit.
template <typename T> NBList<T> nb_newList(size_t capacity)
{
    auto list = std::make_shared<std::vector<T>>();
    list->reserve(capacity);
    return list;
}

// A mutable map held by shared reference.
template <typename K, typename V> using NBMap = std::shared_ptr<std::map<K, V>>;

template <typename K, typename V> NBMap<K, V> nb_newMap()
{
    return std::make_shared<std::map<K, V>>();
}

// A text-to-text map (content key to file name, task id to thumbnail name).
using NBTextMap = NBMap<std::string, std::string>;

class NBRecord : public fnd::Object
{
};
