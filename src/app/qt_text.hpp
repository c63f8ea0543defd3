/*
 * Converts text and file paths between Qt's strings and the standard library types that the rest
 * of the code works with.
 */
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace korvane {

// The window's boundary: core text is code points, Qt text is UTF-16.
inline QString to_qstring(std::u32string_view text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString to_qstring_utf8(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Surrogate pairs are joined: a character outside the basic plane takes two units in the QString
// but one element here, so size() counts code points.
inline std::u32string to_u32(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

inline QString path_to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

inline std::filesystem::path qstring_to_path(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

}  // namespace korvane
