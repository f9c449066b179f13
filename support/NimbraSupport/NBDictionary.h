// Typed getters and setters of dictionaries, for decoded JSON replies and
// settings: a missing key, a null value and a value of another kind all
// read as absent (or 0).
#pragma once

#include <optional>
#include <string>

#include "fnd_value.h"

namespace NBDictionary
{

// The value; null when absent or null.
const fnd::Value &objectForKeyNotNull(const fnd::Dictionary &d, const std::string &key);
fnd::Value objectForKey(const fnd::Dictionary &d, const std::string &key,
                        const fnd::Value &defaultValue);
bool contains(const fnd::Dictionary &d, const std::string &key);
// A text as it is, a number as its decimal text; none otherwise.
std::optional<std::string> stringForKey(const fnd::Dictionary &d, const std::string &key);
// The value when it is of that kind; null otherwise.
fnd::Value arrayForKey(const fnd::Dictionary &d, const std::string &key);
fnd::Value dictionaryForKey(const fnd::Dictionary &d, const std::string &key);
fnd::Value dataForKey(const fnd::Dictionary &d, const std::string &key);
fnd::Value numberForKey(const fnd::Dictionary &d, const std::string &key);
// A number's value; 0 for anything else (a text is not a number).
int32_t integerForKey(const fnd::Dictionary &d, const std::string &key);
float floatForKey(const fnd::Dictionary &d, const std::string &key);
double doubleForKey(const fnd::Dictionary &d, const std::string &key);
bool boolForKey(const fnd::Dictionary &d, const std::string &key);

void setInteger(fnd::Dictionary &d, int32_t value, const std::string &key);
void setFloat(fnd::Dictionary &d, float value, const std::string &key);
void setDouble(fnd::Dictionary &d, double value, const std::string &key);
void setBool(fnd::Dictionary &d, bool value, const std::string &key);

} // namespace NBDictionary
