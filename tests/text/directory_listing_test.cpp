/*
 * Runs list_directory_files on real files, folders and links in a temporary directory, and checks
 * which entries it returns, in which order, and what it raises for a missing directory. The order
 * rests on lower_case_name, which is also tested alone at the end, on valid UTF-8 and on a stray
 * byte.
 */
#include "text/directory_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> DOCUMENTS = {".csv", ".pdf", ".txt"};

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    return out;
}

TEST(DirectoryListing, TakesRegularFilesDirectlyInsideSortedByLowerCasedName) {
    test::TempDir dir;
    // Four of these must be left out: "notes.docx" has another suffix, and ".txt", "trailing." and
    // "README" have none, since a dot at the very start or end does not begin a suffix.
    for (const char* name : {"b.TXT", "Z.txt", "A.pdf", "c.csv", "\xC3\x84.txt", "x.tar.PDF",
                             "notes.docx", ".txt", "trailing.", "README"}) {
        dir.write(name, "x");
    }
    dir.write("sub/inner.txt", "x");  // subdirectories are not entered
    fs::create_directory(dir.path() / "folder.txt");
    fs::create_symlink(dir.path() / "c.csv", dir.path() / "link.txt");  // counts as its target
    // Both this link and the next carry an accepted suffix, but one leads nowhere and the other to
    // a directory, so neither counts as a regular file.
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling.txt");
    fs::create_symlink(dir.path() / "sub", dir.path() / "to_dir.csv");

    const std::vector<fs::path> files = list_directory_files(dir.path(), DOCUMENTS);
    // Lower-cased before comparing: "Z.txt" follows "c.csv", and "Ä" (U+00E4 once lower-cased)
    // follows every ASCII letter.
    EXPECT_EQ(names(files), (std::vector<std::string>{"A.pdf", "b.TXT", "c.csv", "link.txt",
                                                      "x.tar.PDF", "Z.txt", "\xC3\x84.txt"}));
    for (const fs::path& p : files) EXPECT_EQ(p.parent_path(), dir.path());
}

TEST(DirectoryListing, AcceptsOnlyTheGivenSuffixes) {
    test::TempDir dir;
    for (const char* name : {"a.db", "b.SQLite", "c.txt", "d.sqlite3"}) dir.write(name, "x");
    // The suffixes are given in lower case, yet "b.SQLite" must match and come back with its own
    // spelling.
    constexpr std::array<std::string_view, 3> databases = {".db", ".sqlite", ".sqlite3"};
    EXPECT_EQ(names(list_directory_files(dir.path(), databases)),
              (std::vector<std::string>{"a.db", "b.SQLite", "d.sqlite3"}));
}

// Names equal once lower-cased stay in the order the directory gave them.
TEST(DirectoryListing, EqualLowerCasedNamesKeepTheDirectoryOrder) {
    test::TempDir dir;
    for (const char* name : {"Same.txt", "same.txt", "SAME.txt", "a.txt"}) dir.write(name, "x");
    std::vector<std::string> directory_order;
    // The order of a directory differs between file systems, so it is read here rather than
    // written down. A sort that is not stable could break it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "a.txt") directory_order.push_back(name);
    }
    std::vector<std::string> expected = {"a.txt"};
    expected.insert(expected.end(), directory_order.begin(), directory_order.end());
    EXPECT_EQ(names(list_directory_files(dir.path(), DOCUMENTS)), expected);
}

TEST(DirectoryListing, MissingDirectoryRaisesTheSystemMessage) {
    test::TempDir dir;
    try {
        (void)list_directory_files(dir.path() / "missing", DOCUMENTS);
        // Reached only when nothing was thrown; without it the test would pass silently.
        FAIL() << "listed a missing directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory: '" + (dir.path() / "missing").string() + "'");
    }
}

TEST(LowerCaseName, MapsCodePointsAndKeepsStrayBytesDistinct) {
    EXPECT_EQ(lower_case_name("R\xC3\x89SUM\xC3\x89.TXT"), U"r\u00E9sum\u00E9.txt");
    // The byte FF is not valid UTF-8 and becomes 0xDC00 + 0xFF = 0xDCFF. The literal above is in
    // two pieces because "\xFFA" would be read as one longer escape.
    EXPECT_EQ(lower_case_name("\xFF"
                              "A"),
              (std::u32string{char32_t{0xDCFF}, U'a'}));
}

}  // namespace
}  // namespace korvane
