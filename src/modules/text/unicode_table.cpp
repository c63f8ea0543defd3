#include "text/unicode_table.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/uset.h>

namespace korvane::unicode {

namespace {

std::uint8_t compute_flags(UChar32 c) {
    const std::int8_t category = u_charType(c);
    const std::uint32_t mask = U_MASK(category);
    std::uint8_t f = 0;
    if (mask & U_GC_L_MASK) f |= LETTER;
    const int numeric_type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
    if (numeric_type == U_NT_DECIMAL || numeric_type == U_NT_DIGIT) f |= DIGIT;
    const UCharDirection direction = u_charDirection(c);
    if ((mask & U_GC_ZS_MASK) || direction == U_WHITE_SPACE_NEUTRAL ||
        direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR) {
        f |= SPACE;
    }
    const bool structural = c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
    if (structural || (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                               U_GC_Z_MASK))) {
        f |= SUPPORTED;
    }
    if (mask & U_GC_P_MASK) f |= PUNCT;
    if (mask & U_GC_S_MASK) f |= SYMBOL;
    if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) f |= UPPER;
    if (f & (LETTER | DIGIT)) f |= WORD;
    return f;
}

}  // namespace

namespace {

using Table = std::uint8_t[];

void fill(Table table, UChar32 start, UChar32 end_inclusive, std::uint8_t flag) {
    for (UChar32 c = start; c <= end_inclusive; ++c) table[c] |= flag;
}

[[noreturn]] void icu_failed(UErrorCode status) {
    throw std::runtime_error(std::string("Unicode character data unavailable: ") +
                             u_errorName(status));
}

// Calls on_range(start, end, value) for each range of equal values of an enumerated property.
template <class OnRange>
void each_range(UProperty property, OnRange&& on_range) {
    UErrorCode status = U_ZERO_ERROR;
    const UCPMap* map = u_getIntPropertyMap(property, &status);
    if (U_FAILURE(status)) icu_failed(status);
    UChar32 start = 0;
    std::uint32_t value = 0;
    for (UChar32 end;
         (end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value)) >= 0;
         start = end + 1) {
        on_range(start, end, value);
    }
}

// The same flags as compute_flags, found range by range from ICU's property maps: a few
// thousand ranges instead of a million and more look-ups, which every process would pay for
// at start-up.
std::unique_ptr<Table> build_table() {
    auto table = std::make_unique<Table>(CODE_POINT_LIMIT);  // zeroed
    each_range(UCHAR_GENERAL_CATEGORY, [&](UChar32 start, UChar32 end, std::uint32_t category) {
        const std::uint32_t mask = U_MASK(category);
        std::uint8_t f = 0;
        if (mask & U_GC_L_MASK) f |= LETTER;
        if (mask & U_GC_ZS_MASK) f |= SPACE;
        if (mask &
            (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK | U_GC_Z_MASK)) {
            f |= SUPPORTED;
        }
        if (mask & U_GC_P_MASK) f |= PUNCT;
        if (mask & U_GC_S_MASK) f |= SYMBOL;
        if (f != 0) fill(table.get(), start, end, f);
    });
    each_range(UCHAR_NUMERIC_TYPE, [&](UChar32 start, UChar32 end, std::uint32_t type) {
        if (type == U_NT_DECIMAL || type == U_NT_DIGIT) fill(table.get(), start, end, DIGIT);
    });
    each_range(UCHAR_BIDI_CLASS, [&](UChar32 start, UChar32 end, std::uint32_t direction) {
        if (direction == U_WHITE_SPACE_NEUTRAL || direction == U_BLOCK_SEPARATOR ||
            direction == U_SEGMENT_SEPARATOR) {
            fill(table.get(), start, end, SPACE);
        }
    });
    UErrorCode status = U_ZERO_ERROR;
    const USet* upper = u_getBinaryPropertySet(UCHAR_UPPERCASE, &status);
    if (U_FAILURE(status)) icu_failed(status);
    for (std::int32_t i = 0, n = uset_getRangeCount(upper); i < n; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        uset_getItem(upper, i, &start, &end, nullptr, 0, &status);
        if (U_FAILURE(status)) icu_failed(status);
        fill(table.get(), start, end, UPPER);
    }
    for (const UChar32 c : {0x20, 0x09, 0x0A, 0x0D}) table[c] |= SUPPORTED;
    for (char32_t c = 0; c < CODE_POINT_LIMIT; ++c) {
        if (table[c] & (LETTER | DIGIT)) table[c] |= WORD;
    }
    return table;
}

}  // namespace

std::uint8_t flags_from_icu(char32_t ch) { return compute_flags(static_cast<UChar32>(ch)); }

const std::uint8_t* flag_table() {
    // A function-local static is initialised once, even under concurrent first calls.
    static const std::unique_ptr<Table> table = build_table();
    return table.get();
}

const char* unicode_version() {
    static char text[U_MAX_VERSION_STRING_LENGTH] = {};
    static const bool filled = [] {
        UVersionInfo info;
        u_getUnicodeVersion(info);
        std::snprintf(text, sizeof text, "%u.%u", info[0], info[1]);
        return true;
    }();
    (void)filled;
    return text;
}

}  // namespace korvane::unicode
