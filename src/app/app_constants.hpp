/*
 * Fixed names, limits and asset paths, declared inline so that the files including them share one
 * definition of each.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include "base/version.hpp"
#include "ranking/reconstruction.hpp"  // MAX_RECONSTRUCTION_CHARACTERS, shared with korvane-cli

namespace korvane {

inline constexpr const char* APP_NAME = "KORVANE";
inline constexpr std::string_view APP_VERSION = KORVANE_VERSION;
inline constexpr const char* ORGANIZATION_NAME = "KORVANE";

inline constexpr std::size_t MAX_SENTENCE_WORDS = 20;
inline constexpr std::size_t MAX_BATCH_DISPLAY_WORDS = 500;
// BatchPreparationWorker::run passes this limit to select_relationships, so it bounds the prepared
// listings, before a report sees them.
inline constexpr std::size_t MAX_RELATIONSHIP_DISPLAY = 1000;

inline constexpr const char* APP_ICON_ASSET = "assets/images/app_icon.png";
inline constexpr const char* STYLE_SHEET_ASSET = "assets/qss/monochrome.qss";

}  // namespace korvane
