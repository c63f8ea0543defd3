// The runner behind the window's three jobs: the order in which a job's ending reaches the
// window, a handler that throws, and a job stopped because the window goes.
#include "job_runner.hpp"

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QWidget>

#include "qt_scripted_dialogs.hpp"

namespace korvane {
namespace {

// A worker that ends as it is told, or runs until its thread is asked to stop. `alive` counts
// the workers not yet deleted, whichever thread deletes them.
class ScriptedWorker : public QObject {
    Q_OBJECT

  public:
    enum class Ending { finish, fail, until_stopped };
    ScriptedWorker(Ending ending, std::atomic<int>& alive) : ending_(ending), alive_(alive) {
        ++alive_;
    }
    ~ScriptedWorker() override { --alive_; }
    ScriptedWorker(const ScriptedWorker&) = delete;
    ScriptedWorker& operator=(const ScriptedWorker&) = delete;

  public Q_SLOTS:
    void run() {
        switch (ending_) {
            case Ending::finish:
                Q_EMIT finished(42);
                return;
            case Ending::fail:
                Q_EMIT failed(QStringLiteral("no luck"));
                return;
            case Ending::until_stopped:
                while (!QThread::currentThread()->isInterruptionRequested()) {
                    QThread::yieldCurrentThread();
                }
                Q_EMIT failed(QStringLiteral("stopped"));
                return;
        }
    }

  Q_SIGNALS:
    void finished(int value);
    void failed(const QString& message);

  private:
    Ending ending_;
    std::atomic<int>& alive_;
};

enum class Throw { nothing, runtime_error, unknown };

struct EndingCase {
    const char* name;
    ScriptedWorker::Ending ending;
    Throw thrown;  // by the result or failure handler
    std::vector<std::string> events;
    const char* box_text;  // of the "Unexpected Error" box; none when null
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class JobRunnerTest : public ::testing::Test {
  protected:
    void start(ScriptedWorker::Ending ending, Throw thrown = Throw::nothing) {
        const auto handle = [this, thrown](std::string event) {
            events.push_back(std::move(event));
            if (thrown == Throw::runtime_error) throw std::runtime_error("broken");
            if (thrown == Throw::unknown) throw 7;
        };
        runner.start(
            std::make_unique<ScriptedWorker>(ending, alive),
            [handle](int value) { handle("finished " + std::to_string(value)); },
            [handle](const QString& message) { handle("failed " + message.toStdString()); });
    }
    [[nodiscard]] bool wait_until_handled() {
        return QTest::qWaitFor([this] { return !runner.running(); }, 120'000);
    }

    std::atomic<int> alive = 0;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    test::ScriptedDialogs dialogs;
    std::vector<std::string> events;
    bool running_in_handler = true;
    JobRunner runner{window.get(), dialogs, QStringLiteral("testThread"), [this] {
                         events.emplace_back("thread finished");
                         running_in_handler = runner.running();
                     }};
};

class JobEnding : public JobRunnerTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(JobEnding, ResultBeforeThreadEndAndNothingEscapes) {
    const EndingCase& c = GetParam();
    start(c.ending, c.thrown);
    ASSERT_TRUE(runner.running());
    ASSERT_TRUE(wait_until_handled());

    EXPECT_EQ(events, c.events);
    // Let go before the thread-finished handler runs, so that it may start the next job.
    EXPECT_FALSE(running_in_handler);
    if (c.box_text == nullptr) {
        EXPECT_TRUE(dialogs.messages.empty());
    } else {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].kind, "critical");
        EXPECT_EQ(dialogs.messages[0].title, "Unexpected Error");
        EXPECT_EQ(dialogs.messages[0].text, c.box_text);
    }
    EXPECT_EQ(runner.worker(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([this] { return alive == 0; }, 120'000));
    // The thread is the window's child only until it has ended.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return window->findChildren<QThread*>().isEmpty(); }, 120'000));
}

INSTANTIATE_TEST_SUITE_P(Table, JobEnding,
                         ::testing::Values(EndingCase{"finished",
                                                      ScriptedWorker::Ending::finish,
                                                      Throw::nothing,
                                                      {"finished 42", "thread finished"},
                                                      nullptr},
                                           EndingCase{"failed",
                                                      ScriptedWorker::Ending::fail,
                                                      Throw::nothing,
                                                      {"failed no luck", "thread finished"},
                                                      nullptr},
                                           EndingCase{
                                               "finished_handler_throws",
                                               ScriptedWorker::Ending::finish,
                                               Throw::runtime_error,
                                               {"finished 42", "thread finished"},
                                               "The action could not be completed.\n\nbroken"},
                                           EndingCase{"failed_handler_throws_unknown",
                                                      ScriptedWorker::Ending::fail,
                                                      Throw::unknown,
                                                      {"failed no luck", "thread finished"},
                                                      "The action could not be completed."}),
                         [](const ::testing::TestParamInfo<EndingCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// As the window's destructor stops a job: the job is asked to stop and waited for, its worker
// is gone, and once the window has gone too none of the job's handlers runs.
TEST_F(JobRunnerTest, StoppedJobEndsWithTheWindow) {
    start(ScriptedWorker::Ending::until_stopped);
    const QPointer<QThread> thread = window->findChild<QThread*>(QStringLiteral("testThread"));
    ASSERT_FALSE(thread.isNull());
    ASSERT_NE(runner.worker(), nullptr);

    runner.stop(JobRunner::Stop::interrupt);
    EXPECT_FALSE(runner.running());
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(alive, 0);

    window.reset();
    EXPECT_TRUE(thread.isNull());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace korvane

#include "job_runner_test.moc"
