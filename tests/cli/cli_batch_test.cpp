// korvane-cli batch, run as a user runs it.
#include <string>

#include <gtest/gtest.h>

#include "entity_files.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

// Single quotes make the path one shell argument even with spaces, commas or double quotes in it.
// A single quote inside the path would end the argument early, so test paths must hold none.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Two small databases whose figures the tests work out by hand: a.db has 9 words and 26 letters,
// b.db has 3 words, so their shares of the 12 words are 0.75 and 0.25. Each test gets its own
// directory, so files written by one never reach another.
class CliBatch : public ::testing::Test {
  protected:
    test::TempDir dir;
    void SetUp() override {
        std::filesystem::create_directory(dir.path() / "dbs");
        test::write_entity(dir.path() / "dbs" / "a.db", {U"The cat sat on the mat. The cat ran."});
        test::write_entity(dir.path() / "dbs" / "b.db", {U"A \"quoted\", word"});
        // Inside a scanned directory this file is passed over without counting as skipped; named
        // directly on the command line, it does count.
        dir.write("dbs/notes.txt", "not a database");
    }
};

TEST_F(CliBatch, DirectoryGivesTheBatchReport) {
    const auto r = test::run_korvane_cli("batch " + quoted(dir.path() / "dbs"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so a result of 0 means the output begins
    // with this text.
    EXPECT_EQ(r.out.rfind("BATCH PROCESSING\n", 0), 0u);
    EXPECT_NE(r.out.find("Databases processed: 2\nDatabases skipped: 0\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\na.db\n  Letters: 26\n  Words:   9\nb.db\n"), std::string::npos)
        << r.out;
}

TEST_F(CliBatch, RelationshipsAndSeededSentences) {
    const std::string dbs =
        quoted(dir.path() / "dbs" / "a.db") + " " + quoted(dir.path() / "dbs" / "b.db");
    const auto rel = test::run_korvane_cli("batch --relationships " + dbs, dir);
    EXPECT_EQ(rel.status, 0) << rel.err;
    EXPECT_EQ(rel.out.rfind("WORD RELATIONSHIPS\n", 0), 0u);
    // "The cat" opens both sentences of a.db, hence 2; "the mat" differs in case and word. The 7
    // characters and 41 spaces fill a column of 48 before the count.
    EXPECT_NE(rel.out.find("\nThe cat" + std::string(41, ' ') + " x 2\n"), std::string::npos)
        << rel.out;

    // The sentence itself is not pinned down, only that the same seed and the same databases give
    // the same output twice.
    const auto one = test::run_korvane_cli("batch --sentence --seed 5 " + dbs, dir);
    const auto two = test::run_korvane_cli("batch --sentence --seed 5 " + dbs, dir);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.out.rfind("GENERATED SENTENCE\n", 0), 0u);

    // With no database left to analyse, the run fails with status 1 and the reason goes to the
    // error stream.
    const auto none =
        test::run_korvane_cli("batch --sentence " + quoted(dir.path() / "dbs" / "notes.txt"), dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "korvane-cli: no database could be analysed (1 skipped)\n");
}

TEST_F(CliBatch, CsvTablesAreCompleteAndQuoted) {
    // This path is never created. One unreadable input among good ones is recorded in skipped.csv
    // and leaves the exit status at 0.
    const std::filesystem::path gone = dir.path() / "gone.db";
    const auto r = test::run_korvane_cli("batch --csv " + quoted(dir.path() / "csv") + " " +
                                             quoted(dir.path() / "dbs") + " " + quoted(gone),
                                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string words = test::read_file(dir.path() / "csv" / "words.csv");
    // "The" is found only in a.db, so its dp is 0.5 * (|1 - 0.75| + |0 - 0.25|) = 0.25. It
    // precedes "cat", also counted twice, because T has the lower code point.
    EXPECT_EQ(words.rfind("word,count,databases,dp\nThe,2,1,0.250000\ncat,2,1,0.250000\n", 0), 0u)
        << words;
    // Found only in b.db, the smaller part: 0.5 * (|0 - 0.75| + |1 - 0.25|) = 0.75. The quotation
    // marks and the comma of the text are not part of the word.
    EXPECT_NE(words.find("\nquoted,1,1,0.750000\n"), std::string::npos) << words;
    const std::string triples = test::read_file(dir.path() / "csv" / "triples.csv");
    // All triples here occur once, so the rows follow word order, and "ran" comes before "sat"
    // after the same two words.
    EXPECT_EQ(triples.rfind(
                  "first,second,third,count\nA,quoted,word,1\nThe,cat,ran,1\nThe,cat,sat,1\n", 0),
              0u)
        << triples;
    const std::string letters = test::read_file(dir.path() / "csv" / "letters.csv");
    EXPECT_EQ(letters.rfind("letter,count\n", 0), 0u);
    const std::string databases = test::read_file(dir.path() / "csv" / "databases.csv");
    EXPECT_NE(databases.find("a.db,26,9,"), std::string::npos) << databases;
    EXPECT_EQ(test::read_file(dir.path() / "csv" / "pairs.csv")
                  .rfind("first,second,count,pmi,log_likelihood,t_score\n", 0),
              0u);
    EXPECT_EQ(test::read_file(dir.path() / "csv" / "skipped.csv"),
              "path,reason\n" + gone.string() + ",unable to open database file\n");
}

TEST_F(CliBatch, CsvFieldsWithCommasAndQuotesAreEscaped) {
    // A word never holds a comma, but a path can.
    std::filesystem::create_directory(dir.path() / "odd,dir");
    // The directory name brings the comma and the file name the double quote, so one path field
    // needs both kinds of escaping.
    test::write_entity(dir.path() / "odd,dir" / "q\"x.db", {U"word"});
    const auto r = test::run_korvane_cli(
        "batch --csv " + quoted(dir.path() / "csv2") + " " + quoted(dir.path() / "odd,dir"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string databases = test::read_file(dir.path() / "csv2" / "databases.csv");
    // The whole path is wrapped in double quotes and the one inside it is doubled; the plain
    // numbers after it, 4 letters and 1 word, stay bare.
    EXPECT_NE(databases.find("\"" + (dir.path() / "odd,dir").string() + "/q\"\"x.db\",4,1,"),
              std::string::npos)
        << databases;
}

}  // namespace
}  // namespace korvane
