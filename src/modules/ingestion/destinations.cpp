#include "ingestion/destinations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "text/file_names.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

std::string _safe_stem(const fs::path& source) {
    return safe_filename(from_utf8_replacing(file_stem(source.filename().string())));
}

}  // namespace

fs::path suggested_database_path(const fs::path& source, const fs::path& database_dir) {
    return database_dir / (_safe_stem(source) + ".db");
}

fs::path with_database_suffix(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    if (lower_suffix(name) == ".db") return chosen;
    return chosen.parent_path() / (file_stem(name) + ".db");
}

// ---- DatabaseNameClaims -----------------------------------------------------------------------

struct DatabaseNameClaims::Claim {
    std::string base;  // the safe stem that the rule numbers
    fs::path chosen;   // the name first given, by which the caller knows the job
    fs::path path;     // the name claimed now
    // The file made at claim time, by device and inode; none when the directory refused it.
    std::optional<std::pair<dev_t, ino_t>> made;
    bool taken = false;
};

namespace {

// The empty regular file made by the claim, still at its name: anything else there (a file
// someone wrote or put in its place, a folder, a link) is not ours to replace or remove.
bool _still_ours(const fs::path& path, const std::optional<std::pair<dev_t, ino_t>>& made) {
    if (!made) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == made->first &&
           st.st_ino == made->second;
}

void _remove_if_ours(const fs::path& path, const std::optional<std::pair<dev_t, ino_t>>& made) {
    if (_still_ours(path, made)) ::unlink(path.c_str());
}

}  // namespace

DatabaseNameClaims::DatabaseNameClaims(const std::vector<fs::path>& sources,
                                       const fs::path& database_dir)
    : database_dir_(database_dir) {
    chosen_.reserve(sources.size());
    claims_.reserve(sources.size());
    for (const fs::path& source : sources) {
        Claim claim;
        claim.base = _safe_stem(source);
        _claim_by_rule(claim, "");
        claim.chosen = claim.path;
        chosen_.push_back(claim.path);
        claims_.push_back(std::move(claim));
    }
}

DatabaseNameClaims::~DatabaseNameClaims() { release_unused(); }

// The first name by the rule that no entry has and that was not handed out for another job,
// created exclusively. `own` is a name this job may have again.
void DatabaseNameClaims::_claim_by_rule(Claim& claim, const std::string& own) {
    claim.made.reset();
    std::string candidate = claim.base + ".db";
    for (long long n = 2;; candidate = claim.base + "_" + std::to_string(n++) + ".db") {
        if (candidate != own && given_.count(candidate) != 0) continue;
        const fs::path path = database_dir_ / candidate;
        int fd = -1;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        // Any entry counts as taken, a folder or a dangling link included.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0) {
                claim.made.emplace(st.st_dev, st.st_ino);
            } else {
                ::unlink(path.c_str());  // made a moment ago, but it could not be told apart later
            }
            ::close(fd);
        }
        break;
    }
    given_.insert(candidate);
    claim.path = database_dir_ / candidate;
}

fs::path DatabaseNameClaims::take(const fs::path& chosen) {
    const auto it = std::find_if(claims_.begin(), claims_.end(),
                                 [&chosen](const Claim& c) { return c.chosen == chosen; });
    if (it == claims_.end()) return chosen;
    Claim& claim = *it;
    if (!claim.taken && !_still_ours(claim.path, claim.made)) {
        _claim_by_rule(claim, claim.path.filename().string());
    }
    claim.taken = true;
    return claim.path;
}

void DatabaseNameClaims::release(const fs::path& path) noexcept {
    for (Claim& claim : claims_) {
        if (claim.path != path) continue;
        _remove_if_ours(claim.path, claim.made);
        claim.made.reset();
    }
}

void DatabaseNameClaims::release_unused() noexcept {
    for (Claim& claim : claims_) {
        if (claim.taken) continue;
        _remove_if_ours(claim.path, claim.made);
        claim.made.reset();
    }
}

}  // namespace korvane
