#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Unicode full case folding (ICU's default folding): "Straße" and "STRASSE" both fold to
// "strasse". For matching words regardless of case, not for display.
std::u32string fold_case(std::u32string_view text);

}  // namespace korvane
