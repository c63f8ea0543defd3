/*
 * Adds up the batch's letter and word tables afresh at each call, keeping no running total; an
 * empty table gives 0.
 */
#include "batch/batch_result.hpp"

namespace korvane {

std::uint64_t BatchResult::total_letters() const {
    std::uint64_t total = 0;
    for (const auto& entry : letter_counts) total += static_cast<std::uint64_t>(entry.second);
    return total;
}

std::uint64_t BatchResult::total_words() const {
    std::uint64_t total = 0;
    word_counts.for_each([&total](WordId, std::uint64_t count) { total += count; });
    return total;
}

}  // namespace korvane
