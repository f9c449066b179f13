// Keyed archives of records: an archive is a dictionary value, one key per
// property, written with the kind the property has (text, signed integer,
// boxed unsigned number, boolean). Reading takes a key back only as the
// kind that was written: a missing key, a value of another kind or an
// archive that is no dictionary gives an absent text, 0 or NO, never a
// failure. Lists of records are archived whole as arrays of archives; an
// element that is no archive is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBRecord.h"
#include "fnd_value.h"

namespace NBArchive
{

// Writers; an absent text writes no key.
void putText(fnd::Dictionary &archive, const std::string &key, const NBText &text);
void putInteger(fnd::Dictionary &archive, const std::string &key, int64_t value);
void putUnsigned(fnd::Dictionary &archive, const std::string &key, uint64_t value);
void putBool(fnd::Dictionary &archive, const std::string &key, bool value);

NBText text(const fnd::Value &archive, const std::string &key);
int32_t integer(const fnd::Value &archive, const std::string &key);
uint64_t unsigned64(const fnd::Value &archive, const std::string &key);
uint32_t unsigned32(const fnd::Value &archive, const std::string &key);
bool flag(const fnd::Value &archive, const std::string &key);

// T offers fnd::Value encodeWithCoder() const and
// static std::shared_ptr<T> initWithCoder(const fnd::Value &).
template <typename T> fnd::Value encodeList(const NBList<std::shared_ptr<T>> &list)
{
    fnd::Array items;
    if (list)
        for (const auto &record : *list)
            if (record)
                items.push_back(record->encodeWithCoder());
    return fnd::Value(std::move(items));
}

// An array of archives as a new list; none when the value is no array.
template <typename T> NBList<std::shared_ptr<T>> decodeList(const fnd::Value &archive)
{
    if (!archive.isArray())
        return nullptr;
    auto list = nb_newList<std::shared_ptr<T>>(archive.size());
    for (const auto &item : archive.asArray())
        if (item.isDictionary())
            list->push_back(T::initWithCoder(item));
    return list;
}

} // namespace NBArchive
