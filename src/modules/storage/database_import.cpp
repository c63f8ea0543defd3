/*
 * Turns an entity database file into the result the import presents, and copies such a file to a
 * new place. The import takes the summary from the entity reader, derives the role and the stored
 * length from its metadata, and only then decides whether to read the source a second time for the
 * editor. The copy writes a temporary file, gives it the source's mode and times, flushes it and
 * renames it over the destination. Its helpers turn each failed system call into an exception that
 * names the path concerned.
 */
#include "storage/database_import.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace fs = std::filesystem;

bool DatabaseImport::is_valid_entity() const { return summary.valid && is_entity_role(role); }

bool is_entity_role(std::string_view role) {
    return role == ROLE_GENERATED_ENTITY || role == ROLE_LEGACY_GENERATED_ENTITY;
}

std::string import_role(const EntitySummary& summary) {
    std::string role(database_role(summary.metadata));
    // A role that is stored is kept even if it is unfamiliar; only "unknown" together with a
    // passed integrity check can become the legacy role.
    if (role == ROLE_UNKNOWN && summary.valid) {
        const auto source = summary.metadata.find(metadata_key::SOURCE_TEXT);
        if (source != summary.metadata.end() && source->second != SEED_SOURCE_TEXT) {
            role = ROLE_LEGACY_GENERATED_ENTITY;
        }
    }
    return role;
}

std::int64_t stored_character_count(const MetadataMap& metadata) {
    const auto it = metadata.find(metadata_key::CHARACTER_COUNT);
    if (it == metadata.end()) return 0;
    const std::string& text = it->second;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole value must be consumed: "120" gives 120, while "120 ", "+120", an empty string and
    // a number too large for 64 bits all give 0.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

DatabaseImport import_database(const fs::path& path) {
    DatabaseImport result;
    result.summary = read_entity_summary(path);
    result.role = import_role(result.summary);
    result.stored_characters = stored_character_count(result.summary.metadata);
    // The summary is valid only if the stored count equals the recount, so for a valid entity this
    // compares the real length and not the 0 that stands for an unreadable one.
    if (result.is_valid_entity() &&
        result.stored_characters <= static_cast<std::int64_t>(EDITOR_RESTORE_LIMIT)) {
        try {
            result.restored_source = read_all_source(path);
        } catch (const std::exception&) {
            // The database was read and validated; it only stays out of the editor.
        }
    }
    return result;
}

// ---- the copy --------------------------------------------------------------------------------

namespace {

// Takes the error number as an argument, so building the message cannot disturb the errno being
// reported.
[[noreturn]] void os_failure(int error, const fs::path& path) {
    throw std::runtime_error(std::generic_category().message(error) + ": '" + path.string() + "'");
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now, so that a failure of the last write-back is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

// Every byte of `in` to `out`: in the kernel where it can, through a buffer where it cannot.
void copy_bytes(int in, int out, const fs::path& from, const fs::path& to) {
    for (;;) {
        // Null offsets make the kernel advance both files' own positions, so the buffered loop
        // below resumes exactly where this one stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        os_failure(errno, from);
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            os_failure(errno, from);
        }
        // A write may take fewer bytes than asked: with 1000 read and 600 written, the next pass
        // writes the 400 from offset 600.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                os_failure(errno, to);
            }
            done += w;
        }
    }
}

}  // namespace

void copy_database_file(const fs::path& from, const fs::path& to) {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) os_failure(errno, from);
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) os_failure(errno, from);
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(source.st_mode)) os_failure(EISDIR, from);

    // A destination that is a symbolic link is written through, as writing to it would be.
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(to), ec);
    if (ec) os_failure(ec.value(), to);
    struct stat existing {};
    // Device and inode together identify a file, so hard links are caught too; a failed stat
    // leaves nothing to compare.
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
        existing.st_ino == source.st_ino) {
        // Replacing a file by itself would first empty it.
        std::string message = "'";
        message.append(from.string()).append("' and '").append(to.string());
        message.append("' are the same file");
        throw std::runtime_error(message);
    }

    // Hidden, beside the destination, so that the rename stays on one file system.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(".XXXXXX");
    std::string temp_name = (target.parent_path() / hidden).string();
    Descriptor out(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (out.get() < 0) os_failure(errno, to);
    const fs::path temp(temp_name);
    // The temporary file exists from here on, so a failure at any step must remove it before the
    // error goes on.
    try {
        copy_bytes(in.get(), out.get(), from, to);
        if (::fchmod(out.get(), source.st_mode & 07777) != 0) os_failure(errno, to);
        // Last, since every write moves the modification time.
        const std::array<timespec, 2> times = {source.st_atim, source.st_mtim};
        if (::futimens(out.get(), times.data()) != 0) os_failure(errno, to);
        // The data is flushed before the rename, so that a crash does not leave the destination's
        // name on an incomplete file.
        if (::fsync(out.get()) != 0) os_failure(errno, to);
        if (out.close() != 0) os_failure(errno, to);
        if (::rename(temp.c_str(), target.c_str()) != 0) os_failure(errno, to);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace korvane
