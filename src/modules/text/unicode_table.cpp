#include "text/unicode_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <unicode/uchar.h>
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

using Table = std::uint8_t*;

// The table's memory comes from calloc: zeroed pages that nothing writes are never faulted in.
struct FreeTable {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using OwnedTable = std::unique_ptr<std::uint8_t[], FreeTable>;

void fill(Table table, UChar32 start, UChar32 end_inclusive, std::uint8_t flag) {
    for (UChar32 c = start; c <= end_inclusive; ++c) table[c] |= flag;
}

[[noreturn]] void icu_failed(UErrorCode status) {
    throw std::runtime_error(std::string("Unicode character data unavailable: ") +
                             u_errorName(status));
}

// Sets `flag` on every code point of `set`.
void fill_set(Table table, const USet* set, std::uint8_t flag) {
    UErrorCode status = U_ZERO_ERROR;
    for (std::int32_t i = 0, n = uset_getRangeCount(set); i < n; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        uset_getItem(set, i, &start, &end, nullptr, 0, &status);
        if (U_FAILURE(status)) icu_failed(status);
        fill(table, start, end, flag);
    }
}

// Sets `flag` on every code point whose enumerated `property` has `value`.
void fill_value(Table table, UProperty property, std::int32_t value, std::uint8_t flag) {
    const std::unique_ptr<USet, decltype(&uset_close)> set(uset_openEmpty(), &uset_close);
    UErrorCode status = U_ZERO_ERROR;
    uset_applyIntPropertyValue(set.get(), property, value, &status);
    if (U_FAILURE(status)) icu_failed(status);
    fill_set(table, set.get(), flag);
}

std::uint8_t category_flags(std::uint32_t category) {
    const std::uint32_t mask = U_MASK(category);
    std::uint8_t f = 0;
    if (mask & U_GC_L_MASK) f |= LETTER | WORD;
    if (mask & U_GC_ZS_MASK) f |= SPACE;
    if (mask &
        (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK | U_GC_Z_MASK)) {
        f |= SUPPORTED;
    }
    if (mask & U_GC_P_MASK) f |= PUNCT;
    if (mask & U_GC_S_MASK) f |= SYMBOL;
    return f;
}

// The same flags as compute_flags, found range by range: a few thousand ranges instead of a
// million and more look-ups, which every process would pay for at start-up. The ranges come
// from ICU's own range enumeration and property sets, which read its stored data as it is;
// its property maps (u_getIntPropertyMap) would be built on first use, 10 ms and more. Only
// the ranges with some flag are written, so the pages of the planes that hold none (most of
// the megabyte) are never touched: a page faulted in costs far more than the flags it holds.
OwnedTable build_table() {
    OwnedTable table(static_cast<std::uint8_t*>(std::calloc(CODE_POINT_LIMIT, 1)));
    if (!table) throw std::bad_alloc();
    u_enumCharTypes(
        [](const void* context, UChar32 start, UChar32 limit, UCharCategory category) -> UBool {
            const std::uint8_t f = category_flags(static_cast<std::uint32_t>(category));
            if (f != 0)
                fill(static_cast<std::uint8_t*>(const_cast<void*>(context)), start, limit - 1, f);
            return true;
        },
        table.get());
    fill_value(table.get(), UCHAR_NUMERIC_TYPE, U_NT_DECIMAL, DIGIT | WORD);
    fill_value(table.get(), UCHAR_NUMERIC_TYPE, U_NT_DIGIT, DIGIT | WORD);
    for (const UCharDirection direction :
         {U_WHITE_SPACE_NEUTRAL, U_BLOCK_SEPARATOR, U_SEGMENT_SEPARATOR}) {
        fill_value(table.get(), UCHAR_BIDI_CLASS, direction, SPACE);
    }
    UErrorCode status = U_ZERO_ERROR;
    const USet* upper = u_getBinaryPropertySet(UCHAR_UPPERCASE, &status);
    if (U_FAILURE(status)) icu_failed(status);
    fill_set(table.get(), upper, UPPER);
    for (const UChar32 c : {0x20, 0x09, 0x0A, 0x0D}) table[c] |= SUPPORTED;
    return table;
}

}  // namespace

std::uint8_t flags_from_icu(char32_t ch) { return compute_flags(static_cast<UChar32>(ch)); }

const std::uint8_t* flag_table() {
    // A function-local static is initialised once, even under concurrent first calls.
    static const OwnedTable table = build_table();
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
