// The POSIX half of the file unit.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "file_io.h"

namespace brantix::file_io {

namespace {

// Takes the error number as an argument rather than reading errno, so a caller that must clean up
// first can save the value and pass it on, as KeepBackup does.
std::string Cause(int error) {
    switch (error) {
        case ENOENT:
            return "no such file or directory";
        case EISDIR:
            return "it is a directory";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOSPC:
            return "no space left on the device (the disk is full)";
        case EDQUOT:
            return "disk quota exceeded";
        case EROFS:
            return "the file system is read-only";
        case EIO:
            return "input/output error";
        default:
            return std::strerror(error);
    }
}

Status Fail(std::string_view verb, const std::string& path, const std::string& cause) {
    return Status::Fail("cannot " + std::string(verb) + " '" + path + "': " + cause);
}

Status Fail(std::string_view verb, const std::string& path, int error) {
    return Fail(verb, path, Cause(error));
}

// Owns one descriptor and closes it when the scope ends, so early returns need no cleanup. Copying
// is deleted because two owners would close the same number twice; a negative value means nothing
// is held.
class Descriptor {
   public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close() reports what a lazily writing file system could not store.
    int Close() {
        const int result = ::close(fd_);
        // Cleared even when close() failed: the number may soon belong to another file, which the
        // destructor must not close.
        fd_ = -1;
        return result;
    }

   private:
    int fd_;
};

// Retries when a signal interrupts the open. On failure the result is negative and errno is still
// set for the caller. The mode matters only with O_CREAT.
int OpenPath(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// write() may store less than it was asked to, so each round goes on from what is done. On false,
// errno holds the cause; empty content succeeds without a write.
bool WriteAll(int fd, std::span<const std::uint8_t> content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // Caps one call at 1 GiB, because systems limit how much a single write() takes. 2.5 GiB
        // therefore needs at least three rounds.
        const std::size_t chunk = std::min<std::size_t>(content.size() - done, 1u << 30);
        const ssize_t written = ::write(fd, content.data() + done, chunk);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// "rom.gba" gives ".", "/rom.gba" gives "/" and "a/b/rom.gba" gives "a/b".
std::string DirName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the content really goes: a symbolic link's target, so that the
// link stays a link. `exists` is false only when allowed and nothing is
// there.
Status Resolve(std::string_view verb, const std::string& path, bool must_exist, std::string& real,
               struct stat& info, bool& exists) {
    exists = true;
    real = path;
    // lstat sees the link itself, so a dangling link counts as present and is refused at realpath
    // below, instead of passing for a missing file that may be created.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT && !must_exist) {
            exists = false;
            return Status::Ok();
        }
        return Fail(verb, path, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        // Follows the whole chain of links. With a null buffer realpath allocates the result,
        // hence the free() below.
        char* target = ::realpath(path.c_str(), nullptr);
        if (target == nullptr) {
            if (errno == ENOENT) return Fail(verb, path, "it is a symbolic link to a missing file");
            return Fail(verb, path, errno);
        }
        real = target;
        std::free(target);
        // Until here info described the link; the caller needs the mode and owner of the file
        // behind it.
        if (::stat(real.c_str(), &info) != 0) return Fail(verb, path, errno);
    }
    if (S_ISDIR(info.st_mode)) return Fail(verb, path, EISDIR);
    if (!S_ISREG(info.st_mode)) return Fail(verb, path, "it is not a regular file");
    return Status::Ok();
}

// A new, unique file beside `real`; dot-named so it stays out of listings.
Status CreateTemporary(std::string_view verb, const std::string& path, const std::string& real,
                       mode_t mode, std::string& temporary, int& fd) {
    // Counts across calls, so one process does not retry its own earlier names, while the process
    // id keeps processes apart. For /roms/a.gba in process 42 the first name is
    // /roms/.a.gba.brantix-42-0. It shares the target's folder because rename() cannot cross file
    // systems.
    static unsigned counter = 0;
    const std::string stem =
        DirName(real) + "/." + BaseName(real) + ".brantix-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = stem + std::to_string(counter++);
        // O_EXCL refuses a name that is already taken, so an existing file is not opened or
        // overwritten; only that refusal leads to the next number.
        fd = OpenPath(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return Status::Ok();
        if (errno != EEXIST) return Fail(verb, path, errno);
    }
    return Fail(verb, path, "no unused name for a temporary file beside it");
}

// Written, flushed and closed; the caller removes it on failure.
Status FillTemporary(std::string_view verb, const std::string& path, int raw_fd,
                     std::span<const std::uint8_t> content, const struct stat* old) {
    // Takes over raw_fd, so each return below closes it.
    Descriptor fd(raw_fd);
    if (old != nullptr) {
        // open() applies the umask; the old file's mode is what was asked.
        if (::fchmod(fd.get(), old->st_mode & 07777) != 0) return Fail(verb, path, errno);
        // Only root may give a file away: for anyone else the file simply
        // stays theirs, as an editor's save would leave it.
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
            if (::fchown(fd.get(), old->st_uid, old->st_gid) == 0) {
                (void)::fchmod(fd.get(), old->st_mode & 07777);  // chown clears set-id bits
            }
        }
    }
    if (!WriteAll(fd.get(), content)) return Fail(verb, path, errno);
    // The bytes must be on disk before the caller renames the file; otherwise a crash could leave
    // the target's name on incomplete content.
    if (::fsync(fd.get()) != 0) return Fail(verb, path, errno);
    // Closed by hand because the destructor would drop the error.
    if (fd.Close() != 0) return Fail(verb, path, errno);
    return Status::Ok();
}

// A rename changes the folder's entries, not the file, so flushing the file alone does not make
// the new name durable.
Status SyncFolder(std::string_view verb, const std::string& path, const std::string& folder) {
    Descriptor fd(OpenPath(folder, O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) return Fail(verb, path, "its folder cannot be flushed: " + Cause(errno));
    // Some file systems cannot flush a folder and say so with EINVAL.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return Fail(verb, path, "its folder cannot be flushed: " + Cause(errno));
    }
    return Status::Ok();
}

// Copies from the current offsets until read() returns 0. Errors carry the bare cause, since
// KeepBackup adds the backup's name.
Status CopyInto(int from, int to) {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::Fail(Cause(errno));
        if (got == 0) return Status::Ok();
        if (!WriteAll(to, {buffer.data(), static_cast<std::size_t>(got)})) {
            return Status::Fail(Cause(errno));
        }
    }
}

// The backup appears whole or not at all: a hard link (or, where links
// fail, a flushed copy) under a temporary name, renamed over any older one.
Status KeepBackup(const std::string& real, const struct stat& old, const std::string& suffix) {
    // Built on the resolved path: /roms/a.gba with ".bak" gives /roms/a.gba.bak, even when the
    // user named a link elsewhere.
    const std::string backup = real + suffix;
    auto fail = [&](const std::string& cause) {
        return Status::Fail("cannot keep the backup '" + backup + "': " + cause);
    };
    std::string temporary;
    int fd = -1;
    if (Status made = CreateTemporary("keep the backup", backup, backup, 0600, temporary, fd);
        !made.ok()) {
        return made;
    }
    ::close(fd);
    ::unlink(temporary.c_str());  // only the name was wanted; link() makes it
    // A link copies no bytes: both names share the old file until Write renames the new one over
    // the target, which leaves the old content under the backup's name.
    bool linked = ::link(real.c_str(), temporary.c_str()) == 0;
    if (!linked) {
        const int error = errno;
        // Only these four errors, which say that a link cannot be made here, lead to the copy;
        // others end the backup at once.
        if (error != EPERM && error != EMLINK && error != EXDEV && error != ENOTSUP) {
            return fail(Cause(error));
        }
        Descriptor from(OpenPath(real, O_RDONLY));
        if (from.get() < 0) return fail(Cause(errno));
        Descriptor to(OpenPath(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (to.get() < 0) return fail(Cause(errno));
        // Each later step runs only while the earlier ones succeeded, so the first failure is the
        // one reported.
        Status copied = CopyInto(from.get(), to.get());
        if (copied.ok() && ::fchmod(to.get(), old.st_mode & 07777) != 0) {
            copied = Status::Fail(Cause(errno));
        }
        if (copied.ok() && ::fsync(to.get()) != 0) copied = Status::Fail(Cause(errno));
        if (copied.ok() && to.Close() != 0) copied = Status::Fail(Cause(errno));
        if (!copied.ok()) {
            ::unlink(temporary.c_str());
            return fail(copied.message());
        }
    }
    if (::rename(temporary.c_str(), backup.c_str()) != 0) {
        // Saved first, as unlink() may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(Cause(error));
    }
    return Status::Ok();
}

// Messages use the path as given, while the work is done on the resolved one. The order matters:
// the new content is complete and flushed before the backup is made, and the backup is made before
// the rename, while the real name still leads to the old file.
Status Write(std::string_view verb, const std::string& path, std::span<const std::uint8_t> content,
             bool must_exist, const std::string& backup_suffix) {
    std::string real;
    struct stat old {};
    bool exists = false;
    if (Status resolved = Resolve(verb, path, must_exist, real, old, exists); !resolved.ok()) {
        return resolved;
    }
    std::string temporary;
    int fd = -1;
    // A new file takes the usual mode (0666 less the umask); a replaced one
    // starts private and gets the old mode before any byte is in it.
    if (Status made = CreateTemporary(verb, path, real, exists ? 0600 : 0666, temporary, fd);
        !made.ok()) {
        return made;
    }
    Status done = FillTemporary(verb, path, fd, content, exists ? &old : nullptr);
    if (done.ok() && exists && !backup_suffix.empty()) done = KeepBackup(real, old, backup_suffix);
    if (done.ok() && ::rename(temporary.c_str(), real.c_str()) != 0) done = Fail(verb, path, errno);
    // Reached with a failure from filling, backup or rename; in each case the temporary still has
    // its own name and must go.
    if (!done.ok()) {
        ::unlink(temporary.c_str());
        return done;
    }
    return SyncFolder(verb, path, DirName(real));
}

}  // namespace

Status ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& content) {
    content.clear();
    Descriptor fd(OpenPath(path, O_RDONLY));
    if (fd.get() < 0) return Fail("read", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Fail("read", path, errno);
    if (S_ISDIR(info.st_mode)) return Fail("read", path, EISDIR);
    // One allocation of the size the file says it has, read into place...
    if (S_ISREG(info.st_mode)) content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t at = 0;
    while (at < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + at, content.size() - at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("read", path, errno);
        // The file got shorter after fstat; the resize below cuts the unread tail. Sized at 100
        // bytes with 60 read, the content becomes 60.
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
    }
    content.resize(at);
    // ...then whatever it grew by since, or all of what has no size.
    std::uint8_t buffer[1 << 16];
    // For a pipe the content is still empty here and this loop reads it all; for an unchanged
    // regular file the first read returns 0.
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("read", path, errno);
        if (got == 0) break;
        content.insert(content.end(), buffer, buffer + got);
    }
    return Status::Ok();
}

Status MappedFile::Open(const std::string& path, MappedFile& file) {
    // Drops any earlier view first, so the object is empty after a failure and for an empty file.
    file.Close();
    Descriptor fd(OpenPath(path, O_RDONLY));
    if (fd.get() < 0) return Fail("read", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Fail("read", path, errno);
    if (S_ISDIR(info.st_mode)) return Fail("read", path, EISDIR);
    if (!S_ISREG(info.st_mode)) return Fail("read", path, "it is not a regular file");
    if (info.st_size == 0) return Status::Ok();  // mmap refuses a length of 0
    // Matters where size_t is narrower than the file size type: with 32 bits, the cast below would
    // turn 5 GiB into 1 GiB.
    if (static_cast<std::uintmax_t>(info.st_size) > SIZE_MAX) {
        return Fail("read", path, "it is too large to map");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // The mapping stays valid after the descriptor closes on return.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return Fail("map", path, errno);
    file.data_ = static_cast<const std::uint8_t*>(data);
    file.size_ = size;
    return Status::Ok();
}

void MappedFile::Close() {
    // munmap needs the exact start and length, so both are reset only afterwards; the null check
    // lets Close() run repeatedly.
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

Status ReplaceFile(const std::string& path, std::span<const std::uint8_t> content,
                   const ReplaceOptions& options) {
    // True means the file must exist, so a missing path fails in Resolve before a temporary is
    // created.
    return Write("replace", path, content, true, options.backup_suffix);
}

Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> content) {
    return Write("write", path, content, false, {});
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace brantix::file_io
