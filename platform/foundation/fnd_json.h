// JSON reading and writing of Values. Reading takes outside input: it
// limits nesting and never throws. Writing accepts null, bools, numbers,
// strings, arrays and dictionaries; anything else fails, as does a number
// that JSON cannot hold (NaN, infinity).
#pragma once

#include <string>
#include <string_view>

#include "fnd_value.h"

namespace fnd
{

inline constexpr size_t kJsonMaxDepth = 512;

bool jsonParse(std::string_view text, Value *out, std::string *error = nullptr);
bool jsonWrite(const Value &value, std::string *out);

} // namespace fnd
