/*
 * Folds case by converting UTF-32 to ICU's UTF-16 string, folding there and converting back.
 */
#include "text/case_folding.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace korvane {

std::u32string fold_case(std::u32string_view text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // Counted after folding, which can lengthen text: "ß" gives two code points.
    std::u32string out(static_cast<std::size_t>(folded.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = folded.toUTF32(reinterpret_cast<UChar32*>(out.data()),
                                          static_cast<int32_t>(out.size()), status);
    // The exact fit leaves no terminator, only a warning that U_SUCCESS accepts; errors give an
    // empty string.
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace korvane
