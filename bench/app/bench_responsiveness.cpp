// How long the window's event loop goes without turning while its background jobs run.
//   bench_responsiveness DOCUMENT WORKDIR
// Runs the real MainWindow on the offscreen platform with scripted dialogs: "Ingest Document"
// streams DOCUMENT into WORKDIR/responsiveness.db, then "Select Databases" runs a batch over that
// database, each started by a click on the window's own button. A 5 ms timer on the GUI thread
// records the time between its ticks meanwhile; any tick late by more than the interval is a
// stretch in which the window could not react. The two synchronous batch-row handlers ("Word
// Relationships", "Generate Sentence") are timed on their own afterwards.
//
// The machine may be shared. So the idle window is watched for ten seconds first (the control),
// and for every gap the harness reads how long the GUI thread waited for a processor meanwhile
// (the run-queue delay in /proc/thread-self/schedstat) and how long it ran: a gap that is mostly
// waiting is the scheduler's, a gap spent running is the window's own work.
// Prints one line:
//   "max_gap_ms p99_gap_ms ingest_s batch_s ingest_max_ms batch_max_ms relationships_ms
//    sentence_ms ticks max_own_ms control_max_ms control_own_ms longest_event_ms"
// where the gaps are those while a job ran, an "own" figure is the longest gap less the
// run-queue delay within it, "control" figures are the idle window's, and longest_event_ms is
// the longest single event the GUI thread handled while the jobs ran (a job's signal reaching
// its window handler is one). On standard error: the five longest gaps and the three longest
// own gaps, with phase, time, waiting and running, and the three longest events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include "main_window.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int TICK_MS = 5;
constexpr int CONTROL_MS = 10'000;

enum class Phase { settling, control, ingest, batch, done };

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::ingest:
            return "ingest";
        case Phase::batch:
            return "batch";
        case Phase::control:
            return "control";
        default:
            return "none";
    }
}

struct Gap {
    double ms;
    double at_s;     // when the late tick came, in seconds since the window was shown
    double wait_ms;  // of the gap, time the GUI thread was ready to run but had no processor
    double run_ms;   // of the gap, time the GUI thread ran
    Phase phase;
};

// Nanoseconds the thread that made it has run and has waited on a run queue, or zeros when
// the kernel does not tell.
class SchedStat {
  public:
    struct Times {
        qint64 run = 0;
        qint64 wait = 0;
    };
    SchedStat() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~SchedStat() {
        if (fd_ >= 0) ::close(fd_);
    }
    SchedStat(const SchedStat&) = delete;
    SchedStat& operator=(const SchedStat&) = delete;

    Times now() const {
        char text[128] = {};
        if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) return {};
        unsigned long long run = 0, wait = 0;
        if (std::sscanf(text, "%llu %llu", &run, &wait) != 2) return {};
        return {static_cast<qint64>(run), static_cast<qint64>(wait)};
    }

  private:
    int fd_;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

double max_of(const std::vector<Gap>& gaps, Phase phase) {
    double m = 0;
    for (const Gap& g : gaps)
        if (g.phase == phase) m = std::max(m, g.ms);
    return m;
}

// The longest part of a gap that the thread did not spend waiting for a processor.
double max_own_of(const std::vector<Gap>& gaps, Phase phase) {
    double m = 0;
    for (const Gap& g : gaps)
        if (g.phase == phase) m = std::max(m, g.ms - g.wait_ms);
    return m;
}

// Times every event the GUI thread handles (a queued signal reaching a window handler is one),
// so that a gap can be traced to the handler that made it. Nested deliveries count within
// the outermost one.
class TimedApplication : public QApplication {
  public:
    struct Handled {
        double ms = 0;
        int type = 0;
        QByteArray receiver;
    };
    using QApplication::QApplication;

    bool recording = false;
    std::vector<Handled> longest;  // the three longest, longest first

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || !recording) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();  // the event may be gone after delivery
        const QByteArray name = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (recording && (longest.size() < 3 || ms > longest.back().ms)) {
            longest.push_back({ms, type, name});
            std::sort(longest.begin(), longest.end(),
                      [](const Handled& a, const Handled& b) { return a.ms > b.ms; });
            if (longest.size() > 3) longest.pop_back();
        }
        return handled;
    }

  private:
    int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_responsiveness DOCUMENT WORKDIR\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path document = fs::absolute(argv[1]);
    const fs::path database = fs::absolute(argv[2]) / "responsiveness.db";
    fs::create_directories(database.parent_path());

    TimedApplication app(argc, argv);
    auto dialogs = std::make_shared<korvane::test::ScriptedDialogs>();
    korvane::MainWindow window(dialogs);
    window.show();
    const auto button = [&window](const char* name) {
        return window.findChild<QPushButton*>(QString::fromUtf8(name));
    };
    for (const char* name : {"ingestDocumentButton", "batchDatabasesButton", "relationshipsButton",
                             "sentenceButton"}) {
        if (button(name) == nullptr) {
            std::fprintf(stderr, "bench_responsiveness: the window has no %s\n", name);
            return 1;
        }
    }

    QElapsedTimer clock;
    clock.start();
    Phase phase = Phase::settling;
    std::vector<Gap> gaps;
    gaps.reserve(100'000);
    qint64 last_tick = 0;
    const SchedStat sched;
    SchedStat::Times last_times;
    double ingest_s = 0, batch_s = 0, relationships_ms = 0, sentence_ms = 0;
    qint64 phase_start = 0;
    int status = 0;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TICK_MS);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const SchedStat::Times times = sched.now();
        if (phase == Phase::control || phase == Phase::ingest || phase == Phase::batch) {
            gaps.push_back({static_cast<double>(now - last_tick) / 1e6,
                            static_cast<double>(now) / 1e9,
                            static_cast<double>(times.wait - last_times.wait) / 1e6,
                            static_cast<double>(times.run - last_times.run) / 1e6, phase});
        }
        last_tick = now;
        last_times = times;
    });

    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "bench_responsiveness: %s\n", what);
        for (const auto& m : dialogs->messages)
            std::fprintf(stderr, "  %s: %s\n", qPrintable(m.title), qPrintable(m.text));
        status = 1;
        QApplication::quit();
    };

    // The jobs are started from the running event loop by clicks, and their end is noticed by
    // asking the window whether the job still runs.
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (phase == Phase::ingest && !window.job_running(korvane::Job::ingestion)) {
            ingest_s = static_cast<double>(clock.nsecsElapsed() - phase_start) / 1e9;
            if (!window.statusBar()->currentMessage().startsWith(
                    QStringLiteral("Ingestion complete")))
                return fail("the ingestion did not complete");
            phase = Phase::batch;
            phase_start = clock.nsecsElapsed();
            dialogs->files_answers.push_back({korvane::path_to_qstring(database)});
            button("batchDatabasesButton")->click();
        } else if (phase == Phase::batch && !window.job_running(korvane::Job::batch)) {
            batch_s = static_cast<double>(clock.nsecsElapsed() - phase_start) / 1e9;
            phase = Phase::done;
            app.recording = false;
            if (!button("relationshipsButton")->isEnabled())
                return fail("the batch analysed nothing");
            QElapsedTimer handler;
            handler.start();
            button("relationshipsButton")->click();
            relationships_ms = static_cast<double>(handler.nsecsElapsed()) / 1e6;
            handler.restart();
            button("sentenceButton")->click();
            sentence_ms = static_cast<double>(handler.nsecsElapsed()) / 1e6;
            QApplication::quit();
        }
    });

    // The first second lets the window settle (first layout and paint, fonts) as it has by
    // the time a user clicks. Then the idle window is watched for CONTROL_MS: what the machine
    // alone does to the ticks.
    QTimer::singleShot(1000, [&] {
        phase = Phase::control;
        last_tick = clock.nsecsElapsed();
        last_times = sched.now();
        ticker.start();
    });
    QTimer::singleShot(1000 + CONTROL_MS, [&] {
        dialogs->file_answers = {korvane::path_to_qstring(document),
                                 korvane::path_to_qstring(database)};
        phase = Phase::ingest;
        app.recording = true;
        phase_start = clock.nsecsElapsed();
        watcher.start();
        button("ingestDocumentButton")->click();
        if (!window.job_running(korvane::Job::ingestion)) fail("the ingestion did not start");
    });

    QApplication::exec();
    ticker.stop();
    if (status != 0) return status;

    std::vector<double> busy;  // the gaps while a job ran
    busy.reserve(gaps.size());
    for (const Gap& g : gaps)
        if (g.phase != Phase::control) busy.push_back(g.ms);
    const double max_own =
        std::max(max_own_of(gaps, Phase::ingest), max_own_of(gaps, Phase::batch));
    const double longest_event = app.longest.empty() ? 0.0 : app.longest.front().ms;
    std::printf("%.1f %.1f %.2f %.2f %.1f %.1f %.1f %.1f %zu %.1f %.1f %.1f %.1f\n",
                percentile(busy, 1.0), percentile(busy, 0.99), ingest_s, batch_s,
                max_of(gaps, Phase::ingest), max_of(gaps, Phase::batch), relationships_ms,
                sentence_ms, busy.size(), max_own, max_of(gaps, Phase::control),
                max_own_of(gaps, Phase::control), longest_event);
    for (const auto& h : app.longest) {
        std::fprintf(stderr, "event %d to %s handled in %.1f ms\n", h.type, h.receiver.constData(),
                     h.ms);
    }

    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
    for (std::size_t i = 0; i < std::min<std::size_t>(5, gaps.size()); ++i) {
        std::fprintf(stderr,
                     "gap %.1f ms ending at %.2f s (%s): %.1f ms waiting for a processor, %.1f ms "
                     "running\n",
                     gaps[i].ms, gaps[i].at_s, phase_name(gaps[i].phase), gaps[i].wait_ms,
                     gaps[i].run_ms);
    }
    std::sort(gaps.begin(), gaps.end(),
              [](const Gap& a, const Gap& b) { return a.ms - a.wait_ms > b.ms - b.wait_ms; });
    for (std::size_t i = 0; i < std::min<std::size_t>(3, gaps.size()); ++i) {
        std::fprintf(stderr, "own %.1f ms: gap %.1f ms ending at %.2f s (%s), running %.1f ms\n",
                     gaps[i].ms - gaps[i].wait_ms, gaps[i].ms, gaps[i].at_s,
                     phase_name(gaps[i].phase), gaps[i].run_ms);
    }
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix, ec);
    return 0;
}
