// "Reconstruct / Verify" in the window: the job, its report, its record and the button.
#include <memory>

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "main_window.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"
#include "ranking/reconstruction.hpp"
#include "reports/reconstruction_report.hpp"
#include "reports/reports.hpp"
#include "sqlite_rows.hpp"

namespace korvane {
namespace {

// Expected entity text, built with the report functions directly and not read back from the
// window, so a test can compare the pane with an independently computed string.
QString entity_report(const std::u32string& text) {
    return to_qstring(build_entity_report(analyze_entity_text(text)));
}

// Counts each code point of the text and passes those counts together with the same text, so the
// two agree and the result is the one a normal run should give. It runs synchronously in the
// test's thread. The literal report text is pinned only in the bca test; the others compare with
// this.
QString verification_report(const std::u32string& text) {
    SymbolCounts counts;
    for (const char32_t ch : text) counts.add(ch);
    return to_qstring(build_reconstruction_report(reconstruct_and_verify(counts, text)));
}

// Distinct ideographs: a space of orderings far above a million, ranked in no time.
std::u32string ideographs(std::size_t count) {
    // Each code point occurs once, so n characters have n! orderings. For the 1,001 used below the
    // last is U+51E8, still a single UTF-16 unit in a QString.
    std::u32string text;
    for (std::size_t k = 0; k < count; ++k) text.push_back(static_cast<char32_t>(0x4E00 + k));
    return text;
}

// The ellipsis takes several bytes in UTF-8, so the literal is decoded explicitly before it is
// compared with the status line.
const QString RUNNING = QString::fromUtf8("Reconstruction test running\u2026");

class ReconstructTest : public test::WindowTest {
  protected:
    QPushButton* reconstruct_button() { return button("reconstructButton"); }
    void type_and_generate(const std::u32string& text) {
        // The qualified name is needed: this overload hides the base method, and an unqualified
        // call would find only the one taking a u32string.
        WindowTest::type_and_generate(to_qstring(text));
    }
    void press() { click("reconstructButton"); }
    // Until the window has handled the end of the job's thread.
    [[nodiscard]] bool job_ended() { return wait_for_job(Job::reconstruction); }
    // Null unless a job is under way; the tests use it to see that the window lets go of the
    // worker at the end.
    QObject* worker() { return test::MainWindowProbe::worker(*window, Job::reconstruction); }
};

TEST_F(ReconstructTest, BcaAppendsTheReportBelowTheEntityReportAndKeepsTheRecord) {
    QTest::keyClicks(input(), "bca");
    click("generateButton");
    // Taken before the press, because the job appends to this text and the check below needs it as
    // the exact prefix.
    const QString entity = output();

    press();
    // Nothing of the job has been delivered yet: the window shows that it runs.
    ASSERT_TRUE(window->job_running(Job::reconstruction));
    EXPECT_NE(worker(), nullptr);
    EXPECT_FALSE(reconstruct_button()->isEnabled());
    EXPECT_EQ(status(), RUNNING);

    ASSERT_TRUE(job_ended());
    // In code point order the arrangements of a, b and c run abc, acb, bac, bca, so the match is
    // attempt 4 after 3 misses, out of 3! = 6.
    EXPECT_EQ(output(), entity +
                            "\n\n\n"
                            "RECONSTRUCTION / VERIFICATION\n" +
                            QString(72, QChar('=')) +
                            "\n"
                            "Status: PASS\n"
                            "Method: EXHAUSTIVE\n"
                            "Reconstructed: bca\n"
                            "Total variation space: 6\n"
                            "Variations before PASS: 3\n"
                            "PASS attempt: 4\n"
                            "Combinatorial calculations executed: 4\n"
                            "Search ordering: Unicode/codepoint lexicographic");
    EXPECT_EQ(status(), "Reconstruction PASS: PASS position 4.");
    // The record is an ordered list of pairs, and the order is part of what is checked: other
    // tests read entries by index, such as 1 for method, 4 for variations_before_pass and 5 for
    // pass_attempt.
    EXPECT_EQ(window->last_reconstruction(), (ReconstructionRecord{
                                                 {"status", "PASS"},
                                                 {"method", "EXHAUSTIVE"},
                                                 {"reconstructed", "bca"},
                                                 {"total_variations", "6"},
                                                 {"variations_before_pass", "3"},
                                                 {"pass_attempt", "4"},
                                                 {"calculations", "4"},
                                                 {"ordering", "Unicode/codepoint lexicographic"},
                                             }));
    EXPECT_TRUE(reconstruct_button()->isEnabled());
    EXPECT_EQ(worker(), nullptr);
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(ReconstructTest, SecondPressWhileRunningIsIgnoredSilently) {
    type_and_generate(U"banana");
    const QString entity = output();
    press();
    QThread* const running = test::job_thread(*window, Job::reconstruction);
    ASSERT_NE(running, nullptr);

    // Generating anew enables the button during the run; a press then does nothing.
    type_and_generate(U"banana");
    EXPECT_TRUE(reconstruct_button()->isEnabled());
    press();
    // An unchanged thread pointer shows that the press started no second job. The single report in
    // the final output confirms it.
    EXPECT_EQ(test::job_thread(*window, Job::reconstruction), running);
    EXPECT_TRUE(dialogs->messages.empty());

    ASSERT_TRUE(job_ended());
    EXPECT_EQ(output(), entity + "\n\n\n" + verification_report(U"banana"));
}

TEST_F(ReconstructTest, PressingAgainAfterTheEndAppendsASecondReport) {
    type_and_generate(U"aab");
    const QString entity = output();
    press();
    ASSERT_TRUE(job_ended());
    press();
    ASSERT_TRUE(job_ended());
    const QString report = verification_report(U"aab");
    EXPECT_EQ(output(), entity + "\n\n\n" + report + "\n\n\n" + report);
    ASSERT_TRUE(window->last_reconstruction().has_value());
    // aab is already the lowest ordering of its symbols, so the first attempt matches.
    EXPECT_EQ(window->last_reconstruction()->at(5),
              std::make_pair(std::string("pass_attempt"), std::string("1")));
}

TEST_F(ReconstructTest, EmptyEditorWithoutEntityShowsOnlyNoInput) {
    press();
    // ASSERT and not EXPECT, since the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
    EXPECT_FALSE(window->job_running(Job::reconstruction));
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(window->last_reconstruction().has_value());
}

TEST_F(ReconstructTest, TextWithoutEntityIsGeneratedFirstThenRanked) {
    QTest::keyClicks(input(), "jihgfedcba");
    press();
    // Checked before waiting for the job: the press itself generates the entity, and only the
    // ranking is left to the thread.
    EXPECT_EQ(window->last_generated_text(), U"jihgfedcba");
    ASSERT_TRUE(job_ended());
    EXPECT_EQ(output(),
              entity_report(U"jihgfedcba") + "\n\n\n" + verification_report(U"jihgfedcba"));
    // Ten distinct letters give 3,628,800 orderings and the EXACT-RANK method, where the six
    // orderings of bca were searched with EXHAUSTIVE.
    EXPECT_TRUE(output().contains("\nMethod: EXACT-RANK\n"));
    // The letters are in descending order, which makes this the last ordering, so its position
    // equals the whole space, 10! = 3,628,800.
    EXPECT_EQ(status(), "Reconstruction PASS: PASS position 3,628,800.");
    ASSERT_TRUE(window->last_reconstruction().has_value());
    EXPECT_EQ(window->last_reconstruction()->at(1).second, "EXACT-RANK");
    EXPECT_EQ(window->last_reconstruction()->at(6).second, "55");
}

TEST_F(ReconstructTest, FailResultIsReportedAndRecordedLikeAPass) {
    // The window never builds such a pair itself; set one up to see a FAIL through.
    SymbolCounts counts;
    counts.add(U'a');
    counts.add(U'b');
    // The counts a and b allow only ab and ba, so neither candidate can equal the held text aa.
    // The search runs through both and ends at position 2 with 1 variation before it.
    test::MainWindowProbe::hold_entity(*window, U"aa", counts);
    press();
    ASSERT_TRUE(job_ended());
    EXPECT_EQ(status(), "Reconstruction FAIL: PASS position 2.");
    // With no match the reconstructed text is empty, but its line stays in the report with the
    // trailing space.
    EXPECT_TRUE(output().contains("Status: FAIL\nMethod: EXHAUSTIVE\nReconstructed: \n"));
    ASSERT_TRUE(window->last_reconstruction().has_value());
    EXPECT_EQ(window->last_reconstruction()->at(0).second, "FAIL");
    EXPECT_EQ(window->last_reconstruction()->at(4).second, "1");
}

TEST_F(ReconstructTest, WorkerFailureShowsItsMessageAndKeepsOutputAndRecord) {
    type_and_generate(U"bca");
    press();
    ASSERT_TRUE(job_ended());
    const QString shown = output();
    // Held by value, so the later comparison is with the state before the failure. The check that
    // it has a value keeps that comparison from passing on two empty records.
    const auto record = window->last_reconstruction();
    ASSERT_TRUE(record.has_value());

    // Calls the failure handler directly once the real job has ended, so output and record already
    // hold a good result that the failure must leave alone.
    test::MainWindowProbe::reconstruction_failed(*window,
                                                 "Rank is outside the multiset permutation space");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "critical");
    EXPECT_EQ(dialogs->messages[0].title, "Reconstruction Error");
    EXPECT_EQ(dialogs->messages[0].text, "Rank is outside the multiset permutation space");
    EXPECT_EQ(status(), "Reconstruction failed.");
    EXPECT_EQ(output(), shown);
    EXPECT_EQ(window->last_reconstruction(), record);
}

TEST_F(ReconstructTest, ExportStoresTheRecordBesideTheTextItVerified) {
    type_and_generate(U"bca");
    press();
    ASSERT_TRUE(job_ended());
    ASSERT_TRUE(window->last_reconstruction().has_value());

    const auto target = dir.path() / "bca.db";
    // The reply to the export's file prompt has to be in place before the click.
    answer(target);
    click("exportEntityButton");
    EXPECT_EQ(test::query_rows(target, "SELECT text FROM source_chunks"), (test::Rows{{"bca"}}));
    const auto stored = test::key_values(target, "reconstruction");
    // Compares names, values and order, so the table must give the rows back in the sequence of
    // the record in memory.
    EXPECT_EQ(stored, *window->last_reconstruction());
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored[5], std::make_pair(std::string("pass_attempt"), std::string("4")));
}

TEST_F(ReconstructTest, JobEndingAfterClearIsReportedButNotRecorded) {
    type_and_generate(U"bca");
    press();
    // Clearing does not cancel the job; its report still arrives afterwards.
    click("clearButton");
    // The press had disabled the button and Clear enables it again. The end of the job then sets
    // it once more, this time by the empty text.
    EXPECT_TRUE(reconstruct_button()->isEnabled());
    ASSERT_TRUE(job_ended());
    // The report lands in the emptied pane, whose first paragraph it takes; with no active
    // text there is nothing to pair the record with, and the button follows the empty text.
    EXPECT_EQ(output(), "\n\n" + verification_report(U"bca"));
    EXPECT_FALSE(window->last_reconstruction().has_value());
    EXPECT_FALSE(reconstruct_button()->isEnabled());
}

// ---- the 1,000-character limit ----

struct LimitCase {
    std::size_t length;
    bool reconstructed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LimitCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.length << " characters"; }

// Adds the parameter to the existing fixture, so its helpers remain usable in the table tests.
class ReconstructLimit : public ReconstructTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReconstructLimit, LongestTextIsAThousandCharacters) {
    const LimitCase& c = GetParam();
    const std::u32string text = ideographs(c.length);
    set_input(to_qstring(text));
    press();  // enabled, as at start-up: generates first
    if (c.reconstructed) {
        ASSERT_TRUE(job_ended());
        EXPECT_TRUE(dialogs->messages.empty());
        EXPECT_EQ(output(), entity_report(text) + "\n\n\n" + verification_report(text));
        ASSERT_TRUE(window->last_reconstruction().has_value());
        EXPECT_EQ(window->last_reconstruction()->front().second, "PASS");
        EXPECT_TRUE(reconstruct_button()->isEnabled());
    } else {
        // The refusal comes at once, without a job, so this branch has no end to wait for.
        EXPECT_FALSE(window->job_running(Job::reconstruction));
        ASSERT_EQ(dialogs->messages.size(), 1u);
        EXPECT_EQ(dialogs->messages[0].kind, "information");
        EXPECT_EQ(dialogs->messages[0].title, "Entity Too Large");
        EXPECT_EQ(dialogs->messages[0].text,
                  "Reconstruction is intentionally limited to 1,000 characters. Large document "
                  "entities remain analyzable without constructing astronomical rank integers.");
        // The entity report made on the way stays.
        EXPECT_EQ(output(), entity_report(text));
        EXPECT_FALSE(window->last_reconstruction().has_value());
        EXPECT_FALSE(reconstruct_button()->isEnabled());
    }
}

// The two lengths lie on either side of the limit: 1,000 is still accepted, 1,001 is refused.
INSTANTIATE_TEST_SUITE_P(Table, ReconstructLimit,
                         ::testing::Values(LimitCase{1000, true}, LimitCase{1001, false}));

// ---- a result that arrives after the entity was generated anew ----

struct RegenerateCase {
    const char* name;
    std::u32string new_text;
    bool record_kept;     // the new text is the one the job verified
    bool button_enabled;  // by the length of the new text
};

void PrintTo(const RegenerateCase& c, std::ostream* os) { *os << c.name; }

class RegenerateDuringJob : public ReconstructTest,
                            public ::testing::WithParamInterface<RegenerateCase> {};

TEST_P(RegenerateDuringJob, ReportAppendedRecordOnlyForTheVerifiedText) {
    const RegenerateCase& c = GetParam();
    type_and_generate(U"bca");
    press();
    ASSERT_TRUE(window->job_running(Job::reconstruction));
    type_and_generate(c.new_text);  // before the job can deliver anything
    ASSERT_TRUE(job_ended());
    // The job keeps the text it was started with: its report is about bca whatever has been
    // generated since, and goes below the new entity report.
    EXPECT_EQ(output(), entity_report(c.new_text) + "\n\n\n" + verification_report(U"bca"));
    EXPECT_EQ(status(), "Reconstruction PASS: PASS position 4.");
    // What counts is whether the held text equals the verified one, not whether it was generated
    // again: same_text keeps its record, other_text does not.
    EXPECT_EQ(window->last_reconstruction().has_value(), c.record_kept);
    EXPECT_EQ(reconstruct_button()->isEnabled(), c.button_enabled);
}

INSTANTIATE_TEST_SUITE_P(Table, RegenerateDuringJob,
                         ::testing::Values(RegenerateCase{"other_text", U"xyz", false, true},
                                           RegenerateCase{"same_text", U"bca", true, true},
                                           RegenerateCase{"too_long", std::u32string(1001, U'q'),
                                                          false, false}),
                         [](const ::testing::TestParamInfo<RegenerateCase>& case_info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique in the table.
                             return std::string(case_info.param.name);
                         });

// ---- closing the window while a job runs ----

using ReconstructClose = test::WindowTest;

TEST_F(ReconstructClose, WindowWaitsForTheRunningJob) {
    // 998 copies of one symbol and two others, the last of 999,000 orderings: a job that is
    // still running when the window goes.
    std::u32string text = U"cb" + std::u32string(998, U'a');
    // The text is exactly 1,000 characters, the longest the window accepts. Its space is 1,000
    // places for c times 999 for b, or 999,000, and cb in front of all the a's is the last
    // ordering.
    set_input(to_qstring(text));
    click("reconstructButton");
    // A QPointer becomes null when its object is destroyed, so these two can be asked about safely
    // after the window has gone.
    const QPointer<QThread> thread = test::job_thread(*window, Job::reconstruction);
    const QPointer<QObject> worker = test::MainWindowProbe::worker(*window, Job::reconstruction);
    // Without these checks the null tests at the end would also pass if no job had ever started.
    ASSERT_FALSE(thread.isNull());
    ASSERT_FALSE(worker.isNull());
    // Destroying the window must first bring the thread to its end, since Qt aborts the program
    // when a QThread is destroyed while still running.
    window.reset();
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(worker.isNull());
    EXPECT_TRUE(dialogs->messages.empty());
}

}  // namespace
}  // namespace korvane
