// The halves' common part: what a mapping owns moves with it.
#include "file_io.h"

#include <string>
#include <string_view>
#include <utility>

namespace brantix::file_io {

// The source ends up holding nothing, so its destructor cannot release what the new object now
// owns.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      file_(std::exchange(other.file_, -1)),
      path_(std::move(other.path_)),
      stamp_(other.stamp_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Releases the view held so far before its fields are overwritten. The self-check above
        // keeps a self-move from unmapping its own bytes here.
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        file_ = std::exchange(other.file_, -1);
        path_ = std::move(other.path_);
        stamp_ = other.stamp_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    Close();
}

// Refuses at the first separator found and quotes it: on POSIX ".old/x" fails because of "/",
// while ".bak" passes.
Status CheckBackupSuffix(std::string_view suffix) {
#ifdef _WIN32
    // A colon counts too, since Windows gives it meaning in drive and stream names.
    constexpr std::string_view kSeparators = "/\\:";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    const std::size_t at = suffix.find_first_of(kSeparators);
    if (at == std::string_view::npos) return Status::Ok();
    return Status::Fail("a backup suffix cannot hold \"" + std::string(1, suffix[at]) +
                        "\": the backup is always kept beside the file");
}

}  // namespace brantix::file_io
