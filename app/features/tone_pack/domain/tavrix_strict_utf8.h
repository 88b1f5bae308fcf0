#pragma once

#include <cstddef>
#include <string_view>

namespace tavrix {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF
// and no sequence cut short. U+0000 is valid (a NUL byte is an ordinary character here).
bool tavrixIsStrictUtf8(std::string_view bytes);

}  // namespace tavrix
