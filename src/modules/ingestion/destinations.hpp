#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace korvane {

// The name proposed for a document's database: `database_dir` joined with the safe form of the
// document's stem and ".db".
std::filesystem::path suggested_database_path(const std::filesystem::path& source,
                                              const std::filesystem::path& database_dir);

// A chosen database name with ".db" as its suffix: ".db" in any letter case is kept, any other
// suffix is replaced, a name without one gets ".db" appended (mydata.sqlite -> mydata.db,
// archive.tar.gz -> archive.tar.db, report.DB unchanged).
std::filesystem::path with_database_suffix(const std::filesystem::path& chosen);

// The databases of a directory queue, each name claimed on disk the moment it is chosen: it is
// created as an empty file, exclusively, so that another queue or an export made while this
// one waits sees the name taken and leaves it alone. A claim no job has taken is removed when
// the claims end; a name someone else has put a file at meanwhile is never written.
class DatabaseNameClaims {
  public:
    // One database path in `database_dir` for each source, in order, none of them naming an
    // entry that exists there already or a path given to an earlier source: the safe stem
    // with ".db", else the stem with "_2.db", "_3.db" and so on. Names compare exactly, case
    // included. A name that turns out taken when it is claimed passes to the next by the same
    // rule. A name the directory refuses to create for another reason is given unclaimed: the
    // job's writer meets the same refusal and reports it.
    DatabaseNameClaims(const std::vector<std::filesystem::path>& sources,
                       const std::filesystem::path& database_dir);
    // Removes the claims that no job has taken.
    ~DatabaseNameClaims();
    DatabaseNameClaims(const DatabaseNameClaims&) = delete;
    DatabaseNameClaims& operator=(const DatabaseNameClaims&) = delete;

    // The paths as chosen, in the order of the sources.
    [[nodiscard]] const std::vector<std::filesystem::path>& paths() const { return chosen_; }

    // The path that the job given `chosen` writes, asked just before the job starts. While
    // the claim is still the empty file made for it, that is `chosen`, whose writer replaces
    // the claim. When someone has put something else there, the name is theirs: the next free
    // name by the same rule is claimed and returned instead. From here on the name belongs to
    // the job. A path that is not one of these claims comes back as it is.
    std::filesystem::path take(const std::filesystem::path& chosen);

    // For a job that failed: removes its claim if that is still the empty file made for it.
    void release(const std::filesystem::path& path) noexcept;

    // Removes every claim no job has taken, for a queue that ends early; what someone else
    // has put at a claimed name stays.
    void release_unused() noexcept;

  private:
    struct Claim;
    void _claim_by_rule(Claim& claim, const std::string& own);

    std::filesystem::path database_dir_;
    std::vector<std::filesystem::path> chosen_;
    std::vector<Claim> claims_;
    std::set<std::string> given_;  // every name handed out, for the rule's "earlier source"
};

}  // namespace korvane
