// The halves' common part: what a mapping owns moves with it, and the
// message forms both halves write.
#include "file_io.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "file_io_messages.h"

namespace brantix::file_io {

// The pointers, size and handles are exchanged for the values a default-constructed object has, so
// only one object ever holds the mapping and its file. The permissions and the stamp are plain
// copies and stay behind in the moved-from object.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      file_(std::exchange(other.file_, -1)),
      guard_(std::exchange(other.guard_, -1)),
      permissions_(other.permissions_),
      path_(std::move(other.path_)),
      stamp_(other.stamp_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // What this object holds must go before its fields are overwritten, as nothing else would
        // remember the old view and handle. The self-check above keeps a self-move from closing
        // the very file it should keep.
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        file_ = std::exchange(other.file_, -1);
        guard_ = std::exchange(other.guard_, -1);
        permissions_ = other.permissions_;
        path_ = std::move(other.path_);
        stamp_ = other.stamp_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    Close();
}

Status CheckBackupSuffix(std::string_view suffix) {
#ifdef _WIN32
    constexpr std::string_view kSeparators = "/\\:";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    // The first separator found is the one reported: ".old/x" fails naming '/', while an empty
    // suffix finds none and passes.
    const std::size_t at = suffix.find_first_of(kSeparators);
    if (at == std::string_view::npos) return Status::Ok();
    return Status::BadSuffix(suffix[at]);
}

bool IsPipe(const std::string& path) {
    std::error_code error;
    // With the error_code overload, a missing or unreadable path gives a file type other than
    // fifo, hence false, instead of an exception.
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::fifo;
}

Status ReadWholePipe(const std::string& path, std::vector<std::uint8_t>& content) {
    content.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return detail::Fail("read", path, "it cannot be opened");
    char buffer[1 << 16];
    // A short last block makes read() fail yet leaves its bytes counted, so gcount() keeps them:
    // 70000 bytes arrive as 65536, then 4464, and the next read, counting 0, ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.insert(content.end(), buffer, buffer + in.gcount());
    // Reaching the end sets only the eof and fail bits, so the bad bit alone tells a broken read
    // from a finished one. The content then still holds what arrived before it.
    if (in.bad()) return detail::Fail("read", path, "the pipe broke");
    return Status::Ok();
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist, so an output not yet made can
    // be compared. Going through u8string has the bytes read as UTF-8 whatever the locale.
    const std::filesystem::path first = std::filesystem::weakly_canonical(
        std::filesystem::path(std::u8string(a.begin(), a.end())), error);
    if (error) return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(
        std::filesystem::path(std::u8string(b.begin(), b.end())), error);
    return !error && detail::SameName(first, second);
}

namespace {

// Both halves refuse the same edits, before anything is made.
Status CheckedCopy(std::string_view verb, const std::string& path, MappedFile& source,
                   std::span<const Edit> edits, bool must_exist, const ReplaceOptions& options) {
    const std::size_t size = source.bytes().size();
    for (const Edit& edit : edits) {
        // Testing the offset first keeps the subtraction from wrapping, and no sum can overflow.
        // With 100 source bytes, 4 bytes at offset 98 are refused (4 > 2), while an empty edit at
        // 100 passes.
        if (edit.offset > size || edit.bytes.size() > size - edit.offset) {
            source.Close();
            Status failed = detail::Fail(verb, path,
                                         "an edit at offset " + std::to_string(edit.offset) +
                                             " lies past the end of '" + source.path() + "'");
            std::error_code error;
            // The link itself is looked at, not its target, so a dangling link counts as something
            // standing at the name.
            const auto there = std::filesystem::symlink_status(
                std::filesystem::path(std::u8string(path.begin(), path.end())), error);
            if (!must_exist && there.type() == std::filesystem::file_type::not_found) {
                failed.MarkNotMade();
            }
            return failed;
        }
    }
    // The result is held so that the source is closed whether the copy succeeded or failed.
    Status done = detail::WriteCopy(verb, path, source, edits, must_exist, options);
    source.Close();
    return done;
}

}  // namespace

Status ReplaceFile(const std::string& path, MappedFile& source, std::span<const Edit> edits,
                   const ReplaceOptions& options) {
    return CheckedCopy("replace", path, source, edits, true, options);
}

Status WriteNewFile(const std::string& path, MappedFile& source, std::span<const Edit> edits) {
    // The default options carry an empty backup suffix, so this write asks for no backup.
    return CheckedCopy("write", path, source, edits, false, {});
}

std::string Status::message() const {
    switch (kind_) {
        case FileErrorKind::None:
            return {};
        case FileErrorKind::Cause:
            return cause_;
        case FileErrorKind::CannotDo:
            return "cannot " + verb_ + " '" + path_ + "': " + cause_;
        case FileErrorKind::Backup:
            return "cannot keep the backup of '" + path_ + "' (suffix \"" + suffix_ +
                   "\"): " + cause_;
        case FileErrorKind::BadSuffix:
            return "a backup suffix cannot hold \"" + suffix_ +
                   "\": the backup is always kept beside the file";
    }
    // Reached only if the kind holds a value outside the enumerators, as each case above returns.
    return cause_;
}

}  // namespace brantix::file_io

namespace brantix::file_io::detail {

std::string LowerFirst(std::string cause) {
    // A plain ASCII range test does not depend on the locale and leaves the bytes of a multi-byte
    // UTF-8 character alone.
    if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') {
        cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    }
    return cause;
}

Status Fail(std::string_view verb, const std::string& path, const std::string& cause) {
    return Status::CannotDo(verb, path, cause);
}

Status BackupFailure(const std::string& path, const std::string& suffix, const std::string& cause) {
    return Status::BackupFailed(path, suffix, cause);
}

}  // namespace brantix::file_io::detail
