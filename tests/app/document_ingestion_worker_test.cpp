// The ingestion worker in a thread of its own, wired as the window wires it.
#include "document_ingestion_worker.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include "qt_text.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class WorkerTest : public ::testing::Test {
  protected:
    // Starts a worker in a new thread; the spies see every signal, in order. With
    // `interrupt_on_progress` the thread is asked to stop as soon as the first piece is in.
    void start(const fs::path& source, const fs::path& destination,
               bool interrupt_on_progress = false) {
        thread = std::make_unique<QThread>();
        worker = new DocumentIngestionWorker(path_to_qstring(source), path_to_qstring(destination));
        worker->moveToThread(thread.get());
        progress = std::make_unique<QSignalSpy>(worker.data(), &DocumentIngestionWorker::progress);
        finished = std::make_unique<QSignalSpy>(worker.data(), &DocumentIngestionWorker::finished);
        failed = std::make_unique<QSignalSpy>(worker.data(), &DocumentIngestionWorker::failed);
        QObject::connect(thread.get(), &QThread::started, worker.data(),
                         &DocumentIngestionWorker::run);
        QObject::connect(worker.data(), &DocumentIngestionWorker::finished, thread.get(),
                         &QThread::quit);
        QObject::connect(worker.data(), &DocumentIngestionWorker::failed, thread.get(),
                         &QThread::quit);
        QObject::connect(thread.get(), &QThread::finished, worker.data(), &QObject::deleteLater);
        thread_finished = std::make_unique<QSignalSpy>(thread.get(), &QThread::finished);
        if (interrupt_on_progress) {
            // Direct: runs in the worker's thread, right after the piece.
            QObject::connect(
                worker.data(), &DocumentIngestionWorker::progress, worker.data(),
                [] { QThread::currentThread()->requestInterruption(); }, Qt::DirectConnection);
        }
        thread->start();
    }
    void wait_until_done() {
        ASSERT_TRUE(thread_finished->count() > 0 || thread_finished->wait(60000));
        thread->wait();
    }

    test::TempDir dir;
    std::unique_ptr<QThread> thread;
    QPointer<DocumentIngestionWorker> worker;
    std::unique_ptr<QSignalSpy> progress, finished, failed, thread_finished;
};

TEST_F(WorkerTest, ReportsEveryPieceThenTheResult) {
    const fs::path source = dir.write("two.txt", std::string(1'048'576 + 4, 'x'));
    const fs::path db = dir.path() / "two.db";
    start(source, db);
    wait_until_done();

    ASSERT_EQ(progress->count(), 2);
    for (const auto& signal : *progress) {
        // 64-bit all the way to the window.
        EXPECT_EQ(signal.at(0).typeId(), QMetaType::LongLong);
        EXPECT_EQ(signal.at(1).typeId(), QMetaType::LongLong);
    }
    EXPECT_EQ(progress->at(1).at(0).toLongLong(), 1'048'580);
    EXPECT_EQ(progress->at(1).at(1).toLongLong(), 1'048'580);
    EXPECT_EQ(progress->at(1).at(2).toString(), "1,048,580 / 1,048,580 bytes");
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(failed->count(), 0);
    const auto result = finished->at(0).at(0).value<IngestionResult>();
    EXPECT_EQ(result.source, source);
    EXPECT_EQ(result.database, db);
    EXPECT_EQ(result.character_count, 1'048'580);
    EXPECT_EQ(result.chunk_count, 2);
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(worker.isNull()) << "the worker outlived its thread";
}

TEST_F(WorkerTest, FailureIsOneSignalAndNoFile) {
    const fs::path db = dir.write("old.db", "an older database");
    start(dir.write("Report.DOCX", "text"), db);
    wait_until_done();

    EXPECT_EQ(progress->count(), 0);
    EXPECT_EQ(finished->count(), 0);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(failed->at(0).at(0).toString(), "unsupported document type: .docx");
    EXPECT_FALSE(fs::exists(db));
}

// The application asks the job's thread to stop: the job ends before its next piece, removes
// its database and still ends with one signal.
TEST_F(WorkerTest, StopsBetweenPiecesWhenItsThreadIsInterrupted) {
    const fs::path db = dir.path() / "stopped.db";
    start(dir.write("three.txt", std::string(3 * 1'048'576, 'x')), db, true);
    wait_until_done();

    EXPECT_EQ(progress->count(), 1);
    EXPECT_EQ(finished->count(), 0);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(failed->at(0).at(0).toString(), "document ingestion was stopped");
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(test::any_side_file(db));
}

}  // namespace
}  // namespace korvane
