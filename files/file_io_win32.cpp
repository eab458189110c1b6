// The Windows half of the file unit. Paths arrive as UTF-8 and go to the
// wide API; messages come back in UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// NB: <windows.h> maps ReplaceFile to ReplaceFileW; ours is a different one.
#undef ReplaceFile

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "file_io.h"
#include "file_io_messages.h"

namespace brantix::file_io {

namespace {

using detail::BackupFailure;
using detail::Fail;

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr,
                        nullptr);
    return narrow;
}

std::string Cause(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such file or directory";
        case ERROR_ACCESS_DENIED:
            return "permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "another program has it open";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "no space left on the device (the disk is full)";
        case ERROR_WRITE_PROTECT:
            return "the disk is write-protected";
        case ERROR_NO_UNICODE_TRANSLATION:
            return "the path is not valid UTF-8";
        case ERROR_DIRECTORY:
            return "a part of its path is not a directory";
        case ERROR_INVALID_NAME:
            return "the name is not valid";
        case ERROR_FILENAME_EXCED_RANGE:
            return "the name is too long";
        case ERROR_NOT_SAME_DEVICE:
            return "it is on another file system";
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string cause =
        length > 0 ? Narrow(text, length) : "Windows error " + std::to_string(error);
    LocalFree(text);
    while (!cause.empty() &&
           (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.')) {
        cause.pop_back();
    }
    // The same lower case as the causes above.
    return detail::LowerFirst(std::move(cause));
}

Status Fail(std::string_view verb, const std::string& path, DWORD error) {
    return Fail(verb, path, Cause(error));
}

// An empty wide path stands for a name that is not UTF-8.
Status WidePath(std::string_view verb, const std::string& path, std::wstring& wide) {
    wide = Widen(path);
    if (wide.empty()) return Fail(verb, path, ERROR_NO_UNICODE_TRANSLATION);
    return Status::Ok();
}

class Handle {
   public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    bool Close() {
        const bool ok = !valid() || CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

   private:
    HANDLE handle_;
};

// Shared for deleting too: a writer that holds its image open can then
// still rename a new file over it where Windows allows that.
HANDLE OpenForReading(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// A directory opens as "access denied"; say what it is instead.
Status OpenFailure(std::string_view verb, const std::string& path, const std::wstring& wide) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Fail(verb, path, "it is a directory");
    }
    return Fail(verb, path, error);
}

bool WriteAll(HANDLE file, std::span<const std::uint8_t> content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr)) return false;
        done += written;
    }
    return true;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A symbolic link's target, so that the link stays a link.
std::wstring FinalPath(const std::wstring& path) {
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return {};
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer, MAX_PATH * 4, 0);
    if (length == 0 || length >= MAX_PATH * 4) return {};
    return std::wstring(buffer, length);
}

Status CreateTemporary(std::string_view verb, const std::string& path, const std::wstring& real,
                       std::wstring& temporary, HANDLE& file) {
    static unsigned counter = 0;
    const std::wstring stem = FolderOf(real) + NameOf(real) + L".brantix-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = stem + std::to_wstring(counter++) + L".tmp";
        // DELETE, and others may delete: it is renamed through this handle.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return Status::Ok();
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            // The folder refuses a new name, not the file.
            std::wstring folder = FolderOf(real);
            if (folder.empty())
                folder = L".";
            else if (folder.size() > 1)
                folder.pop_back();
            return Fail(verb, path,
                        "its folder \"" + Narrow(folder.data(), folder.size()) +
                            "\" does not let a new file be made in it (permission denied)");
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return Fail(verb, path, error);
        }
    }
    return Fail(verb, path, "no unused name for a temporary file beside it");
}

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// A temporary file made read-only must lose the attribute to be removed.
void RemoveTemporary(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

// Renames the open file `file` over `target` while the target is still open
// (this process holds its lock through the rename): Windows 10's POSIX
// rename replaces a name whose file is open for sharing deletes. False
// where the system cannot (older Windows, FAT, Wine 8), with nothing
// renamed.
bool RenameOverOpenFile(HANDLE file, const std::wstring& target) {
    constexpr DWORD kReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
    constexpr DWORD kPosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The Ex form reads the first member as flags (a union with the BOOLEAN).
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(file, kRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// The new file made read-only, as copy keeps the attribute of the file
// it copies.
bool MakeReadOnly(HANDLE file) {
    FILE_BASIC_INFO info{};  // zero times: left as they are
    info.FileAttributes = FILE_ATTRIBUTE_READONLY;
    return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

// The rename's cause: over a file another program has open, Windows says
// "access denied".
Status RenameFailure(std::string_view verb, const std::string& path, DWORD error) {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        return Fail(verb, path, "another program has it open, and Windows cannot replace it then");
    }
    return Fail(verb, path, error);
}

// Whether the backup's name already holds a backup (`older`): a file on a
// disk, or a link to one. Anything else there is refused.
Status OlderBackup(const std::string& path, const std::wstring& backup, const std::string& suffix,
                   bool& older) {
    older = false;
    const DWORD there = GetFileAttributesW(backup.c_str());
    if (there == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Status::Ok();
        return BackupFailure(path, suffix, Cause(error));
    }
    if (there & FILE_ATTRIBUTE_DIRECTORY) {
        return BackupFailure(path, suffix, "a directory has the backup's name");
    }
    Handle file(CreateFileW(backup.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
        return BackupFailure(path, suffix, "a link to a missing file has the backup's name");
    }
    if (file.valid() && GetFileType(file.get()) != FILE_TYPE_DISK) {
        return BackupFailure(path, suffix,
                             "something that is not a regular file has the backup's name");
    }
    older = true;
    return Status::Ok();
}

// The backup is made whole under a temporary name: a hard link (or a
// flushed copy where links fail). It gets its name only once the file
// itself is replaced, so a failed replace leaves nothing.
Status PrepareBackup(const std::string& path, const std::wstring& real, const std::string& suffix,
                     std::wstring& temporary) {
    auto fail = [&](DWORD error) { return BackupFailure(path, suffix, Cause(error)); };
    const std::wstring backup = real + Widen(suffix);
    HANDLE probe = INVALID_HANDLE_VALUE;
    if (Status made = CreateTemporary("keep the backup of", path, backup, temporary, probe);
        !made.ok()) {
        temporary.clear();
        return made;
    }
    CloseHandle(probe);
    DeleteFileW(temporary.c_str());  // only the name was wanted
    if (CreateHardLinkW(temporary.c_str(), real.c_str(), nullptr)) return Status::Ok();
    if (!CopyFileW(real.c_str(), temporary.c_str(), TRUE)) {
        const DWORD error = GetLastError();
        temporary.clear();
        return fail(error);
    }
    Handle copy(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy.valid() || !FlushFileBuffers(copy.get())) {
        const DWORD error = GetLastError();
        copy.Close();
        DeleteFileW(temporary.c_str());
        temporary.clear();
        return fail(error);
    }
    return Status::Ok();
}

// After the file was replaced: the original is only in the temporary
// backup now, so a failure leaves it there and says where. A backup that
// appeared meanwhile is the older one, kept: the move never replaces.
Status CommitBackup(const std::string& path, const std::wstring& real, const std::string& suffix,
                    const std::wstring& temporary, bool& older) {
    const std::wstring backup = real + Widen(suffix);
    if (MoveFileExW(temporary.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) return Status::Ok();
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        RemoveTemporary(temporary);
        older = true;
        return Status::Ok();
    }
    const std::wstring kept = NameOf(temporary);
    return BackupFailure(path, suffix,
                         Cause(error) + "; the file was replaced, and its original is kept as " +
                             Narrow(kept.data(), kept.size()) + " beside it");
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                info.ftLastWriteTime.dwLowDateTime)};
}

constexpr const char* kChanged = "it changed while it was being patched";
constexpr const char* kNotAFile = "it is not a regular file";

// What the new file holds: written into the open temporary file.
struct Fill {
    std::span<const std::uint8_t> content;  // all of it, or the source's copy
    std::span<const Edit> edits;            // then written over it
};

bool FillFile(HANDLE file, const Fill& fill) {
    if (!WriteAll(file, fill.content)) return false;
    for (const Edit& edit : fill.edits) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(edit.offset);
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !WriteAll(file, edit.bytes)) {
            return false;
        }
    }
    return true;
}

// A source, when there is one, must still be what was checked.
Status SourceUnchanged(std::string_view verb, const std::string& path, const MappedFile* source) {
    if (source == nullptr) return Status::Ok();
    FileStamp now;
    if (Status read = source->StampNow(now); !read.ok()) return read;
    if (!(now == source->stamp())) return Fail(verb, path, kChanged);
    return Status::Ok();
}

// Whether `path` (links followed) names the file `stamp` was taken of.
bool NameLeadsTo(const std::wstring& path, const FileStamp& stamp) {
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return false;
    const FileStamp named = StampOf(info);
    return named.device == stamp.device && named.file == stamp.file;
}

// In place, the name must still hold the file that was read.
Status SameFile(std::string_view verb, const std::string& path, const std::wstring& real,
                const MappedFile& source) {
    Handle file(CreateFileW(real.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) {
        return Fail(verb, path, GetLastError());
    }
    const FileStamp named = StampOf(info);
    if (named.device != source.stamp().device || named.file != source.stamp().file) {
        return Fail(verb, path, kChanged);
    }
    return Status::Ok();
}

Status Write(std::string_view verb, const std::string& path, const Fill& fill, bool must_exist,
             const ReplaceOptions& options, MappedFile* source = nullptr) {
    const std::string& backup_suffix = options.backup_suffix;
    std::wstring real;
    if (Status wide = WidePath(verb, path, real); !wide.ok()) return wide;
    if (!backup_suffix.empty()) {
        if (Status usable = CheckBackupSuffix(backup_suffix); !usable.ok()) {
            return BackupFailure(path, backup_suffix, usable.message());
        }
    }
    const DWORD attributes = GetFileAttributesW(real.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A name that held nothing still holds nothing after a failure.
    const auto unmade = [exists](Status failed) {
        if (!exists) failed.MarkNotMade();
        return failed;
    };
    if (!exists) {
        const DWORD error = GetLastError();
        if (must_exist) return Fail(verb, path, error);
        if (error == ERROR_PATH_NOT_FOUND) return unmade(Fail(verb, path, error));
        if (error != ERROR_FILE_NOT_FOUND) return Fail(verb, path, error);
    } else {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(verb, path, "it is a directory");
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            real = FinalPath(real);
            if (real.empty()) return Fail(verb, path, "it is a link to a missing file");
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(verb, path, "it is read-only");
    }
    bool older = false;
    if (exists && !backup_suffix.empty()) {
        if (Status there = OlderBackup(path, real + Widen(backup_suffix), backup_suffix, older);
            !there.ok()) {
            return there;
        }
    }
    if (source != nullptr && must_exist) {
        if (Status same = SameFile(verb, path, real, *source); !same.ok()) return same;
    }
    if (Status same = SourceUnchanged(verb, path, source); !same.ok()) return unmade(same);
    std::wstring temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    if (Status made = CreateTemporary(verb, path, real, temporary, raw); !made.ok()) {
        return unmade(made);
    }
    Handle file(raw);
    Status done = Status::Ok();
    if (!FillFile(file.get(), fill) || !FlushFileBuffers(file.get())) {
        done = Fail(verb, path, GetLastError());
    }
    const bool read_only = !exists && source != nullptr && (source->permissions() & 0222) == 0;
    if (done.ok() && read_only && !MakeReadOnly(file.get())) {
        done = Fail(verb, path, GetLastError());
    }
    if (done.ok()) done = SourceUnchanged(verb, path, source);
    // A mapped file cannot be renamed over: the view goes, the open file
    // (and its lock) stays. A hard-linked backup of it is fine.
    if (source != nullptr) source->CloseView();
    std::wstring backup;
    if (done.ok() && exists && !backup_suffix.empty() && !older) {
        done = PrepareBackup(path, real, backup_suffix, backup);
    }
    // The name may have been given to another file while the copy was made.
    const bool in_place = source != nullptr && must_exist;
    if (done.ok() && in_place) done = SameFile(verb, path, real, *source);
    // In place, the image stays open and locked through the rename where
    // Windows can replace an open file; elsewhere it is closed first, and a
    // second writer that opens it in that moment makes the rename fail.
    const bool renamed = done.ok() && in_place && RenameOverOpenFile(file.get(), real);
    file.Close();
    if (source != nullptr) source->Close();
    if (done.ok() && !renamed) {
        if (in_place) done = SameFile(verb, path, real, *source);
        if (done.ok() && !MoveFileExW(temporary.c_str(), real.c_str(), kMoveFlags)) {
            done = RenameFailure(verb, path, GetLastError());
        }
    }
    if (!done.ok()) {
        RemoveTemporary(temporary);
        if (!backup.empty()) DeleteFileW(backup.c_str());
        return unmade(done);
    }
    if (!backup.empty()) {
        Status kept = CommitBackup(path, real, backup_suffix, backup, older);
        if (!kept.ok()) return kept.MarkReplaced();
    }
    if (exists && !backup_suffix.empty()) {
        if (options.backup_path != nullptr) {
            const std::wstring named = real + Widen(backup_suffix);
            *options.backup_path = Narrow(named.data(), named.size());
        }
        if (options.older_backup != nullptr) *options.older_backup = older;
    }
    return done;
}

}  // namespace

Status detail::WriteCopy(std::string_view verb, const std::string& path, MappedFile& source,
                         std::span<const Edit> edits, bool must_exist,
                         const ReplaceOptions& options) {
    // Written from the mapping: the pages come from the cache, not a copy.
    return Write(verb, path, {source.bytes(), edits}, must_exist, options, &source);
}

Status ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& content) {
    content.clear();
    std::wstring wide;
    if (Status ok = WidePath("read", path, wide); !ok.ok()) return ok;
    Handle file(OpenForReading(wide));
    if (!file.valid()) return OpenFailure("read", path, wide);
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return Fail("read", path, kNotAFile);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return Fail("read", path, GetLastError());
    if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX / 2) {
        return Fail("read", path, "it is too large to read into memory");
    }
    content.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t at = 0;
    for (;;) {
        if (at == content.size()) {
            // Past the size it had: read on in case it grew.
            std::uint8_t probe[1 << 16];
            DWORD got = 0;
            if (!ReadFile(file.get(), probe, sizeof probe, &got, nullptr)) {
                return Fail("read", path, GetLastError());
            }
            if (got == 0) break;
            content.insert(content.end(), probe, probe + got);
            at += got;
            continue;
        }
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - at, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(file.get(), content.data() + at, chunk, &got, nullptr)) {
            return Fail("read", path, GetLastError());
        }
        if (got == 0) {
            content.resize(at);
            break;
        }
        at += got;
    }
    return Status::Ok();
}

Status MappedFile::Open(const std::string& path, MappedFile& file, Access access) {
    file.Close();
    std::wstring wide;
    if (Status ok = WidePath("read", path, wide); !ok.ok()) return ok;
    Handle handle;
    BY_HANDLE_FILE_INFORMATION info{};
    for (int attempt = 0;; ++attempt) {
        handle.Reset(OpenForReading(wide));
        if (!handle.valid()) return OpenFailure("read", path, wide);
        if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Fail("read", path, kNotAFile);
        if (access == Access::Replace) {
            // One byte far past any content: Windows locks are mandatory, and
            // a lock on the content would stop every reader, not only writers.
            OVERLAPPED at{};
            at.OffsetHigh = 0x80000000u;
            if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                            0, &at)) {
                const DWORD error = GetLastError();
                if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
                    return Fail("lock", path,
                                "another program is writing it (it holds the file's lock); try "
                                "again when that is done");
                }
                return Fail("lock", path, error);
            }
        }
        if (!GetFileInformationByHandle(handle.get(), &info)) {
            return Fail("read", path, GetLastError());
        }
        if (access == Access::Read) break;
        // The lock is the open file's: a writer that replaced the name
        // before it was taken left the old file behind.
        if (NameLeadsTo(wide, StampOf(info))) break;
        if (attempt == 3) return Fail("read", path, "it changed while it was being read");
    }
    const FileStamp stamp = StampOf(info);
    if (stamp.size > SIZE_MAX / 2) return Fail("map", path, "it is too large to map");
    // A mapping of an empty file is refused; an empty view needs none.
    if (stamp.size > 0) {
        HANDLE section = CreateFileMappingW(handle.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (section == nullptr) return Fail("map", path, GetLastError());
        void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            const DWORD error = GetLastError();
            CloseHandle(section);
            return Fail("map", path, error);
        }
        file.data_ = static_cast<const std::uint8_t*>(view);
        file.size_ = static_cast<std::size_t>(stamp.size);
        file.mapping_ = section;
    }
    file.path_ = path;
    file.stamp_ = stamp;
    file.permissions_ = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    file.file_ = reinterpret_cast<std::intptr_t>(handle.Release());
    return Status::Ok();
}

Status MappedFile::StampNow(FileStamp& stamp) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (file_ == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(file_), &info)) {
        return Fail("read", path_, file_ == -1 ? ERROR_INVALID_HANDLE : GetLastError());
    }
    stamp = StampOf(info);
    return Status::Ok();
}

// A mapped file cannot be shortened on Windows: the stamp says the rest.
Status MappedFile::Unchanged() const {
    FileStamp now;
    if (Status read = StampNow(now); !read.ok()) return read;
    if (!(now == stamp_)) return Fail("read", path_, "it changed while it was being read");
    return Status::Ok();
}

void MappedFile::CloseView() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (mapping_ != nullptr) CloseHandle(static_cast<HANDLE>(mapping_));
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
}

void MappedFile::Close() {
    CloseView();
    if (file_ != -1) CloseHandle(reinterpret_cast<HANDLE>(file_));
    file_ = -1;
}

Status ReplaceFile(const std::string& path, std::span<const std::uint8_t> content,
                   const ReplaceOptions& options) {
    return Write("replace", path, {content, {}}, true, options);
}

Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> content) {
    return Write("write", path, {content, {}}, false, {});
}

// Which file a handle is, read through queries that need no access right:
// a stream redirected to a file may be open for writing only, which
// GetFileInformationByHandle cannot read. The volume is 0 where it is not
// known (Wine's handles made from a descriptor).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint8_t file[16] = {};
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
    struct {
        ULONGLONG VolumeSerialNumber;
        BYTE FileId[16];
    } id{};
    constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);  // Windows 8
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(identity.file, id.FileId, sizeof identity.file);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    const FileStamp stamp = StampOf(info);
    identity.volume = stamp.device;
    std::memcpy(identity.file, &stamp.file, sizeof stamp.file);
    return true;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return std::memcmp(a.file, b.file, sizeof a.file) == 0 &&
           (a.volume == b.volume || a.volume == 0 || b.volume == 0);
}

Status CheckOutputPath(const std::string& path) {
    std::wstring wide;
    if (Status ok = WidePath("write", path, wide); !ok.ok()) return ok;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Status::Ok();  // a new name
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail("write", path, "it is a directory");
    Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return Status::Ok();  // the write says why
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return Fail("write", path, kNotAFile);
    FileIdentity named;
    if (!IdentityOf(file.get(), named)) return Status::Ok();
    constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
    for (int i = 0; i < 3; ++i) {
        const HANDLE stream = GetStdHandle(kStreams[i]);
        FileIdentity open;
        if (stream == nullptr || stream == INVALID_HANDLE_VALUE ||
            GetFileType(stream) != FILE_TYPE_DISK || !IdentityOf(stream, open))
            continue;
        if (SameIdentity(open, named)) {
            return Fail("write", path,
                        std::string("it is the file open on ") + kNames[i] +
                            ", which the new file would replace");
        }
    }
    return Status::Ok();
}

bool SameFile(const std::string& a, const std::string& b) {
    std::wstring first;
    std::wstring second;
    if (!WidePath("compare", a, first).ok() || !WidePath("compare", b, second).ok()) return false;
    const auto identity = [](const std::wstring& path, FileIdentity& id) {
        Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
        return file.valid() && GetFileType(file.get()) == FILE_TYPE_DISK &&
               IdentityOf(file.get(), id);
    };
    FileIdentity one;
    FileIdentity other;
    return identity(first, one) && identity(second, other) && SameIdentity(one, other);
}

bool detail::SameName(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring& first = a.native();
    const std::wstring& second = b.native();
    if (first.size() > INT_MAX || second.size() > INT_MAX) return false;
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool StandardOutputIsTerminal() {
    // A console answers GetConsoleMode; a pipe or a file does not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace brantix::file_io
