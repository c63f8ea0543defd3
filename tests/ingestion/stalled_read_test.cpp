// A document that stalls: a named pipe whose writer sends a little (or nothing, or never comes)
// and then keeps the pipe open. Reading it must not outlast a stop: the job ends as cancelled
// and leaves no database, both in the core (a stop predicate) and in korvane-cli (SIGINT or
// SIGTERM).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "base/errors.hpp"
#include "child_process.hpp"
#include "ingestion/engine.hpp"
#include "ingestion/readers.hpp"
#include "sqlite_rows.hpp"
#include "stalled_pipe.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

using test::eventually;
using test::PATIENCE;
using test::StalledWriter;

// Nothing of a database at the path: neither the file nor SQLite's side files.
void expect_no_database(const fs::path& path) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_FALSE(test::any_side_file(path)) << path;
}

// A few lines of words, much less than a pipe holds and than one piece.
std::string some_words() {
    std::string text;
    while (text.size() < 10'000) text += "alpha beta\ngamma ";
    return text;
}

// ---- the core: a stop predicate --------------------------------------------------------------

enum class Route { Engine, Document };
enum class Stall { BeforeAnyWriter, AfterSomeBytes };

struct StallCase {
    const char* name;
    Route route;  // ingest_document, or iter_document alone
    Stall stall;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledRead : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledRead, EndsAsCancelledOnceTheStopIsAsked) {
    const StallCase& c = GetParam();
    test::TempDir dir;
    const test::PipeDocument pipe(dir);
    ASSERT_TRUE(pipe.made);
    const fs::path& fifo = pipe.fifo;
    const fs::path& db = pipe.db;

    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    const StopRequested stop_requested = [&] {
        ++asked;
        return stop.load();
    };
    std::future<std::string> outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
            if (c.route == Route::Engine) {
                ingest_document(fifo, db, {}, stop_requested);
            } else {
                DocumentPieces pieces = iter_document(fifo, stop_requested);
                while (pieces.next()) {}
            }
            return "finished";
        } catch (const OperationCancelled&) {
            return "cancelled";
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    });
    // After the job: on the way out it lets a reader stuck in the kernel go first.
    StalledWriter writer(fifo);

    const auto job_ended = [&] {
        return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (c.stall == Stall::AfterSomeBytes) {
        EXPECT_TRUE(writer.open(job_ended));
        EXPECT_TRUE(writer.write(some_words()));
        EXPECT_TRUE(eventually([&] { return writer.drained() || job_ended(); }));
    } else {
        // The engine asks once before the document is opened; a second question comes from
        // the reader, waiting for a writer.
        EXPECT_TRUE(eventually([&] { return asked.load() >= 2 || job_ended(); }));
    }
    EXPECT_FALSE(job_ended()) << "the stalled document ended by itself";
    stop = true;

    const bool ended = outcome.wait_for(PATIENCE) == std::future_status::ready;
    if (!ended) writer.release();
    EXPECT_TRUE(ended) << "the read went on waiting after the stop";
    EXPECT_EQ(outcome.get(), "cancelled");
    if (c.route == Route::Engine) expect_no_database(db);
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, StalledRead,
    ::testing::Values(
        StallCase{"engine_after_some_bytes", Route::Engine, Stall::AfterSomeBytes},
        StallCase{"engine_before_any_writer", Route::Engine, Stall::BeforeAnyWriter},
        StallCase{"document_after_some_bytes", Route::Document, Stall::AfterSomeBytes},
        StallCase{"document_before_any_writer", Route::Document, Stall::BeforeAnyWriter}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A regular file is read without the waits, whatever the predicate: it is never asked while
// the document is read, only by the engine between pieces.
TEST(TextReaderStop, RegularFilesAreReadWithoutAskingIt) {
    test::TempDir dir;
    const fs::path document = dir.write("plain.txt", some_words());
    int asked = 0;
    DocumentPieces pieces = iter_document(document, [&asked] {
        ++asked;
        return true;
    });
    std::size_t read = 0;
    while (const std::optional<DocumentPiece> piece = pieces.next()) read += piece->text.size();
    EXPECT_EQ(read, some_words().size());
    EXPECT_EQ(asked, 0);
}

// ---- korvane-cli: SIGINT and SIGTERM ---------------------------------------------------------

// True while the process `pid` holds `path` open.
bool child_has_open(pid_t pid, const fs::path& path) {
    const fs::path target = fs::weakly_canonical(path);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(entry.path(), link_ec) == target) return true;
    }
    return false;
}

struct SignalCase {
    const char* name;
    int signal;
    int status;
    const char* message;
    bool writer;  // the pipe has a writer that sent some bytes; else nobody ever opens it
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StoppedCli : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StoppedCli, IngestEndsWithTheSignalsStatusAndLeavesNoDatabase) {
    const SignalCase& c = GetParam();
    test::TempDir dir;
    const test::PipeDocument pipe(dir);
    ASSERT_TRUE(pipe.made);
    const fs::path& fifo = pipe.fifo;
    const fs::path& db = pipe.db;

    const pid_t pid =
        test::start_child({KORVANE_CLI_PATH, "ingest", fifo.string(), db.string()}, dir);
    StalledWriter writer(fifo);
    const auto child_ended = [pid] { return test::child_has_ended(pid); };
    // The handlers are in place before the document is opened, so a child that reads it (or
    // holds it open) takes the signal as a stop.
    if (c.writer) {
        EXPECT_TRUE(writer.open(child_ended));
        EXPECT_TRUE(writer.write(some_words()));
        EXPECT_TRUE(eventually([&] { return writer.drained() || child_ended(); }));
    } else {
        EXPECT_TRUE(eventually([&] { return child_has_open(pid, fifo) || child_ended(); }));
    }
    EXPECT_FALSE(child_ended()) << "korvane-cli ended before the signal";
    ::kill(pid, c.signal);

    const bool ended = eventually(child_ended);
    if (!ended) writer.release();
    const test::ChildRun run = test::wait_child(pid, dir);
    EXPECT_TRUE(ended) << "korvane-cli went on waiting for the document after the signal";
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    expect_no_database(db);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedCli,
                         ::testing::Values(SignalCase{"sigint_after_some_bytes", SIGINT, 130,
                                                      "korvane-cli: interrupted", true},
                                           SignalCase{"sigterm_after_some_bytes", SIGTERM, 143,
                                                      "korvane-cli: terminated", true},
                                           SignalCase{"sigint_before_any_writer", SIGINT, 130,
                                                      "korvane-cli: interrupted", false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace korvane
