// The only file I/O of the patch path: read or map an image, and write a
// file so that its name always holds either the old content or the whole
// new one. Paths are UTF-8. Every failure comes back as a message that
// names the path and the cause; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brantix::file_io {

class [[nodiscard]] Status {
   public:
    static Status Ok() { return Status(); }
    static Status Fail(std::string message) {
        Status status;
        status.message_ = std::move(message);
        return status;
    }
    bool ok() const { return message_.empty(); }
    // "cannot read 'rom.gba': no such file"
    const std::string& message() const { return message_; }

   private:
    std::string message_;
};

// The whole file into memory.
Status ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& content);

// A read-only view of a whole file, for one pass over a large image. An
// empty file maps to an empty view. The view is undefined if another
// program shortens the file while it is mapped.
class MappedFile {
   public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    static Status Open(const std::string& path, MappedFile& file);
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

   private:
    void Close();
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // Windows: the section handle
};

struct ReplaceOptions {
    // When not empty, the old file stays complete as TARGET + backup_suffix
    // (beside the file a symbolic link points to).
    std::string backup_suffix;
};

// Replaces an existing regular file: the content goes to a new file in the
// same folder, which is flushed and renamed over the target, and the folder
// flushed. A symbolic link is followed and kept; the file's mode is kept.
// After a failure the target is unchanged and no temporary file is left.
Status ReplaceFile(const std::string& path, std::span<const std::uint8_t> content,
                   const ReplaceOptions& options = {});

// The same for a file that may not exist yet (a new one gets the default
// mode); an existing one is replaced as ReplaceFile does.
Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> content);

// Whether the process's standard output is a terminal (a console), where
// binary bytes would only garble the screen.
bool StandardOutputIsTerminal();

}  // namespace brantix::file_io
