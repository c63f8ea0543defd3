#pragma once

// Keyword in context: every occurrence of one word in a stream of text, as a whole word by the
// word tokenizer's rules, with the characters around it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct KwicHit {
    std::uint64_t offset = 0;  // of the word in the stream, in code points, from 0
    std::string left;          // up to `width` characters before the word (UTF-8)
    std::string word;          // as it stands in the text
    std::string right;         // up to `width` characters after it
};

// Feed the stream's pieces in order (UTF-8, each piece whole characters), then finish. Words
// and contexts run on across pieces; memory holds the current piece and about `width`
// characters on either side of it. Line feeds, carriage returns and tabs in a context are
// shown as spaces.
class KwicScanner {
  public:
    // `word` must be one word by the tokenizer's rules. It is matched exactly, or after Unicode
    // full case folding of both sides.
    KwicScanner(std::u32string_view word, std::size_t width, bool fold_case);

    // Appends the occurrences that this piece completes (with their right context) to `hits`.
    void feed(std::string_view piece, std::vector<KwicHit>& hits);
    // The same for a piece that the caller appended to text() itself (read straight onto its
    // end, with no copy between). Nothing else of text() may change.
    void feed_appended(std::vector<KwicHit>& hits);
    std::string& text() { return text_; }
    // The occurrences still waiting for their right context, cut short by the end; the
    // scanner is then ready for another stream.
    void finish(std::vector<KwicHit>& hits);
    // Drops a stream part-way (one that could not be read to its end).
    void reset();

  private:
    struct Found {
        std::size_t at;        // byte of text_ where the word starts
        std::size_t length;    // its bytes
        std::uint64_t offset;  // in code points
    };

    void _scan(bool at_end);
    void _scan_exact(bool at_end);
    void _scan_folded(bool at_end);
    void _found(std::size_t at, std::size_t length);
    void _emit_ready(std::vector<KwicHit>& hits, bool at_end);
    void _trim();

    std::u32string target_;    // folded when fold_case_
    std::string target_utf8_;  // the word as given, for the exact search
    std::size_t width_;
    bool fold_case_;

    std::string text_;         // the stream from where trimming last cut it
    std::size_t scanned_ = 0;  // bytes of text_ already looked at
    std::size_t counted_ = 0;  // bytes of text_ whose code points are in counted_points_
    std::uint64_t counted_points_ = 0;
    // Folded matching reads word by word: the word being read.
    bool in_word_ = false;
    std::size_t word_start_ = 0;
    std::size_t mark_at_ = 0;  // a joining mark after the word, waiting for a letter
    bool mark_pending_ = false;
    std::vector<Found> pending_;  // found, waiting for their right context
};

}  // namespace korvane
