#include "batch/kwic.hpp"

#include <algorithm>

#include "text/case_folding.hpp"
#include "text/sanitizer.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

KwicScanner::KwicScanner(std::u32string_view word, std::size_t width, bool fold_case)
    : target_(fold_case ? korvane::fold_case(word) : std::u32string(word)),
      width_(width),
      fold_case_(fold_case) {}

void KwicScanner::_word_ended(std::uint64_t end) {
    in_word_ = false;
    mark_pending_ = false;
    const std::u32string_view word(text_.data() + (word_start_ - base_),
                                   static_cast<std::size_t>(end - word_start_));
    // Case folding can change a word's length, so only the exact test may look at it first.
    const bool match = fold_case_ ? korvane::fold_case(word) == target_ : word == target_;
    if (match) pending_.emplace_back(word_start_, end);
}

void KwicScanner::feed(std::u32string_view piece, std::vector<KwicHit>& hits) {
    const std::uint64_t from = base_ + text_.size();
    text_.append(piece);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char32_t c = piece[i];
        const std::uint64_t at = from + i;
        if (unicode::is_word_char(c)) {
            if (!in_word_) {
                in_word_ = true;
                word_start_ = at;
            }
            mark_pending_ = false;  // a waiting mark joins the two parts
        } else if (in_word_) {
            if (!mark_pending_ && is_internal_word_mark(c)) {
                mark_pending_ = true;
            } else {
                _word_ended(mark_pending_ ? at - 1 : at);
            }
        }
    }
    _emit_ready(hits, false);
    _trim();
}

void KwicScanner::finish(std::vector<KwicHit>& hits) {
    const std::uint64_t end = base_ + text_.size();
    if (in_word_) _word_ended(mark_pending_ ? end - 1 : end);
    _emit_ready(hits, true);
    text_.clear();
    base_ = end;
}

void KwicScanner::_emit_ready(std::vector<KwicHit>& hits, bool at_end) {
    const std::uint64_t end = base_ + text_.size();
    std::size_t done = 0;
    for (const auto& [start, stop] : pending_) {
        if (!at_end && stop + width_ > end) break;
        const std::uint64_t left_from = start - std::min<std::uint64_t>(width_, start - base_);
        const std::uint64_t right_to = std::min<std::uint64_t>(stop + width_, end);
        const auto view = [this](std::uint64_t a, std::uint64_t b) {
            return std::u32string(text_.data() + (a - base_), static_cast<std::size_t>(b - a));
        };
        KwicHit hit{start, view(left_from, start), view(start, stop), view(stop, right_to)};
        for (std::u32string* side : {&hit.left, &hit.right}) {
            std::replace_if(
                side->begin(), side->end(),
                [](char32_t c) { return c == U'\n' || c == U'\r' || c == U'\t'; }, U' ');
        }
        hits.push_back(std::move(hit));
        ++done;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void KwicScanner::_trim() {
    // What must stay: the left context of anything not yet shown or not yet seen, and the
    // word being read.
    std::uint64_t keep = base_ + text_.size();
    if (!pending_.empty()) keep = std::min(keep, pending_.front().first);
    if (in_word_) keep = std::min(keep, word_start_);
    keep = keep - std::min<std::uint64_t>(keep - base_, width_);
    const auto drop = static_cast<std::size_t>(keep - base_);
    // Only when it pays: moving the rest costs as much as what stays.
    if (drop == 0 || drop < text_.size() / 2) return;
    text_.erase(0, drop);
    base_ = keep;
}

}  // namespace korvane
