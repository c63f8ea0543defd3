#pragma once

#include <string>

#include "ranking/reconstruction.hpp"

namespace korvane {

// The "RECONSTRUCTION / VERIFICATION" report, the same for the window and the command line.
std::u32string build_reconstruction_report(const ReconstructionResult& result);

}  // namespace korvane
