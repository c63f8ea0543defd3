#include "batch/kwic.hpp"

#include <algorithm>
#include <cstring>

#include "text/case_folding.hpp"
#include "text/detail/utf8_codec.hpp"
#include "text/sanitizer.hpp"
#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace {

// Bytes of the longest character: what must follow a word before its end can be judged, twice
// over (a joining mark, then the character after it).
constexpr std::size_t LOOKAHEAD = 8;

const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Characters, counted by the bytes that begin one: all bytes but the continuation bytes
// (10xxxxxx), eight at a time.
std::uint64_t count_points(const char* p, std::size_t n) {
    std::uint64_t trail = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // One bit per continuation byte, moved to the byte's lowest bit and summed by a multiply
        // (at most 8: the top byte holds the sum).
        const std::uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ULL) >> 7;
        trail += (marks * 0x0101010101010101ULL) >> 56;
    }
    for (; i < n; ++i) trail += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
    return n - trail;
}

// Where the character before byte `at` begins; `at` when there is none.
std::size_t back_one(const std::string& s, std::size_t at) {
    if (at == 0) return at;
    std::size_t i = at - 1;
    while (i > 0 && detail::utf8_is_trail(static_cast<std::uint8_t>(s[i]))) --i;
    return i;
}

// The character at byte `at` (the text is well-formed).
char32_t char_at(const std::string& s, std::size_t at) {
    std::size_t i = at;
    return detail::utf8_next_unchecked(bytes(s), i);
}

// A context as shown: line breaks and tabs as spaces.
std::string shown(const std::string& s, std::size_t from, std::size_t to) {
    std::string out = s.substr(from, to - from);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return out;
}

}  // namespace

KwicScanner::KwicScanner(std::u32string_view word, std::size_t width, bool fold_case)
    : target_(fold_case ? korvane::fold_case(word) : std::u32string(word)),
      target_utf8_(to_utf8(word)),
      width_(width),
      fold_case_(fold_case) {}

void KwicScanner::feed(std::string_view piece, std::vector<KwicHit>& hits) {
    text_.append(piece);
    feed_appended(hits);
}

void KwicScanner::feed_appended(std::vector<KwicHit>& hits) {
    _scan(false);
    _emit_ready(hits, false);
    _trim();
}

void KwicScanner::finish(std::vector<KwicHit>& hits) {
    _scan(true);
    _emit_ready(hits, true);
    reset();
}

void KwicScanner::reset() {
    // The text's memory stays for the next stream: fresh pages for every source cost more
    // than the search itself.
    text_.clear();
    pending_.clear();
    scanned_ = counted_ = 0;
    counted_points_ = 0;
    in_word_ = mark_pending_ = false;
    word_start_ = mark_at_ = 0;
}

void KwicScanner::_scan(bool at_end) {
    if (fold_case_) {
        _scan_folded(at_end);
    } else {
        _scan_exact(at_end);
    }
}

void KwicScanner::_found(std::size_t at, std::size_t length) {
    counted_points_ += count_points(text_.data() + counted_, at - counted_);
    counted_ = at;
    pending_.push_back({at, length, counted_points_});
}

// The word's bytes are searched for, and a match is kept when it stands as a whole word: the
// characters on either side neither continue it nor join it to another word by a mark.
void KwicScanner::_scan_exact(bool at_end) {
    const std::size_t n = target_utf8_.size();
    const std::size_t end =
        at_end ? text_.size() : (text_.size() > LOOKAHEAD ? text_.size() - LOOKAHEAD : 0);
    const auto is_word = [](char32_t c) { return unicode::is_word_char(c); };
    while (scanned_ + n <= end) {
        const void* hit = ::memmem(text_.data() + scanned_, end - scanned_, target_utf8_.data(), n);
        if (hit == nullptr) break;
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
        scanned_ = at + 1;
        if (at > 0) {  // trimming keeps two characters before anything still to be scanned
            const std::size_t p1 = back_one(text_, at);
            const char32_t before = char_at(text_, p1);
            if (is_word(before)) continue;
            if (is_internal_word_mark(before) && p1 > 0 &&
                is_word(char_at(text_, back_one(text_, p1))))
                continue;
        }
        const std::size_t after = at + n;
        if (after < text_.size()) {
            const char32_t next = char_at(text_, after);
            if (is_word(next)) continue;
            if (is_internal_word_mark(next)) {
                std::size_t i = after;
                detail::utf8_next_unchecked(bytes(text_), i);
                if (i < text_.size() && is_word(char_at(text_, i))) continue;
            }
        }
        _found(at, n);
        scanned_ = at + n;
    }
    // Every match that starts before here has been judged.
    if (end >= n) scanned_ = std::max(scanned_, end - n + 1);
}

// Folding can change a word's length, so the text is read word by word, as the tokenizer cuts
// it, and each word is folded and compared.
void KwicScanner::_scan_folded(bool at_end) {
    std::size_t i = scanned_;
    const std::size_t n = text_.size();
    const auto word_ended = [this](std::size_t end) {
        in_word_ = false;
        mark_pending_ = false;
        if (korvane::fold_case(from_utf8(
                std::string_view(text_).substr(word_start_, end - word_start_))) == target_) {
            _found(word_start_, end - word_start_);
        }
    };
    while (i < n) {
        const std::size_t at = i;
        const char32_t c = detail::utf8_next_unchecked(bytes(text_), i);
        if (unicode::is_word_char(c)) {
            if (!in_word_) {
                in_word_ = true;
                word_start_ = at;
            }
            mark_pending_ = false;
        } else if (in_word_) {
            if (!mark_pending_ && is_internal_word_mark(c)) {
                mark_pending_ = true;
                mark_at_ = at;
            } else {
                word_ended(mark_pending_ ? mark_at_ : at);
            }
        }
    }
    scanned_ = n;
    if (at_end && in_word_) word_ended(mark_pending_ ? mark_at_ : n);
}

void KwicScanner::_emit_ready(std::vector<KwicHit>& hits, bool at_end) {
    std::size_t done = 0;
    for (const Found& f : pending_) {
        std::size_t right = f.at + f.length;
        std::size_t taken = 0;
        while (taken < width_ && right < text_.size()) {
            detail::utf8_next_unchecked(bytes(text_), right);
            ++taken;
        }
        if (taken < width_ && !at_end) break;  // its right context is still to come
        std::size_t left = f.at;
        for (std::size_t k = 0; k < width_ && left > 0; ++k) left = back_one(text_, left);
        hits.push_back(KwicHit{f.offset, shown(text_, left, f.at), text_.substr(f.at, f.length),
                               shown(text_, f.at + f.length, right)});
        ++done;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void KwicScanner::_trim() {
    // What must stay: the left context (and the characters that judge a word's start) of
    // everything found but not shown, of the word being read, and of what is not yet scanned.
    std::size_t keep = std::min(scanned_, text_.size());
    if (!pending_.empty()) keep = std::min(keep, pending_.front().at);
    if (in_word_) keep = std::min(keep, word_start_);
    for (std::size_t k = 0; k < width_ + 2 && keep > 0; ++k) keep = back_one(text_, keep);
    // Only when it pays: moving the rest costs as much as what stays.
    if (keep == 0 || keep < text_.size() / 2) return;
    if (keep > counted_) {
        counted_points_ += count_points(text_.data() + counted_, keep - counted_);
        counted_ = keep;
    }
    text_.erase(0, keep);
    scanned_ -= keep;
    counted_ -= keep;
    word_start_ -= std::min(word_start_, keep);
    mark_at_ -= std::min(mark_at_, keep);
    for (Found& f : pending_) f.at -= keep;
}

}  // namespace korvane
