// korvane-cli batch as a corpus tool: dispersion, association measures, row limits and
// duplicate sources, each checked against figures worked by hand.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "entity_files.hpp"
#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// a.db "x y x" and b.db "x z": 5 words, shares 0.6 and 0.4; pairs (x,y), (y,x) and (x,z).
class CliCorpus : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_entity(a, {U"x y x"});
        test::write_entity(b, {U"x z"});
    }
    std::string csv(const std::string& name) const { return test::read_file(out / name); }

    test::TempDir dir;
    fs::path a = dir.path() / "a.db";
    fs::path b = dir.path() / "b.db";
    fs::path out = dir.path() / "csv";
};

TEST_F(CliCorpus, DispersionAndAssociationMeasures) {
    const auto r = test::run_korvane_cli(
        "batch --csv " + quoted(out) + " " + quoted(a) + " " + quoted(b), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // x: v = 2/3 and 1/3 against s = 0.6 and 0.4, DP = 0.5 * (1/15 + 1/15).
    // y: only in a, DP = 0.5 * (|1 - 0.6| + |0 - 0.4|); z: only in b, 0.5 * (0.6 + 0.6).
    EXPECT_EQ(csv("words.csv"),
              "word,count,databases,dp\n"
              "x,3,2,0.066667\n"
              "y,1,1,0.400000\n"
              "z,1,1,0.600000\n");
    EXPECT_EQ(csv("database_words.csv"), "path,word,count\n" + a.string() + ",x,2\n" + a.string() +
                                             ",y,1\n" + b.string() + ",x,1\n" + b.string() +
                                             ",z,1\n");
    // N = 3. (x,y): O11 = 1, f1 = 2, f2 = 1, E11 = 2/3: PMI = log2(1.5), t = 1/3,
    // G2 = 2 * (ln 1.5 + ln 0.75 + 0 + ln 1.5). (y,x): f1 = f2 = 1, E11 = 1/3: PMI = log2 3,
    // t = 2/3, G2 = 2 * (ln 3 + 2 ln 1.5). (x,z) has the table of (x,y).
    EXPECT_EQ(csv("pairs.csv"),
              "first,second,count,pmi,log_likelihood,t_score\n"
              "x,y,1,0.584963,1.046496,0.333333\n"
              "x,z,1,0.584963,1.046496,0.333333\n"
              "y,x,1,1.584963,3.819085,0.666667\n");
    // The report itself is as it always was.
    const auto plain = test::run_korvane_cli("batch " + quoted(a) + " " + quoted(b), dir);
    EXPECT_EQ(r.out, plain.out);
}

TEST_F(CliCorpus, MinCountLeavesRareRowsOut) {
    const auto r = test::run_korvane_cli(
        "batch --min-count 2 --csv " + quoted(out) + " " + quoted(a) + " " + quoted(b), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(csv("words.csv"), "word,count,databases,dp\nx,3,2,0.066667\n");
    EXPECT_EQ(csv("pairs.csv"), "first,second,count,pmi,log_likelihood,t_score\n");
    EXPECT_EQ(csv("triples.csv"), "first,second,third,count\n");
    EXPECT_EQ(csv("database_words.csv"), "path,word,count\n" + a.string() + ",x,2\n");
    EXPECT_EQ(csv("letters.csv"), "letter,count\nx,3\n");

    EXPECT_EQ(test::run_korvane_cli("batch --min-count 0 " + quoted(a), dir).status, 2);
}

TEST_F(CliCorpus, TheSameSourceTwiceIsNamedAndCanBeCountedOnce) {
    const fs::path again = dir.path() / "again.db";
    test::write_entity(again, {U"x y x"});
    const std::string paths = quoted(a) + " " + quoted(b) + " " + quoted(again);

    const auto twice = test::run_korvane_cli("batch " + paths, dir);
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.err, "korvane-cli: warning: " + again.string() + " holds the same source as " +
                             a.string() + "; it is counted twice\n");
    EXPECT_NE(twice.out.find("Databases processed: 3\n"), std::string::npos) << twice.out;
    EXPECT_NE(twice.out.find("Total words: 8\n"), std::string::npos) << twice.out;

    const auto once =
        test::run_korvane_cli("batch --unique-sources --csv " + quoted(out) + " " + paths, dir);
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.err, "korvane-cli: warning: " + again.string() + " holds the same source as " +
                            a.string() + "; it is counted once\n");
    EXPECT_NE(once.out.find("Databases processed: 2\nDatabases skipped: 1\n"), std::string::npos)
        << once.out;
    EXPECT_NE(once.out.find("Total words: 5\n"), std::string::npos) << once.out;
    EXPECT_EQ(csv("skipped.csv"),
              "path,reason\n" + again.string() + ",same source as " + a.string() + "\n");

    // The check reads the databases beside the batch; its warning still comes before an error
    // that ends the run early.
    const fs::path missing = dir.path() / "missing.txt";
    const auto failed =
        test::run_korvane_cli("batch --stopwords " + quoted(missing) + " " + paths, dir);
    EXPECT_EQ(failed.status, 1);
    const std::string warned_first = "korvane-cli: warning: " + again.string() +
                                     " holds the same source as " + a.string() +
                                     "; it is counted twice\nkorvane-cli: " + missing.string();
    EXPECT_EQ(failed.err.rfind(warned_first, 0), 0U) << failed.err;
}

// "The cat saw the Cat. THE end": folded, "the" 3 and "cat" 2, and the pairs of "the cat"
// merge; as a stop word, "the" takes every pair and triple it stands in with it.
TEST_F(CliCorpus, FoldedCaseAndStopWords) {
    const fs::path text = dir.path() / "text.db";
    test::write_entity(text, {U"The cat saw the Cat. THE end"});
    const fs::path stop = dir.write("stop.txt", "# articles\r\n  the \n\n");
    const auto words = [&] { return csv("words.csv"); };
    const auto pairs = [&] { return csv("pairs.csv"); };
    const auto triples = [&] { return csv("triples.csv"); };

    auto r =
        test::run_korvane_cli("batch --fold-case --csv " + quoted(out) + " " + quoted(text), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total words: 7\nUnique letters: 13\nUnique words: 4\n"
                         "Case sensitive: NO (full case folding)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(words(),
              "word,count,databases,dp\nthe,3,1,0.000000\ncat,2,1,0.000000\n"
              "end,1,1,0.000000\nsaw,1,1,0.000000\n");
    EXPECT_EQ(pairs().substr(pairs().find('\n') + 1, 12), "the,cat,2,1.");
    EXPECT_EQ(triples(),
              "first,second,third,count\ncat,saw,the,1\ncat,the,end,1\nsaw,the,cat,1\n"
              "the,cat,saw,1\nthe,cat,the,1\n");

    r = test::run_korvane_cli("batch --fold-case --stopwords " + quoted(stop) + " --csv " +
                                  quoted(out) + " " + quoted(text),
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total words: 4\n"), std::string::npos) << r.out;
    EXPECT_EQ(words(),
              "word,count,databases,dp\ncat,2,1,0.000000\nend,1,1,0.000000\n"
              "saw,1,1,0.000000\n");
    EXPECT_EQ(pairs().substr(pairs().find('\n') + 1, 10), "cat,saw,1,");
    EXPECT_EQ(triples(), "first,second,third,count\n");

    // Without folding the stop word matches exactly: "The" and "THE" stay.
    r = test::run_korvane_cli(
        "batch --stopwords " + quoted(stop) + " --csv " + quoted(out) + " " + quoted(text), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Case sensitive: YES\n"), std::string::npos) << r.out;
    EXPECT_EQ(words(),
              "word,count,databases,dp\nCat,1,1,0.000000\nTHE,1,1,0.000000\n"
              "The,1,1,0.000000\ncat,1,1,0.000000\nend,1,1,0.000000\n"
              "saw,1,1,0.000000\n");
    EXPECT_EQ(triples(), "first,second,third,count\nCat,THE,end,1\nThe,cat,saw,1\n");

    const auto missing = test::run_korvane_cli(
        "batch --stopwords " + quoted(dir.path() / "none.txt") + " " + quoted(text), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "korvane-cli: " + (dir.path() / "none.txt").string() +
                               ": No such file or directory\n");
}

// A source changed after it was written (one word, with any SQL tool) is counted by default;
// --verify recounts its digest and character count and skips it.
TEST_F(CliCorpus, VerifySkipsAnAlteredSource) {
    test::exec_sql(b, "UPDATE source_chunks SET text = 'x q'");
    const auto plain = test::run_korvane_cli("batch " + quoted(a) + " " + quoted(b), dir);
    EXPECT_NE(plain.out.find("Total words: 5\n"), std::string::npos) << plain.out;

    const auto r = test::run_korvane_cli(
        "batch --verify --csv " + quoted(out) + " " + quoted(a) + " " + quoted(b), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Databases processed: 1\nDatabases skipped: 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total words: 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(csv("skipped.csv"),
              "path,reason\n" + b.string() +
                  ",source altered: its SHA-256 differs from the stored digest\n");
    EXPECT_EQ(csv("words.csv"), "word,count,databases,dp\nx,2,1,0.000000\ny,1,1,0.000000\n");

    test::exec_sql(b, "UPDATE source_chunks SET text = 'x zz'");
    const auto longer = test::run_korvane_cli("batch --verify " + quoted(b), dir);
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.out.find("source altered: 4 characters, the metadata says 3"),
              std::string::npos)
        << longer.out;
}

// kwic reads the stored chunks in order: a word cut between two chunks is found, and its
// offset counts code points from the start of the source.
TEST_F(CliCorpus, KwicPrintsEveryOccurrenceInContext) {
    const fs::path chunked = dir.path() / "chunked.db";
    test::write_entity(chunked, {U"\u00E9 the c", U"at\nsat on the cat"});
    const auto r = test::run_korvane_cli("kwic --width 6 cat " + quoted(chunked) + " " +
                                             quoted(dir.path() / "gone.db") + " " + quoted(a),
                                         dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, chunked.string() + "\t6\t\u00E9 the \tcat\t sat o\n" + chunked.string() +
                         "\t21\tn the \tcat\t\n");
    EXPECT_EQ(r.err, "korvane-cli: " + (dir.path() / "gone.db").string() +
                         ": unable to open database file\n");

    const auto absent = test::run_korvane_cli("kwic dog " + quoted(a), dir);
    EXPECT_EQ(absent.status, 0);
    EXPECT_EQ(absent.out, "");

    const auto folded = test::run_korvane_cli("kwic --fold-case X " + quoted(b), dir);
    EXPECT_EQ(folded.out, b.string() + "\t0\t\tx\t z\n");

    const auto unreadable =
        test::run_korvane_cli("kwic cat " + quoted(dir.path() / "gone.db"), dir);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(test::run_korvane_cli("kwic 'two words' " + quoted(a), dir).status, 2);
}

}  // namespace
}  // namespace korvane
