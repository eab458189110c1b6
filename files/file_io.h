// The file room (files/): the file unit, a POSIX and a Windows half. It
// includes nothing of the engine: bytes and paths in, Status out.
//
// The only file I/O of the patch path: read or map an image, and write a
// file so that its name always holds either the old content or the whole
// new one. Paths are UTF-8. Every failure comes back as a Status naming
// its kind, the path and the cause; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brantix::file_io {

// What failed, as data: a front end words it its own way (the CLI quotes
// the path as it quotes every text), and tells one failure from another by
// its kind, never by its words.
enum class FileErrorKind : std::uint8_t {
    None,
    Cause,      // a cause alone, before a caller names the file: cause()
    CannotDo,   // verb(), path(), cause(): "cannot read 'rom.gba': no such file"
    Backup,     // path(), suffix(), cause(): the backup of the file was not kept
    BadSuffix,  // suffix(): the path separator a backup suffix holds
};

class [[nodiscard]] Status {
   public:
    static Status Ok() { return Status(); }
    static Status Fail(std::string cause) {
        Status status;
        status.kind_ = FileErrorKind::Cause;
        status.cause_ = std::move(cause);
        return status;
    }
    static Status CannotDo(std::string_view verb, std::string path, std::string cause) {
        Status status = Fail(std::move(cause));
        status.kind_ = FileErrorKind::CannotDo;
        status.verb_ = std::string(verb);
        status.path_ = std::move(path);
        return status;
    }
    static Status BackupFailed(std::string path, std::string suffix, std::string cause) {
        Status status = Fail(std::move(cause));
        status.kind_ = FileErrorKind::Backup;
        status.path_ = std::move(path);
        status.suffix_ = std::move(suffix);
        return status;
    }
    static Status BadSuffix(char separator) {
        Status status;
        status.kind_ = FileErrorKind::BadSuffix;
        status.suffix_ = std::string(1, separator);
        return status;
    }
    bool ok() const { return kind_ == FileErrorKind::None; }
    FileErrorKind kind() const { return kind_; }
    const std::string& verb() const { return verb_; }
    const std::string& path() const { return path_; }
    const std::string& suffix() const { return suffix_; }
    const std::string& cause() const { return cause_; }
    // The unit's own words, the path raw between single quotes: "cannot
    // read 'rom.gba': no such file"; empty when ok.
    std::string message() const;
    // A failure after the target was already replaced (its backup or the
    // folder's flush failed): the new content stands.
    bool replaced() const { return replaced_; }
    Status& MarkReplaced() {
        replaced_ = true;
        return *this;
    }
    // A failed write of a file that did not exist: nothing is left at the
    // name, rather than an old file standing as it was.
    bool not_made() const { return not_made_; }
    Status& MarkNotMade() {
        not_made_ = true;
        return *this;
    }

   private:
    FileErrorKind kind_ = FileErrorKind::None;
    std::string verb_;
    std::string path_;
    std::string suffix_;
    std::string cause_;
    bool replaced_ = false;
    bool not_made_ = false;
};

// The whole file into memory.
Status ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& content);

// Whether the path names a pipe (a FIFO, or /dev/stdin on one): what
// cannot be mapped, yet a reader that writes nothing may read whole.
bool IsPipe(const std::string& path);
// A pipe read to its end, into memory.
Status ReadWholePipe(const std::string& path, std::vector<std::uint8_t>& content);

// What identifies a file's content without reading it: which file, its
// size and when it was last written. Two equal stamps mean no program wrote
// to it in between (as far as the file system's clock can tell).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t written = 0;  // in the platform's own units
    std::int64_t changed = 0;  // POSIX: the inode's change time (a truncate and restore moves it)
    bool operator==(const FileStamp&) const = default;
};

// What a mapped file is opened for. Replace takes the file's advisory lock
// (flock, LockFileEx) for as long as it is open, so a second writer fails
// at once instead of losing this one's patch; a name that was replaced
// while the lock was awaited is opened again.
enum class Access { Read, Replace };

// A read-only view of a whole file, for one pass over a large image, and
// the source a patched copy is made from. An empty file maps to an empty
// view. Where another program shortens the file while it is mapped, the
// pages it no longer has read as zeros (POSIX: the SIGBUS is caught for the
// view) and Unchanged() says so.
class MappedFile {
   public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    static Status Open(const std::string& path, MappedFile& file, Access access = Access::Read);
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::string& path() const { return path_; }
    const FileStamp& stamp() const { return stamp_; }
    // The file's permission bits (rwx for owner, group, others); Windows:
    // 0444 for a read-only file, else 0666, as its C runtime's stat says.
    std::uint32_t permissions() const { return permissions_; }
    // The open file: a descriptor (POSIX) or a HANDLE (Windows).
    std::intptr_t native_handle() const { return file_; }
    // The file's stamp now, through the open file (not its name).
    Status StampNow(FileStamp& stamp) const;
    // Whether what was read through the view is still the file's content:
    // no page went missing and the stamp is the one it was mapped with.
    // "cannot read 'PATH': it changed while it was being read".
    Status Unchanged() const;
    // Unmaps the view and keeps the file open, and so its lock: Windows
    // cannot replace a mapped file, but may replace an open one. bytes() is
    // empty after.
    void CloseView();
    // Unmaps and closes the file; bytes() is empty after.
    void Close();

   private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // Windows: the section handle
    std::intptr_t file_ = -1;  // the descriptor or handle, open while mapped
    int guard_ = -1;           // POSIX: the slot that catches the view's SIGBUS
    std::uint32_t permissions_ = 0;
    std::string path_;
    FileStamp stamp_;
};

// Bytes that replace the source's at a file offset, in the patched copy.
struct Edit {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

struct ReplaceOptions {
    // When not empty, the old file stays complete as TARGET + backup_suffix
    // (beside the file a symbolic link points to), made only where that
    // name is free: a backup already there (a regular file, or a link to
    // one) may be the one true original of a file patched in steps, and is
    // never replaced; a name held by anything else is refused before
    // anything is written. A new backup is made under a temporary name and
    // moved into place only after the target was replaced.
    std::string backup_suffix;
    // Where the backup is (the path beside the file a link leads to), set
    // when the target was replaced; may be null.
    std::string* backup_path = nullptr;
    // Set to whether that backup was there before and kept as it was; may
    // be null.
    bool* older_backup = nullptr;
};

// Whether a backup suffix names a file beside the target: one holding a
// path separator ('/'; on Windows also '\' and ':') is refused, so the
// backup can never land in another folder or on a stream. An empty suffix
// (no backup) is fine.
Status CheckBackupSuffix(std::string_view suffix);

// Replaces an existing regular file: the content goes to a new file in the
// same folder, which is flushed and renamed over the target, and the folder
// flushed. A symbolic link is followed and kept; the file's mode is kept.
// After a failure the target is unchanged and no temporary file is left.
Status ReplaceFile(const std::string& path, std::span<const std::uint8_t> content,
                   const ReplaceOptions& options = {});

// The same for a file that may not exist yet (a new one gets the default
// mode; made from a source, the source's permission bits less the umask,
// as cp gives them); an existing one is replaced as ReplaceFile does.
Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> content);

// The same two writes for a copy of `source` with `edits` written over it,
// made without reading the copy through this process where the system can
// copy inside the file system. Nothing is written if an edit lies past the
// source's end, if the source's stamp is not the one it was mapped with
// (checked before the copy and again before the rename), or, for
// ReplaceFile, if `path` no longer names the source's file. `source` is
// closed when these return (Windows cannot rename over a mapped file).
// In place, `path` is checked to name the source's file (device and inode)
// once more immediately before the rename.
Status ReplaceFile(const std::string& path, MappedFile& source, std::span<const Edit> edits,
                   const ReplaceOptions& options = {});
Status WriteNewFile(const std::string& path, MappedFile& source, std::span<const Edit> edits);

// Whether two paths name one file: the same path after symbolic links are
// followed, not the same inode, so a hard link is a name of its own (-o
// to one replaces it and leaves the other as it was). Windows names match
// in any case.
bool SamePath(const std::string& a, const std::string& b);

// Whether two existing paths are one file (device and inode; Windows:
// volume serial and file index): a hard link of a file is the same file.
bool SameFile(const std::string& a, const std::string& b);

// Whether `path` may be written as a new or replaced file before anything
// is read: it must be a new name or a regular file (links followed), and
// not the file open on standard input, output or error (/dev/stdout
// within `>> log`, which a rename would replace).
Status CheckOutputPath(const std::string& path);

// Whether the process's standard output is a terminal (a console), where
// binary bytes would only garble the screen.
bool StandardOutputIsTerminal();
// The same for standard input, where a program reading it waits for typing.
bool StandardInputIsTerminal();

}  // namespace brantix::file_io
