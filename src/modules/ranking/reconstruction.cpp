#include "ranking/reconstruction.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ranking/variation.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace {

constexpr std::size_t NO_ASCENT = static_cast<std::size_t>(-1);

// The symbols that take a place, ascending by code point, with their counts.
struct Alphabet {
    std::vector<char32_t> symbols;
    std::vector<std::int64_t> counts;
    std::int64_t size = 0;  // n, the length of every ordering

    explicit Alphabet(const SymbolCounts& source) {
        std::vector<std::pair<char32_t, std::int64_t>> entries;
        entries.reserve(source.size());
        for (const auto& [symbol, count] : source) {
            if (count > 0) entries.emplace_back(symbol, count);
        }
        std::sort(entries.begin(), entries.end());
        symbols.reserve(entries.size());
        counts.reserve(entries.size());
        for (const auto& [symbol, count] : entries) {
            symbols.push_back(symbol);
            counts.push_back(count);
            size += count;
        }
    }

    // Index of the symbol, or symbols.size() when it takes no place.
    [[nodiscard]] std::size_t index_of(char32_t symbol) const {
        const auto it = std::lower_bound(symbols.begin(), symbols.end(), symbol);
        return it != symbols.end() && *it == symbol ? static_cast<std::size_t>(it - symbols.begin())
                                                    : symbols.size();
    }
};

// Prefix sums of remaining counts over the alphabet, so that the run of symbols smaller than
// the one at hand is summed, and the symbol at a running total found, in log(d) steps.
class Fenwick {
  public:
    explicit Fenwick(const std::vector<std::int64_t>& values) : tree_(values.size() + 1, 0) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            tree_[i + 1] += values[i];
            const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
            if (parent < tree_.size()) tree_[parent] += tree_[i + 1];
        }
        top_ = 1;
        while (top_ * 2 < tree_.size()) top_ *= 2;
    }

    void add(std::size_t index, std::int64_t delta) {
        for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }

    // Sum of the first `count` values.
    [[nodiscard]] std::int64_t prefix(std::size_t count) const {
        std::int64_t sum = 0;
        for (std::size_t i = count; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }

    // The first index whose running total exceeds `value`; the number of values when none
    // does. Values are never negative.
    [[nodiscard]] std::size_t first_exceeding(std::int64_t value) const {
        std::size_t pos = 0;
        for (std::size_t step = top_; step > 0; step /= 2) {
            if (pos + step < tree_.size() && tree_[pos + step] <= value) {
                pos += step;
                value -= tree_[pos];
            }
        }
        return pos;
    }

  private:
    std::vector<std::int64_t> tree_;
    std::size_t top_ = 1;
};

void multiply_divide(mpz_class& value, std::int64_t factor, std::int64_t divisor) {
    mpz_mul_ui(value.get_mpz_t(), value.get_mpz_t(), static_cast<unsigned long>(factor));
    mpz_divexact_ui(value.get_mpz_t(), value.get_mpz_t(), static_cast<unsigned long>(divisor));
}

// Index of the last i with items[i] < items[i + 1], or NO_ASCENT. Heavily repeated symbols
// leave long non-increasing tails, so whole blocks of pairs are tested without a branch per
// pair; the compiler turns a block into a few vector compares.
std::size_t last_ascent(const char32_t* items, std::size_t n) {
    constexpr std::size_t BLOCK = 16;
    std::size_t k = n;  // pairs (k - 1, k) and below are still to be tested
    if (k == 0) return NO_ASCENT;
    --k;
    while (k >= BLOCK) {
        const char32_t* p = items + (k - BLOCK);
        unsigned found = 0;
        for (std::size_t t = 0; t < BLOCK; ++t) found |= static_cast<unsigned>(p[t] < p[t + 1]);
        if (found != 0) break;
        k -= BLOCK;
    }
    for (; k > 0; --k) {
        if (items[k - 1] < items[k]) return k - 1;
    }
    return NO_ASCENT;
}

// next_permutation, returning the first position it changed (NO_ASCENT on the last ordering).
std::size_t advance(std::span<char32_t> items) {
    const std::size_t n = items.size();
    const std::size_t i = last_ascent(items.data(), n);
    if (i == NO_ASCENT) return NO_ASCENT;
    // The tail after i is non-increasing: the last symbol above items[i] is found by halving.
    const char32_t pivot = items[i];
    const auto tail_begin = items.begin() + static_cast<std::ptrdiff_t>(i + 1);
    const auto above_end =
        std::partition_point(tail_begin, items.end(), [pivot](char32_t x) { return x > pivot; });
    std::swap(items[i], *(above_end - 1));
    // The tail is still non-increasing. Where its two ends meet an equal pair, everything
    // between them is equal too, so reversing can stop there: long runs of one symbol cost
    // nothing.
    std::size_t lo = i + 1;
    std::size_t hi = n - 1;
    while (lo < hi && items[lo] != items[hi]) {
        std::swap(items[lo], items[hi]);
        ++lo;
        --hi;
    }
    return i;
}

std::u32string first_ordering(const Alphabet& alphabet) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(alphabet.size));
    for (std::size_t k = 0; k < alphabet.symbols.size(); ++k) {
        out.append(static_cast<std::size_t>(alphabet.counts[k]), alphabet.symbols[k]);
    }
    return out;
}

// Whether the verifier holds every symbol exactly as often as the counts (a missing symbol
// counts 0 on either side).
bool same_multiset(const Alphabet& alphabet, std::u32string_view verifier) {
    if (verifier.size() != static_cast<std::size_t>(alphabet.size)) return false;
    std::vector<std::int64_t> seen(alphabet.symbols.size(), 0);
    for (const char32_t ch : verifier) {
        const std::size_t k = alphabet.index_of(ch);
        if (k == alphabet.symbols.size() || ++seen[k] > alphabet.counts[k]) return false;
    }
    return true;  // equal lengths and no count exceeded: every count is met exactly
}

// Ordering at `rank` of the alphabet whose number of orderings is `total`. The multinomial M of
// the remaining multiset (size m) is carried along: the block of orderings that continue with
// symbol s holds M * c_s / m of them, so a run of blocks is one small product and one exact
// quotient, and the symbol whose block holds the rank is the first whose running count
// exceeds floor(rank * m / M).
std::u32string unrank(const Alphabet& alphabet, const mpz_class& total, const mpz_class& rank) {
    if (rank < 0 || rank >= total) throw std::out_of_range(std::string(RANK_OUTSIDE_SPACE_MESSAGE));
    std::vector<std::int64_t> counts = alphabet.counts;
    Fenwick remaining(counts);
    mpz_class multinomial_left = total;
    mpz_class r = rank;
    mpz_class scaled;
    std::u32string out;
    out.reserve(static_cast<std::size_t>(alphabet.size));
    for (std::int64_t m = alphabet.size; m > 0; --m) {
        mpz_mul_ui(scaled.get_mpz_t(), r.get_mpz_t(), static_cast<unsigned long>(m));
        mpz_tdiv_q(scaled.get_mpz_t(), scaled.get_mpz_t(), multinomial_left.get_mpz_t());
        // r < M keeps the quotient below m, well inside 64 bits.
        const std::size_t k = remaining.first_exceeding(static_cast<std::int64_t>(scaled.get_si()));
        if (k >= counts.size()) {
            throw std::out_of_range(std::string(RANK_OUTSIDE_SPACE_MESSAGE));
        }
        const std::int64_t smaller = remaining.prefix(k);
        if (smaller > 0) {
            scaled = multinomial_left;
            multiply_divide(scaled, smaller, m);
            r -= scaled;
        }
        multiply_divide(multinomial_left, counts[k], m);
        --counts[k];
        remaining.add(k, -1);
        out.push_back(alphabet.symbols[k]);
    }
    return out;
}

ReconstructionResult fail_result(mpz_class attempt, mpz_class total, std::int64_t calculations,
                                 std::string_view method) {
    ReconstructionResult result;
    result.passed = false;
    result.attempt = std::move(attempt);
    result.total_variations = std::move(total);
    result.calculations = calculations;
    result.method = std::string(method);
    return result;
}

ReconstructionResult exhaustive(const Alphabet& alphabet, mpz_class total,
                                std::u32string_view verifier) {
    std::u32string candidate = first_ordering(alphabet);
    const std::size_t n = candidate.size();
    const std::size_t comparable = std::min(n, verifier.size());
    // Length of the common prefix of candidate and verifier. Orderings come in ascending order,
    // and the common prefix of a rising sequence with a fixed text only grows until the
    // sequence passes it, then only shrinks; so re-checking from the first changed position
    // costs, over the whole run, about n plus one step per ordering.
    const auto extend = [&](std::size_t from) {
        while (from < comparable && candidate[from] == verifier[from]) ++from;
        return from;
    };
    const bool same_length = verifier.size() == n;
    std::size_t common = extend(0);
    std::int64_t attempt = 1;
    for (;;) {
        if (same_length && common == n) {
            ReconstructionResult result;
            result.passed = true;
            result.reconstructed = std::move(candidate);
            result.attempt = static_cast<long>(attempt);
            result.total_variations = std::move(total);
            result.calculations = attempt;
            result.method = std::string(METHOD_EXHAUSTIVE);
            return result;
        }
        const std::size_t changed = advance(candidate);
        if (changed == NO_ASCENT) {
            return fail_result(static_cast<long>(attempt), std::move(total), attempt,
                               METHOD_EXHAUSTIVE);
        }
        ++attempt;
        if (changed <= common) common = extend(changed);
    }
}

ReconstructionResult exact_rank(const Alphabet& alphabet, mpz_class total,
                                std::u32string_view verifier) {
    if (!same_multiset(alphabet, verifier)) {
        return fail_result(0, std::move(total), 0, METHOD_EXACT_RANK);
    }
    std::vector<std::int64_t> counts = alphabet.counts;
    Fenwick remaining(counts);
    // Symbols still present, so that the blocks counted for one position are known at once.
    Fenwick present(std::vector<std::int64_t>(counts.size(), 1));
    mpz_class multinomial_left = total;
    mpz_class rank = 0;
    mpz_class block;
    std::int64_t calculations = 0;
    std::int64_t m = alphabet.size;
    for (const char32_t wanted : verifier) {
        const std::size_t k = alphabet.index_of(wanted);
        const std::int64_t smaller = remaining.prefix(k);
        if (smaller > 0) {
            // Every ordering that continues the prefix with a smaller symbol comes first.
            block = multinomial_left;
            multiply_divide(block, smaller, m);
            rank += block;
            calculations += present.prefix(k);
        }
        multiply_divide(multinomial_left, counts[k], m);
        if (--counts[k] == 0) present.add(k, -1);
        remaining.add(k, -1);
        --m;
        ++calculations;
    }

    ReconstructionResult result;
    result.reconstructed = unrank(alphabet, total, rank);
    result.passed = result.reconstructed == verifier;
    result.attempt = rank + 1;
    result.total_variations = std::move(total);
    result.calculations = calculations;
    result.method = std::string(METHOD_EXACT_RANK);
    return result;
}

mpz_class variations_of(const Alphabet& alphabet) {
    return multinomial(std::span<const std::int64_t>(alphabet.counts));
}

}  // namespace

mpz_class multiset_variations(const SymbolCounts& counts) {
    return variations_of(Alphabet(counts));
}

bool next_permutation(std::span<char32_t> items) { return advance(items) != NO_ASCENT; }

ReconstructionResult exhaustive_reconstruct(const SymbolCounts& counts,
                                            std::u32string_view verifier) {
    const Alphabet alphabet(counts);
    return exhaustive(alphabet, variations_of(alphabet), verifier);
}

ReconstructionResult exact_exhaustive_position(const SymbolCounts& counts,
                                               std::u32string_view verifier) {
    const Alphabet alphabet(counts);
    return exact_rank(alphabet, variations_of(alphabet), verifier);
}

std::u32string unrank_multiset(const SymbolCounts& counts, const mpz_class& zero_based_rank) {
    const Alphabet alphabet(counts);
    return unrank(alphabet, variations_of(alphabet), zero_based_rank);
}

ReconstructionResult reconstruct_and_verify(const SymbolCounts& counts,
                                            std::u32string_view verifier) {
    const Alphabet alphabet(counts);
    mpz_class total = variations_of(alphabet);
    if (total <= EXHAUSTIVE_LIMIT) return exhaustive(alphabet, std::move(total), verifier);
    return exact_rank(alphabet, std::move(total), verifier);
}

ReconstructionRecord reconstruction_record(const ReconstructionResult& result) {
    const mpz_class before = result.attempt > 0 ? mpz_class(result.attempt - 1) : mpz_class(0);
    return {
        {"status", result.passed ? "PASS" : "FAIL"},
        {"method", result.method},
        {"reconstructed", to_utf8(result.reconstructed)},
        {"total_variations", result.total_variations.get_str()},
        {"variations_before_pass", before.get_str()},
        {"pass_attempt", result.attempt.get_str()},
        {"calculations", std::to_string(result.calculations)},
        {"ordering", std::string(RECONSTRUCTION_ORDERING)},
    };
}

std::string reconstruction_limit_message() {
    return "Reconstruction is intentionally limited to " +
           group_thousands(static_cast<std::uint64_t>(MAX_RECONSTRUCTION_CHARACTERS)) +
           " characters. Large document entities remain analyzable without constructing "
           "astronomical rank integers.";
}

}  // namespace korvane
