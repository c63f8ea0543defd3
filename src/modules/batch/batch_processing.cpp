#include "batch/batch_processing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/errors.hpp"
#include "base/fresh_pages.hpp"
#include "base/sha256.hpp"
#include "batch/detail/memory_guard.hpp"
#include "batch/detail/populated_allocator.hpp"
#include "batch/detail/stream_counting.hpp"
#include "storage/entity_reader.hpp"
#include "text/file_names.hpp"

namespace korvane {

bool has_db_suffix(std::string_view file_name) {
    const std::string suffix = lower_suffix(file_name);
    return std::find(DB_SUFFIXES.begin(), DB_SUFFIXES.end(), suffix) != DB_SUFFIXES.end();
}

std::string _read_role(const std::filesystem::path& path) { return role_of(read_metadata(path)); }

std::string role_of(const MetadataMap& metadata) {
    if (is_seed_database(metadata)) throw FormatError("seed database");
    return std::string(database_role(metadata));
}

namespace {

// A queue between two threads that holds at most `capacity` values: push waits for room.
// Once closed, push gives up at once and drops its value.
template <class T>
class Channel {
  public:
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}

    bool push(T value) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [this] { return queue_.size() < capacity_ || closed_; });
        if (closed_) return false;
        queue_.push_back(std::move(value));
        not_empty_.notify_one();
        return true;
    }

    // Pushes only if there is room now.
    void try_push(T value) {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_ || closed_) return;
        queue_.push_back(std::move(value));
        not_empty_.notify_one();
    }

    T pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [this] { return !queue_.empty(); });
        T value = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return value;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return value;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_full_.notify_all();
    }

    void set_capacity(std::size_t capacity) {
        std::lock_guard lock(mutex_);
        capacity_ = capacity;
        not_full_.notify_all();
    }

  private:
    std::size_t capacity_;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<T> queue_;
};

// The pieces of one source, read and checked on a thread of their own a piece or two ahead
// of their use, so that the reading thread only cuts and interns words. The database is opened
// there too, once: its metadata tells a seed database from the others, and the chunk reader
// then reads through the same connection, which lives on that thread from the first piece to
// the last. A failure comes in its place, after the pieces read before it.
class ReadAhead {
  public:
    // Buffers of pieces used are left in `spare` for the next source.
    using Spare = Channel<std::string>;

    // With `verify`, the source is checked against its stored digest and character count as it
    // is read; a source that does not match ends as a failure after its last piece.
    ReadAhead(std::filesystem::path path, Spare& spare, bool verify)
        : path_(std::move(path)), spare_(spare), verify_(verify), thread_([this] { run(); }) {}
    ~ReadAhead() {
        pieces_.close();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Replaces `piece` with the next piece (its old buffer is reused); false at the end.
    bool next(std::string& piece) {
        if (piece.capacity() != 0) spare_.try_push(std::move(piece));
        Piece next = pieces_.pop();
        if (next.error) std::rethrow_exception(next.error);
        if (next.end) return false;
        piece = std::move(next.text);
        return true;
    }

  private:
    // Stored rows, a megabyte each where the source is long, come in pieces of this many
    // bytes: the first piece of a batch comes sooner, and the buffers take less fresh memory.
    static constexpr std::size_t PIECE = std::size_t{1} << 18;
    // The first piece is smaller: the batch's first words wait for it.
    static constexpr std::size_t FIRST_PIECE = std::size_t{1} << 15;

    struct Piece {
        std::string text;
        std::exception_ptr error;
        bool end = false;
    };

    void run() {
        try {
            sqlite::Connection con = open_read_only(path_);
            const MetadataMap metadata = read_metadata(con);
            (void)role_of(metadata);
            std::optional<SourceCheck> check;
            if (verify_) check.emplace(stored_source_of(metadata));
            EntityChunkReader reader(path_, std::move(con));
            reader.read_in_pieces_of(FIRST_PIECE);
            for (bool first = true;; first = false) {
                std::string text = spare_.try_pop().value_or(std::string());
                if (!reader.next_utf8(text)) {
                    spare_.try_push(std::move(text));
                    break;
                }
                if (first) reader.read_in_pieces_of(PIECE);
                if (check) check->feed(text);
                if (!pieces_.push(Piece{std::move(text), nullptr, false})) return;
            }
            if (check) check->finish();
            pieces_.push(Piece{{}, nullptr, true});
        } catch (...) {
            pieces_.push(Piece{{}, std::current_exception(), false});
        }
    }

    std::filesystem::path path_;
    Spare& spare_;
    bool verify_;
    Channel<Piece> pieces_{1};
    std::thread thread_;  // last: it starts once everything above is ready
};

// What the reading thread asks of the counting thread, in order.
struct CountOrder {
    enum class Kind {
        Start,     // a new stream of words: no pair or triple joins it to the last one
        Add,       // count these words and their triples
        Subtract,  // take their triples back
        Finish,    // the stream is whole: hand over its word counts
        Quit,
    };
    Kind kind = Kind::Quit;
    std::vector<WordId> ids;
    std::size_t bytes = 0;  // of the text the words of an Add were cut from
};

// The word counts of one database, handed over when its stream is whole: its distinct words in
// order of first occurrence, with their counts, and its last pair, which begins no triple.
struct FinishedTally {
    std::uint64_t word_count = 0;
    // Mapped with their pages at once where large (see PopulatedAllocator): they are written
    // once, on the counting thread, for every database.
    std::vector<WordId, PopulatedAllocator<WordId>> in_order;
    std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>> counts;
    std::optional<WordPair> last_pair;
};

// The batch's table of words, from each word's count over every database, by id.
WordCountTable word_counts_of(const GrowableArray<std::uint64_t>& word_totals) {
    std::vector<WordId, PopulatedAllocator<WordId>> in_batch;
    for (std::size_t id = 0; id < word_totals.size(); ++id) {
        if (word_totals[id] != 0) in_batch.push_back(static_cast<WordId>(id));
    }
    WordCountTable table;
    table.fill_with_distinct(
        std::span<const WordId>(in_batch), [](WordId id) { return id; },
        [&word_totals](WordId id) { return word_totals[id]; });
    return table;
}

// The second thread of a batch: it counts the words and the triples of the word ids that the
// reading thread sends, straight into the batch's tables, while the reading thread cuts and
// interns the words of the next slices. Their look-ups mostly miss every cache in a large
// corpus, which is why they are worth a thread of their own.
class CountingThread {
  public:
    // Bytes read as one slice: it bounds the ids in one order.
    static constexpr std::size_t SLICE = 1 << 18;

    explicit CountingThread(TripleCountTable& triples)
        : triples_(triples), thread_([this] { run(); }) {}

    ~CountingThread() { stop(); }
    CountingThread(const CountingThread&) = delete;
    CountingThread& operator=(const CountingThread&) = delete;

    // An empty buffer for ids, reused where one has come back.
    std::vector<WordId> buffer() {
        if (auto spare = spare_.try_pop()) return std::move(*spare);
        std::vector<WordId> ids;
        ids.reserve(SLICE / 2 + 1);
        // Room for a slice of one-byte words; the pages for a word every four bytes at once,
        // more than most text needs (a fresh page costs its zeroing too: no more than that).
        populate_pages(ids.data(), SLICE / 4 * sizeof(WordId));
        return ids;
    }

    void send(CountOrder::Kind kind, std::vector<WordId> ids = {}, std::size_t bytes = 0) {
        orders_.push(CountOrder{kind, std::move(ids), bytes});
    }
    // The bytes of text the batch will read in all, about, told before any triple is counted:
    // the triple table is told how large it will end from that and what it has counted so far
    // (see expect_triples()). From SPLIT_FROM bytes on it stands in two halves, filled by two
    // threads once they are large; its batches then take a second and more to add, and the
    // orders queue deeper, so that the reading thread reads on meanwhile.
    void expect_bytes(std::uint64_t total) {
        expected_bytes_ = total;
        if (total >= SPLIT_FROM) {
            triples_.split_in_two();
            orders_.set_capacity(DEEP_ORDERS);
            spare_.set_capacity(DEEP_ORDERS + SPARE_OVER_ORDERS);
        }
    }
    static constexpr std::uint64_t SPLIT_FROM = std::uint64_t{512} << 20;

    // Sends the last order: the thread adds what triples wait and ends. The tallies of the
    // streams finished before come in meanwhile; stop() waits for the end. With
    // `make_word_counts`, the thread then makes the batch's table of words from the words'
    // totals (take_word_counts()), unless the reading thread has claimed it first.
    void quit(bool make_word_counts = false) {
        if (quit_sent_) return;
        quit_sent_ = true;
        make_word_counts_ = make_word_counts;
        send(CountOrder::Kind::Quit);
    }
    // Waits until every order sent so far is carried out; the tables may be read afterwards.
    // The buffers of ids go: the pairs are made next, and need the memory more.
    void stop() {
        if (!thread_.joinable()) return;
        quit();
        thread_.join();
        while (spare_.try_pop()) {}
    }
    // The word counts of the stream that the n-th Finish order ended (in order, each once);
    // waits for them. After a failure on the counting thread they are empty.
    FinishedTally finished() { return finished_.pop(); }
    // The same if they are there now.
    std::optional<FinishedTally> finished_now() { return finished_.try_pop(); }
    // Each word's count over every finished stream, by id. The counting thread adds to them
    // as it finishes a stream, before it hands over the stream's tally: once the tally of the
    // last stream sent has come back through finished(), they are whole and stay as they are.
    [[nodiscard]] const GrowableArray<std::uint64_t>& word_totals() const { return totals_; }
    // Whether the caller is the first to claim the making of the batch's table of words, which
    // is then its own to make; the counting thread claims it once its last triples are added,
    // the reading thread once every database is recorded.
    bool claim_word_counts() { return !word_counts_claimed_.exchange(true); }
    // The batch's table of words, when quit() asked for it and the counting thread claimed it;
    // after stop(), once.
    std::optional<WordCountTable> take_word_counts() { return std::exchange(word_counts_, {}); }

    // What went wrong on the counting thread, raised here; after stop().
    void rethrow_failure() const {
        assert(!thread_.joinable() && "after stop()");
        if (error_) std::rethrow_exception(error_);
        if (subtract_failed_) throw std::logic_error("counts taken back that were never added");
    }
    [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_relaxed); }

  private:
    void run() {
        for (;;) {
            CountOrder order = orders_.pop();
            if (failed() && order.kind == CountOrder::Kind::Finish) {
                finished_.push(FinishedTally{});  // the reading thread waits for it
            } else if (!failed()) {
                try {
                    carry_out(order);
                } catch (...) {
                    error_ = std::current_exception();
                    failed_.store(true, std::memory_order_relaxed);
                }
            }
            if (order.kind == CountOrder::Kind::Quit) return;
            if (order.ids.capacity() != 0) {
                order.ids.clear();
                spare_.push(std::move(order.ids));
            }
        }
    }

    void carry_out(const CountOrder& order) {
        switch (order.kind) {
            case CountOrder::Kind::Start:
                sequence_.reset();
                tally_.restart();
                break;
            case CountOrder::Kind::Add:
                tally_.add(order.ids);
                sequence_.add(order.ids, triples_);
                counted_bytes_ += order.bytes;
                counted_ids_ += order.ids.size();
                expect_triples();
                break;
            case CountOrder::Kind::Finish: {
                FinishedTally done;
                done.word_count = tally_.word_count();
                done.in_order.assign(tally_.in_order().begin(), tally_.in_order().end());
                done.counts.resize(done.in_order.size());
                for (std::size_t i = 0; i < done.in_order.size(); ++i)
                    done.counts[i] = tally_.count(done.in_order[i]);
                done.last_pair = sequence_.last_pair();
                tally_.add_word_counts_to(totals_);
                finished_.push(std::move(done));
                break;
            }
            case CountOrder::Kind::Subtract:
                if (!sequence_.subtract(order.ids, triples_)) {
                    subtract_failed_ = true;
                    failed_.store(true, std::memory_order_relaxed);
                }
                break;
            case CountOrder::Kind::Quit:
                sequence_.flush(triples_);          // the table is read next
                sequence_ = WordSequenceCounter();  // its buffers are worth more elsewhere
                if (make_word_counts_ && claim_word_counts())
                    word_counts_ = word_counts_of(totals_);
                break;
        }
    }

    // Tells the triple table how many triples it will hold in the end, from the distinct
    // triples per word so far and the words the rest of the text will bring at the same rate
    // per byte. An estimate: distinct triples grow a little slower than the text, and the
    // databases' sizes are not quite their text's, so the table keeps a margin, and grows on
    // as before where even that falls short.
    //
    // For a corpus of SPLIT_FROM bytes and more, once an eighth of it is counted, the estimate
    // is firm: the table's next growth goes straight to it. On the way there by half at a
    // time, a table of a hundred million triples would move each of them twice more; the
    // estimate is then still a little high (a tenth at 1 GB of the synthetic corpus), and
    // what it took too much is given back once the triples are counted (shrink_to_fit), before
    // the pairs, where the batch peaks.
    void expect_triples() {
        constexpr std::uint64_t FROM_IDS = 1 << 20;  // a fair sample of the text first
        const std::uint64_t added = counted_ids_ - sequence_.waiting();
        if (expected_bytes_ == 0 || counted_bytes_ == 0 || added < FROM_IDS) return;
        const double total_ids = static_cast<double>(counted_ids_) *
                                 static_cast<double>(expected_bytes_) /
                                 static_cast<double>(counted_bytes_);
        const double expected =
            static_cast<double>(triples_.packed_size()) * total_ids / static_cast<double>(added);
        const bool firm = expected_bytes_ >= SPLIT_FROM && counted_bytes_ >= expected_bytes_ / 8;
        triples_.expect(static_cast<std::size_t>(expected), firm);
    }

    TripleCountTable& triples_;
    bool quit_sent_ = false;
    bool make_word_counts_ = false;  // set before the Quit order is sent, read after
    std::optional<WordCountTable> word_counts_;
    std::atomic<bool> word_counts_claimed_{false};
    std::uint64_t expected_bytes_ = 0;
    std::uint64_t counted_bytes_ = 0;
    std::uint64_t counted_ids_ = 0;
    WordSequenceCounter sequence_;
    WordTally tally_;
    GrowableArray<std::uint64_t> totals_;
    // Never full, so that the counting thread never waits on the reading thread.
    Channel<FinishedTally> finished_{std::numeric_limits<std::size_t>::max()};
    std::exception_ptr error_;
    bool subtract_failed_ = false;
    std::atomic<bool> failed_{false};
    // The counting thread adds triples to the table in large batches, tens of milliseconds
    // each: the orders queue deep enough meanwhile that the reading thread goes on (deeper
    // for a large corpus, see expect_bytes()). The buffers come back through spare_, which
    // has room for every buffer there can be, so that returning one never waits.
    static constexpr std::size_t ORDERS = 32;
    static constexpr std::size_t DEEP_ORDERS = 256;
    static constexpr std::size_t SPARE_OVER_ORDERS = 8;
    Channel<CountOrder> orders_{ORDERS};
    Channel<std::vector<WordId>> spare_{ORDERS + SPARE_OVER_ORDERS};
    std::thread thread_;  // last: it starts once everything above is ready
};

// A short fingerprint of a run of ids, to tell whether a second reading of a source gives
// the same words as the first.
std::uint64_t fingerprint(const std::vector<WordId>& ids) {
    // Four lanes, each over every fourth id, so that the multiplications need not wait on
    // one another.
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    constexpr std::uint64_t C = 0x632BE59BD9B4E019ULL;
    std::array<std::uint64_t, 4> h{ids.size(), 1, 2, 3};
    std::size_t i = 0;
    for (; i + 4 <= ids.size(); i += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) h[lane] = (h[lane] ^ ids[i + lane]) * K + C;
    }
    for (; i < ids.size(); ++i) h[0] = (h[0] ^ ids[i]) * K + C;
    return mix64(h[0] ^ mix64(h[1] ^ mix64(h[2] ^ mix64(h[3]))));
}

struct SentIds {
    std::size_t size;
    std::uint64_t fingerprint;
};

// Reads one database's source in slices and hands each slice's word ids to `on_ids`, the
// word still open at the end last; on_ids returns false to stop.
template <class OnIds>
void scan_source(ReadAhead& reader, TextScanner& scanner, CountingThread& counting,
                 const StopRequested& stop_requested, OnIds on_ids) {
    std::string piece;
    while (reader.next(piece)) {
        if (stop_requested && stop_requested())
            throw OperationCancelled("Batch processing was stopped.");
        const std::string_view text(piece);
        for (std::size_t at = 0; at < text.size();) {
            // A slice ends before a byte that starts a character.
            std::size_t end = std::min(text.size(), at + CountingThread::SLICE);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            std::vector<WordId> ids = counting.buffer();
            scanner.feed(text.substr(at, end - at), ids);
            if (!on_ids(std::move(ids), end - at)) return;
            at = end;
        }
    }
    std::vector<WordId> ids = counting.buffer();
    scanner.finish(ids);
    on_ids(std::move(ids), 0);
}

// Takes back from the batch's tables what a database that failed had already added: its
// source is read again as far as it was read before, and each slice must give the same ids.
void take_back(const std::filesystem::path& path, const std::vector<SentIds>& sent,
               WordTable& words, CountingThread& counting, ReadAhead::Spare& spare) {
    counting.send(CountOrder::Kind::Start);
    std::size_t taken = 0;
    try {
        if (!sent.empty()) {
            TextScanner scanner(words);
            ReadAhead reader(path, spare, false);  // the same pieces as before, unchecked
            scan_source(reader, scanner, counting, {}, [&](std::vector<WordId> ids, std::size_t) {
                const SentIds& before = sent[taken];
                if (ids.size() != before.size || fingerprint(ids) != before.fingerprint)
                    return false;
                counting.send(CountOrder::Kind::Subtract, std::move(ids));
                return ++taken < sent.size();
            });
        }
    } catch (const std::exception&) {
        // Whatever stopped the second reading is reported below.
    }
    if (taken < sent.size()) {
        throw std::runtime_error("the counts of '" + path.string() +
                                 "' could not be taken back: its source reads differently now");
    }
}

}  // namespace

std::vector<std::filesystem::path> resolve_batch_paths(
    const std::vector<std::filesystem::path>& paths) {
    namespace fs = std::filesystem;
    // A path that does not exist resolves as far as it can.
    std::vector<fs::path> resolved;
    for (const fs::path& p : paths) {
        fs::path r = fs::weakly_canonical(fs::absolute(p));
        if (std::find(resolved.begin(), resolved.end(), r) == resolved.end())
            resolved.push_back(std::move(r));
    }
    return resolved;
}

StoredSource read_stored_source(const std::filesystem::path& path) {
    return stored_source_of(read_metadata(path));
}

StoredSource stored_source_of(const MetadataMap& metadata) {
    StoredSource stored;
    for (const auto& [key, value] : metadata) {
        if (key == metadata_key::SOURCE_SHA256) stored.digest = value;
        if (key == metadata_key::CHARACTER_COUNT) stored.characters = value;
    }
    if (stored.digest.empty() || stored.characters.empty()) {
        throw std::runtime_error("cannot be verified: no stored source digest or character count");
    }
    return stored;
}

void SourceCheck::feed(std::string_view piece) {
    digest_.update(piece);
    // Code points: every byte that does not continue a character.
    for (const char c : piece) characters_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

void SourceCheck::finish() const {
    if (std::to_string(characters_) != stored_.characters) {
        throw std::runtime_error("source altered: " + std::to_string(characters_) +
                                 " characters, the metadata says " + stored_.characters);
    }
    if (digest_.hex_digest() != stored_.digest) {
        throw std::runtime_error("source altered: its SHA-256 differs from the stored digest");
    }
}

BatchResult analyze_databases(const std::vector<std::filesystem::path>& paths,
                              const StopRequested& stop_requested,
                              const BatchAnalysisOptions& options) {
    namespace fs = std::filesystem;
    const std::vector<fs::path> resolved = resolve_batch_paths(paths);

    const auto is_database = [&resolved](std::size_t i) {
        return has_db_suffix(resolved[i].filename().string());
    };
    // The next database's source is opened and read a little way on its own thread while this
    // one is counted, so that no database waits for its first piece. The first one's starts
    // before anything else, so that its first piece comes while the tables are set up and
    // the word cutter's character table is built.
    ReadAhead::Spare spare_pieces(3);
    std::unique_ptr<ReadAhead> ahead;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        if (!is_database(i)) continue;
        ahead = std::make_unique<ReadAhead>(resolved[i], spare_pieces, options.verify_sources);
        break;
    }

    BatchResult result;
    MemoryGuard guard(options.memory_limit ? options.memory_limit
                                           : MemoryGuard::cap_from_environment());
    result.triple_counts.set_guard(&guard);
    auto words = std::make_shared<WordTable>();
    std::vector<WordPair> last_pairs;  // of each database analysed
    CountingThread counting(result.triple_counts);
    {
        std::uint64_t bytes = 0;  // the databases' sizes: about their text's
        for (const fs::path& path : resolved) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(path, ec);
            if (!ec) bytes += size;
        }
        counting.expect_bytes(bytes);
    }
    TextScanner scanner(*words);  // one for all, so that its memory is reused
    // The words of a database by their place in its tally, and in the order of its table's
    // slots: kept from one database to the next, and given back once all are recorded (mapped
    // where large, so that their memory goes back to the system then).
    using Places = std::vector<std::uint32_t, PopulatedAllocator<std::uint32_t>>;
    Places places;
    Places places_in_order;
    const auto record_database = [&](fs::path path, FinishedTally done) {
        DatabaseBatchRecord record;
        record.path = std::move(path);
        record.word_count = done.word_count;
        places.resize(done.in_order.size());
        std::iota(places.begin(), places.end(), std::uint32_t{0});
        record.words.fill_with_distinct(
            std::span<const std::uint32_t>(places),
            [&done](std::uint32_t i) { return done.in_order[i]; },
            [&done](std::uint32_t i) { return done.counts[i]; }, places_in_order);
        record.letters = letters_of(*words, done.in_order, done.counts);
        for (const auto& [letter, n] : record.letters) {
            record.letter_count += static_cast<std::uint64_t>(n);
            result.letter_counts.add(letter, n);
        }
        if (done.last_pair) last_pairs.push_back(*done.last_pair);
        result.records.push_back(std::move(record));
    };
    // A database read whole is recorded once the counting thread has counted its words, which
    // it does while the next databases are read: until then it waits in `uncounted`, in order.
    // The reading thread never waits for them before the end, so that it reads on while the
    // counting thread adds a large batch of triples. Recording takes the reading thread, the
    // busier one, a millisecond or more for each database: their counted words wait in
    // `counted` to be recorded at the end, as long as they are no more than RECORD_LATER
    // words. At the end, each is recorded as soon as it is counted: those read early while the
    // counting thread still counts the last ones and adds its last triples.
    constexpr std::size_t RECORD_LATER = std::size_t{1} << 20;
    std::deque<fs::path> uncounted;
    std::deque<std::pair<fs::path, FinishedTally>> counted;
    std::size_t counted_words = 0;
    const auto take_counted = [&](FinishedTally finished) {
        counted_words += finished.in_order.size();
        counted.emplace_back(std::move(uncounted.front()), std::move(finished));
        uncounted.pop_front();
    };
    // With `wait`, on until every database is counted and recorded, each as soon as it is
    // counted.
    const auto record_counted = [&](bool wait, std::size_t keep_words) {
        for (;;) {
            while (!uncounted.empty()) {
                std::optional<FinishedTally> finished = counting.finished_now();
                if (!finished) break;
                take_counted(std::move(*finished));
            }
            while (!counted.empty() && counted_words > keep_words) {
                auto& [path, done] = counted.front();
                counted_words -= done.in_order.size();
                record_database(std::move(path), std::move(done));
                counted.pop_front();
            }
            if (!wait || uncounted.empty()) return;
            take_counted(counting.finished());
        }
    };
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        const fs::path& path = resolved[i];
        if (stop_requested && stop_requested())
            throw OperationCancelled("Batch processing was stopped.");
        if (!is_database(i)) {
            result.skipped.emplace_back(path, "unsupported file type");
            continue;
        }
        std::unique_ptr<ReadAhead> reader =
            ahead ? std::move(ahead)
                  : std::make_unique<ReadAhead>(path, spare_pieces, options.verify_sources);
        std::size_t next = i + 1;
        while (next < resolved.size() && !is_database(next)) ++next;
        if (next < resolved.size())
            ahead =
                std::make_unique<ReadAhead>(resolved[next], spare_pieces, options.verify_sources);
        // Pairs and triples go straight into the batch's tables; what a database that fails
        // on the way has added is taken back, so that it adds nothing.
        std::vector<SentIds> sent;
        bool started = false;
        try {
            scanner.restart();
            counting.send(CountOrder::Kind::Start);
            started = true;
            scan_source(*reader, scanner, counting, stop_requested,
                        [&](std::vector<WordId> ids, std::size_t bytes) {
                            sent.push_back({ids.size(), fingerprint(ids)});
                            counting.send(CountOrder::Kind::Add, std::move(ids), bytes);
                            // A counting thread that failed (out of memory, say) ends the batch:
                            // the rest of the source need not be read.
                            return !counting.failed();
                        });
        } catch (const OperationCancelled&) {
            throw;
        } catch (const std::exception& e) {
            result.skipped.emplace_back(path, e.what());
            reader.reset();
            if (started) take_back(path, sent, *words, counting, spare_pieces);
            if (counting.failed()) break;
            continue;
        }
        counting.send(CountOrder::Kind::Finish);
        uncounted.push_back(path);
        record_counted(false, RECORD_LATER);
        if (counting.failed()) break;
    }
    // Once every database's words are counted, the words' totals make the batch's table of
    // words, on whichever thread is done first: the counting thread with its last triples, or
    // this one with recording the databases. Unless the vocabulary is large: the table would
    // then raise the peak of the batch, which the pairs make, by more than the wait saves; it
    // is made after them.
    constexpr std::size_t SMALL_VOCABULARY = std::size_t{1} << 19;
    const bool small_vocabulary = words->size() <= SMALL_VOCABULARY;
    counting.quit(small_vocabulary);
    record_counted(true, 0);
    Places().swap(places);
    Places().swap(places_in_order);
    std::optional<WordCountTable> word_counts;
    // Every database's tally is in: the totals stay as they are (see word_totals()).
    if (small_vocabulary && !counting.failed() && counting.claim_word_counts())
        word_counts = word_counts_of(counting.word_totals());
    counting.stop();
    counting.rethrow_failure();
    if (!word_counts) word_counts = counting.take_word_counts();
    // The triples are complete: their table gives back its room to grow before the pairs,
    // the largest table after it, are made beside it.
    result.triple_counts.shrink_to_fit();
    result.pair_counts = WordSequenceCounter::pairs_of(result.triple_counts, last_pairs, &guard);
    result.triple_counts.set_guard(nullptr);
    result.word_counts =
        word_counts ? std::move(*word_counts) : word_counts_of(counting.word_totals());
    result.words = std::move(words);
    return result;
}

}  // namespace korvane
