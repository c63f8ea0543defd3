// Closing the window while a job of each kind runs, as a whole process: the application must
// end with status 0, without Qt's thread warnings (above all "QThread: Destroyed while thread
// is still running"), without a sanitizer report, and without a half-written database.
//
// Each case runs this test program again in a child process with a filter that selects the
// disabled test below: it opens the window, starts the job, closes the window from the event
// loop and returns, just as main() does when the user closes the window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "blocking_document.hpp"
#include "child_process.hpp"
#include "entity_files.hpp"
#include "main_window.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"
#include "sqlite_rows.hpp"
#include "storage/entity_reader.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* JOB_VARIABLE = "KORVANE_CLOSE_TEST_JOB";
constexpr const char* DIR_VARIABLE = "KORVANE_CLOSE_TEST_DIR";

// ---- the child: one window, one running job, then the user closes the window ----------------

TEST(CloseChild, DISABLED_RunsAJobAndCloses) {
    const char* job = std::getenv(JOB_VARIABLE);
    const char* dir_name = std::getenv(DIR_VARIABLE);
    if (job == nullptr || dir_name == nullptr) GTEST_SKIP() << "run by CloseWhileRunning only";
    const fs::path dir = dir_name;
    const std::string kind = job;
    auto dialogs = std::make_shared<test::ScriptedDialogs>();
    std::unique_ptr<test::BlockingDocument> document;
    QThread* thread = nullptr;
    {
        MainWindow window(dialogs);
        window.show();
        if (kind == "ingestion" || kind == "stalled_ingestion") {
            // A document that stalls after its first piece, so the job is certainly running
            // when the window closes: until the window asks the job to stop, or (stalled) for
            // as long as the window lives, its writer neither writing nor closing the pipe.
            document = std::make_unique<test::BlockingDocument>(dir / "held.txt",
                                                                std::string(1'048'576, 'h'));
            dialogs->file_answers.push_back(path_to_qstring(document->path()));
            dialogs->file_answers.push_back(path_to_qstring(dir / "held.db"));
            test::find_named<QPushButton>(window, "ingestDocumentButton")->click();
            thread = test::job_thread(window, Job::ingestion);
            ASSERT_NE(thread, nullptr);
            if (kind == "ingestion") {
                document->release_when([thread] { return thread->isInterruptionRequested(); },
                                       "more text");
            } else {
                // Closed once the first piece is stored: the job is then inside its read,
                // waiting for bytes that do not come.
                auto* progress = test::find_named<QProgressBar>(window, "ingestionProgress");
                ASSERT_TRUE(QTest::qWaitFor([progress] { return progress->value() > 0; }, 60'000));
            }
        } else if (kind == "reconstruction") {
            // The last of 999,000 orderings: still running when the window goes.
            test::find_named<QPlainTextEdit>(window, "entityInput")
                ->setPlainText(to_qstring(U"cb" + std::u32string(998, U'a')));
            test::find_named<QPushButton>(window, "reconstructButton")->click();
            thread = test::job_thread(window, Job::reconstruction);
        } else if (kind == "batch") {
            std::u32string big;
            for (int i = 0; i < 20000; ++i) big += U"alpha beta gamma delta ";
            QStringList files;
            for (int i = 0; i < 6; ++i) {
                files << path_to_qstring(
                    test::write_entity(dir / ("big" + std::to_string(i) + ".db"), {big}));
            }
            dialogs->files_answers.push_back(files);
            test::find_named<QPushButton>(window, "batchDatabasesButton")->click();
            thread = test::job_thread(window, Job::batch);
        }
        ASSERT_NE(thread, nullptr) << "no " << kind << " job started";
        ASSERT_TRUE(thread->isRunning());
        QTimer::singleShot(0, &window, &QWidget::close);
        QApplication::exec();  // ends when the last window closes, as in main()
    }
    EXPECT_TRUE(dialogs->messages.empty());
}

// ---- the parent: runs the child and reads what it left ---------------------------------------

struct CloseCase {
    const char* job;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.job; }

class CloseWhileRunning : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseWhileRunning, EndsTheProcessCleanly) {
    test::TempDir dir;
    test::ChildSetup child;
    child.environment = {{JOB_VARIABLE, GetParam().job},
                         {DIR_VARIABLE, dir.path().string()},
                         {"QT_QPA_PLATFORM", "offscreen"}};
    const pid_t pid =
        test::start_child({"/proc/self/exe", "--gtest_filter=CloseChild.DISABLED_RunsAJobAndCloses",
                           "--gtest_also_run_disabled_tests"},
                          dir, child);
    // A window that cannot stop its job never closes: give up on it after far longer than a
    // close takes on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!test::child_has_ended(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = test::child_has_ended(pid);
    if (!ended) ::kill(pid, SIGKILL);
    const test::ChildRun run = test::wait_child(pid, dir);
    ASSERT_TRUE(ended) << "the process was still running long after its window closed";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    for (const char* bad : {"QThread", "QObject", "QBasicTimer", "QSocketNotifier",
                            "AddressSanitizer", "LeakSanitizer", "runtime error"}) {
        EXPECT_EQ(run.err.find(bad), std::string::npos) << bad << " in:\n" << run.err;
    }
    // The stopped ingestion removed its database; the batch's sources are as they were (reading
    // may leave SQLite's side files beside them, which is not a change).
    EXPECT_FALSE(fs::exists(dir.path() / "held.db"));
    EXPECT_FALSE(test::any_side_file(dir.path() / "held.db"));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".db") continue;
        EXPECT_EQ(read_entity_summary(entry.path()).validation_message, "PASS") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CloseWhileRunning,
                         ::testing::Values(CloseCase{"ingestion"}, CloseCase{"stalled_ingestion"},
                                           CloseCase{"reconstruction"}, CloseCase{"batch"}),
                         [](const auto& case_info) { return std::string(case_info.param.job); });

}  // namespace
}  // namespace korvane
