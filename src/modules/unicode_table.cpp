/*
 * Builds a table with one byte of flags per code point by asking ICU for each code point's
 * properties, and formats ICU's Unicode version as text. Both results are made on the first call
 * and live in static storage, so callers must not free the returned pointers.
 */
#include "unicode_table.hpp"

#include <cstdio>
#include <memory>

#include <unicode/uchar.h>

namespace korvane::unicode {

namespace {

std::uint8_t compute_flags(UChar32 c) {
    const std::int8_t category = u_charType(c);
    // One bit per category lets a single AND test a whole group of them.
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
    // Tab, line feed and carriage return are control characters, outside the category groups
    // below, so they are named here to become SUPPORTED.
    const bool structural = c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
    if (structural || (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                               U_GC_Z_MASK))) {
        f |= SUPPORTED;
    }
    if (mask & U_GC_P_MASK) f |= PUNCT;
    if (mask & U_GC_S_MASK) f |= SYMBOL;
    if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) f |= UPPER;
    // Has to follow the LETTER and DIGIT tests, whose results it reads.
    if (f & (LETTER | DIGIT)) f |= WORD;
    return f;
}

}  // namespace

const std::uint8_t* flag_table() {
    // A function-local static is initialised once, even under concurrent first calls.
    static const std::unique_ptr<std::uint8_t[]> table = [] {
        auto t = std::make_unique<std::uint8_t[]>(CODE_POINT_LIMIT);
        // The first call pays for all 1,114,112 code points; later calls only return the pointer.
        for (UChar32 c = 0; c < static_cast<UChar32>(CODE_POINT_LIMIT); ++c) {
            t[c] = compute_flags(c);
        }
        return t;
    }();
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
