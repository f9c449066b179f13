// Text helpers of the foundation stand-in: UTF-8 validation.
#pragma once

#include <string_view>

namespace fnd
{

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8Valid(std::string_view text);

} // namespace fnd
