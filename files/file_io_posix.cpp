// The POSIX half of the file unit.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "file_io.h"
#include "file_io_messages.h"

namespace brantix::file_io {

namespace {

using detail::BackupFailure;
using detail::Fail;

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
        case ENOTDIR:
            return "a part of its path is not a directory";
        case ENAMETOOLONG:
            return "the name is too long";
        case ELOOP:
            return "too many levels of symbolic links";
        case EBUSY:
            return "it is in use (a mount point, or busy)";
        case ETXTBSY:
            return "it is a program that is running";
        case EFBIG:
            return "it would be too large for the file system";
        case EMLINK:
            return "too many links";
        case EXDEV:
            return "it is on another file system";
        default:
            break;
    }
    // The rest as the C library says them, in the same lower case.
    return detail::LowerFirst(std::strerror(error));
}

Status Fail(std::string_view verb, const std::string& path, int error) {
    return Fail(verb, path, Cause(error));
}

std::string CreateCause(int error) {
    return error == EEXIST ? "no unused name for a temporary file beside it" : Cause(error);
}

class Descriptor {
   public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // close() reports what a lazily writing file system could not store.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

   private:
    int fd_;
};

int OpenPath(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, std::span<const std::uint8_t> content) {
    std::size_t done = 0;
    while (done < content.size()) {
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
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT && !must_exist) {
            exists = false;
            return Status::Ok();
        }
        Status failed = Fail(verb, path, errno);
        // A name no file can have: none is there after the failure either.
        if (!must_exist && (errno == ENOTDIR || errno == ENAMETOOLONG)) failed.MarkNotMade();
        return failed;
    }
    if (S_ISLNK(info.st_mode)) {
        // What the link leads to first: /dev/stdout leads to a pipe whose
        // name is no path, which realpath() would call missing.
        if (::stat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return Fail(verb, path, "it is a symbolic link to a missing file");
            return Fail(verb, path, errno);
        }
        if (S_ISDIR(info.st_mode)) return Fail(verb, path, EISDIR);
        if (!S_ISREG(info.st_mode)) {
            return Fail(verb, path,
                        "it is a symbolic link to something that is not a regular file");
        }
        char* target = ::realpath(path.c_str(), nullptr);
        if (target == nullptr) return Fail(verb, path, errno);
        real = target;
        std::free(target);
        if (::stat(real.c_str(), &info) != 0) return Fail(verb, path, errno);
    }
    if (S_ISDIR(info.st_mode)) return Fail(verb, path, EISDIR);
    if (!S_ISREG(info.st_mode)) return Fail(verb, path, "it is not a regular file");
    return Status::Ok();
}

// Whether `path` (links followed) names the file `stamp` was taken of.
bool NameLeadsTo(const std::string& path, const FileStamp& stamp) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return false;
    return static_cast<std::uint64_t>(named.st_dev) == stamp.device &&
           static_cast<std::uint64_t>(named.st_ino) == stamp.file;
}

// SIGINT, SIGTERM and SIGHUP would otherwise leave the temporary file: the
// handler removes what is armed and dies of the same signal. Only unlink()
// and raise() run there; the paths are prepared before they are armed.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<const char*> armed[2];  // the new file and the backup's link
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void RemoveArmedAndDie(int signal) {
    for (std::atomic<const char*>& slot : armed) {
        if (const char* path = slot.load()) ::unlink(path);
    }
    // SA_RESETHAND put the default back; the signal is delivered, and the
    // process ends with it, as soon as this returns.
    ::raise(signal);
}

void InstallStopHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveArmedAndDie;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(signal, &action, nullptr);
    }
}

// The stop signals held back while a file appears or is renamed, so that
// the handler never misses a file that exists or removes one renamed.
class StopSignalsHeld {
   public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : kStopSignals) sigaddset(&stops, signal);
        ::pthread_sigmask(SIG_BLOCK, &stops, &old_);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

   private:
    sigset_t old_;
};

// A new, unique file beside a target, dot-named so it stays out of
// listings; removed unless committed, by this or by a stop signal. Where
// the file system can (Linux's O_TMPFILE), the file being written has no
// name at all and gets one only just before the rename, so that even a
// killed process leaves nothing.
class Temporary {
   public:
    explicit Temporary(int slot) : slot_(armed[slot]) { InstallStopHandlers(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() { Remove(); }

    const std::string& path() const { return path_; }

    // Opens it for writing (fd), or only reserves the name (fd == nullptr).
    // A failure is left in errno; EEXIST means every name tried was taken.
    bool Create(const std::string& real, mode_t mode, int* fd) {
        stem_ =
            DirName(real) + "/." + BaseName(real) + ".brantix-" + std::to_string(::getpid()) + "-";
#ifdef O_TMPFILE
        if (fd != nullptr && CanLinkUnnamed()) {
            const int opened = OpenPath(DirName(real), O_TMPFILE | O_WRONLY, mode);
            if (opened >= 0) {
                *fd = opened;
                unnamed_ = true;
                return true;
            }
            // Where the kernel or the file system lacks it, a named file.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
#endif
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            path_ = stem_ + std::to_string(counter++);
            const StopSignalsHeld held;
            const int opened = OpenPath(path_, O_WRONLY | O_CREAT | O_EXCL, mode);
            if (opened >= 0) {
                slot_.store(path_.c_str());
                if (fd != nullptr) {
                    *fd = opened;
                } else {
                    ::close(opened);
                    ::unlink(path_.c_str());  // only the name was wanted
                }
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // The unnamed file `fd` given a name beside the target, flushed and
    // whole, just before it is renamed; a named one has one already.
    bool Name(int fd) {
        if (!unnamed_) return true;
#ifdef O_TMPFILE
        static unsigned counter = 0;
        const std::string open_file = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            path_ = stem_ + "n" + std::to_string(counter++);
            const StopSignalsHeld held;
            // Without the right to link by descriptor, through /proc.
            if (::linkat(fd, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) == 0 ||
                (errno != EEXIST && ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, path_.c_str(),
                                             AT_SYMLINK_FOLLOW) == 0)) {
                slot_.store(path_.c_str());
                unnamed_ = false;
                return true;
            }
            if (errno != EEXIST) return false;
        }
#endif
        (void)fd;
        return false;
    }

    // Renamed over `target`; from then on it is the target, not ours.
    bool Commit(const std::string& target) {
        const StopSignalsHeld held;
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        slot_.store(nullptr);
        return true;
    }

    // Given the name `target` only while no file has it: `taken` says one
    // did, and it was left as it was.
    bool CommitNew(const std::string& target, bool& taken) {
        taken = false;
        const StopSignalsHeld held;
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            slot_.store(nullptr);
            return true;
        }
        if (errno == EEXIST) {
            taken = true;
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
        // A new link never replaces a name either.
        if (::link(path_.c_str(), target.c_str()) == 0) {
            ::unlink(path_.c_str());
            slot_.store(nullptr);
            return true;
        }
        if (errno == EEXIST) {
            taken = true;
            return false;
        }
        // Where the file system has no links, the name is looked at first.
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0) {
            taken = true;
            return false;
        }
        return Commit(target);
    }

    // The same over a target that must still be the file `expected` was
    // taken of: the two are swapped (RENAME_EXCHANGE) and what the target
    // held is checked, so a file renamed over it at any moment before is
    // swapped back and kept, never replaced. Where the file system cannot
    // swap, `named` is checked just before a plain rename. `changed` says
    // the target was another file.
    bool CommitOver(const std::string& target, const std::string& named, const FileStamp& expected,
                    bool& changed) {
        changed = false;
        const StopSignalsHeld held;
#ifdef RENAME_EXCHANGE
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat was {};
            if (::lstat(path_.c_str(), &was) == 0 &&
                static_cast<std::uint64_t>(was.st_dev) == expected.device &&
                static_cast<std::uint64_t>(was.st_ino) == expected.file) {
                ::unlink(path_.c_str());  // the old file's name, as a rename drops it
                slot_.store(nullptr);
                return true;
            }
            // Not the file that was read: it goes back, and ours is the
            // temporary file again.
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
            changed = true;
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
        if (!NameLeadsTo(named, expected)) {
            changed = true;
            return false;
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        slot_.store(nullptr);
        return true;
    }

    // Not yet renamed over its target: named and armed, or still unnamed.
    bool pending() const {
        return unnamed_ || slot_.load() != nullptr;
    }

    // Left where it is, for a file that must outlive this process.
    void Keep() {
        slot_.store(nullptr);
    }

    void Remove() {
        if (slot_.load() == nullptr) return;
        const StopSignalsHeld held;
        ::unlink(path_.c_str());
        slot_.store(nullptr);
    }

   private:
    // An unnamed file is linked in by its descriptor (root, or anyone who
    // may) or through /proc/self/fd.
    static bool CanLinkUnnamed() {
        static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
        return can;
    }

    std::atomic<const char*>& slot_;
    std::string stem_;
    std::string path_;
    bool unnamed_ = false;
};

// What the new file holds: written into the open temporary file.
using Fill = Status (*)(int fd, const void* context);

// Written and flushed; the caller closes it, and removes it on failure.
Status FillTemporary(std::string_view verb, const std::string& path, const Descriptor& fd,
                     Fill fill, const void* context, const struct stat* old) {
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
    if (Status filled = fill(fd.get(), context); !filled.ok()) {
        return Fail(verb, path, filled.message());
    }
    if (::fsync(fd.get()) != 0) return Fail(verb, path, errno);
    return Status::Ok();
}

Status FillWithContent(int fd, const void* context) {
    const auto& content = *static_cast<const std::span<const std::uint8_t>*>(context);
    if (!WriteAll(fd, content)) return Status::Fail(Cause(errno));
    return Status::Ok();
}

bool WriteAllAt(int fd, std::span<const std::uint8_t> content, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t chunk = std::min<std::size_t>(content.size() - done, 1u << 30);
        const ssize_t written =
            ::pwrite(fd, content.data() + done, chunk, static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

struct CopyWithEdits {
    const MappedFile* source;
    int source_fd;
    std::span<const Edit> edits;
};

constexpr const char* kChanged = "it changed while it was being patched";

// The unchanged bytes are copied inside the kernel (as cp does), which
// never brings them into this process; where the file systems cannot, they
// are written from the mapping. Then only the edits are written.
Status FillWithCopy(int fd, const void* context) {
    const auto& job = *static_cast<const CopyWithEdits*>(context);
    const std::span<const std::uint8_t> bytes = job.source->bytes();
    off_t from = 0;
    off_t to = 0;
    bool in_kernel = true;
    while (in_kernel && static_cast<std::size_t>(from) < bytes.size()) {
        const std::size_t left = bytes.size() - static_cast<std::size_t>(from);
        const ssize_t copied = ::copy_file_range(job.source_fd, &from, fd, &to,
                                                 std::min<std::size_t>(left, 1u << 30), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && (errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP ||
                           errno == EINVAL || errno == EPERM || errno == ETXTBSY)) {
            in_kernel = false;
        } else if (copied < 0) {
            return Status::Fail(Cause(errno));
        } else if (copied == 0) {
            return Status::Fail(kChanged);  // shorter than when it was mapped
        }
    }
    if (!in_kernel) {
        const auto at = static_cast<std::size_t>(from);
        if (!WriteAllAt(fd, bytes.subspan(at), at)) return Status::Fail(Cause(errno));
    }
    for (const Edit& edit : job.edits) {
        if (!WriteAllAt(fd, edit.bytes, edit.offset)) return Status::Fail(Cause(errno));
    }
    return Status::Ok();
}

Status SyncFolder(std::string_view verb, const std::string& path, const std::string& folder) {
    Descriptor fd(OpenPath(folder, O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) return Fail(verb, path, "its folder cannot be flushed: " + Cause(errno));
    // Some file systems cannot flush a folder and say so with EINVAL.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return Fail(verb, path, "its folder cannot be flushed: " + Cause(errno));
    }
    return Status::Ok();
}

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

// Whether the backup's name already holds a backup (`older`): a regular
// file, or a link to one. Anything else there is refused.
Status OlderBackup(const std::string& path, const std::string& backup, const std::string& suffix,
                   bool& older) {
    older = false;
    struct stat there {};
    if (::lstat(backup.c_str(), &there) != 0) {
        if (errno == ENOENT) return Status::Ok();
        return BackupFailure(path, suffix, Cause(errno));
    }
    if (S_ISLNK(there.st_mode) && ::stat(backup.c_str(), &there) != 0) {
        if (errno == ENOENT) {
            return BackupFailure(path, suffix,
                                 "a symbolic link to a missing file has the backup's name");
        }
        return BackupFailure(path, suffix, Cause(errno));
    }
    if (S_ISDIR(there.st_mode))
        return BackupFailure(path, suffix, "a directory has the backup's name");
    if (!S_ISREG(there.st_mode)) {
        return BackupFailure(path, suffix,
                             "something that is not a regular file has the backup's name");
    }
    older = true;
    return Status::Ok();
}

// The backup is made whole under a temporary name: a hard link (or, where
// links fail, a flushed copy). It gets its name only once the file itself
// is replaced, so a failed replace leaves nothing.
Status PrepareBackup(const std::string& path, const std::string& real, const struct stat& old,
                     const std::string& suffix, Temporary& temporary) {
    auto fail = [&](int error) { return BackupFailure(path, suffix, Cause(error)); };
    if (!temporary.Create(real + suffix, 0600, nullptr)) {
        return BackupFailure(path, suffix, CreateCause(errno));
    }
    if (::link(real.c_str(), temporary.path().c_str()) == 0) return Status::Ok();
    const int error = errno;
    if (error != EPERM && error != EMLINK && error != EXDEV && error != ENOTSUP) return fail(error);
    Descriptor from(OpenPath(real, O_RDONLY));
    if (from.get() < 0) return fail(errno);
    Descriptor to(OpenPath(temporary.path(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (to.get() < 0) return fail(errno);
    Status copied = CopyInto(from.get(), to.get());
    if (copied.ok() && ::fchmod(to.get(), old.st_mode & 07777) != 0) {
        copied = Status::Fail(Cause(errno));
    }
    if (copied.ok() && ::fsync(to.get()) != 0) copied = Status::Fail(Cause(errno));
    if (copied.ok() && to.Close() != 0) copied = Status::Fail(Cause(errno));
    if (!copied.ok()) return BackupFailure(path, suffix, copied.message());
    return Status::Ok();
}

// After the file was replaced: the original is only in the temporary
// backup now, so a failure leaves it there and says where. A backup that
// appeared meanwhile is the older one, kept.
Status CommitBackup(const std::string& path, const std::string& real, const std::string& suffix,
                    Temporary& temporary, bool& older) {
    bool taken = false;
    if (temporary.CommitNew(real + suffix, taken)) return Status::Ok();
    if (taken) {
        temporary.Remove();
        older = true;
        return Status::Ok();
    }
    const std::string cause = Cause(errno);
    temporary.Keep();
    return BackupFailure(path, suffix,
                         cause + "; the file was replaced, and its original is kept as " +
                             BaseName(temporary.path()) + " beside it");
}

FileStamp StampOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// A source, when there is one, must still be what was checked.
Status SourceUnchanged(std::string_view verb, const std::string& path, const MappedFile* source) {
    if (source == nullptr) return Status::Ok();
    if (!source->Unchanged().ok()) return Fail(verb, path, kChanged);
    return Status::Ok();
}

Status Write(std::string_view verb, const std::string& path, Fill fill, const void* context,
             bool must_exist, const ReplaceOptions& options, const MappedFile* source = nullptr) {
    const std::string& backup_suffix = options.backup_suffix;
    std::string real;
    struct stat old {};
    bool exists = false;
    if (Status resolved = Resolve(verb, path, must_exist, real, old, exists); !resolved.ok()) {
        return resolved;
    }
    // A file made read-only is kept from being replaced, as Windows keeps
    // it: by its mode (which binds root too) or because this user may not
    // write it. A read-only file system is named later, as that.
    if (exists &&
        ((old.st_mode & 0222) == 0 || (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0 &&
                                       (errno == EACCES || errno == EPERM)))) {
        return Fail(verb, path, "it is read-only");
    }
    // In place, the name must still hold the file that was read.
    if (source != nullptr && must_exist) {
        const FileStamp named = StampOf(old);
        if (named.device != source->stamp().device || named.file != source->stamp().file) {
            return Fail(verb, path, kChanged);
        }
    }
    // A name that held nothing still holds nothing after a failure.
    const auto unmade = [exists](Status failed) {
        if (!exists) failed.MarkNotMade();
        return failed;
    };
    if (Status same = SourceUnchanged(verb, path, source); !same.ok()) return unmade(same);
    const bool backup_wanted = exists && !backup_suffix.empty();
    bool older = false;
    if (backup_wanted) {
        if (Status usable = CheckBackupSuffix(backup_suffix); !usable.ok()) {
            return BackupFailure(path, backup_suffix, usable.message());
        }
        if (Status there = OlderBackup(path, real + backup_suffix, backup_suffix, older);
            !there.ok()) {
            return there;
        }
    }
    Temporary temporary(0);
    int fd = -1;
    // A new file takes the usual mode (0666 less the umask); a replaced one
    // starts private and gets the old mode before any byte is in it.
    // A copy of a source never gets more than the source's bits (an
    // executable stays one, a private file private).
    const mode_t fresh = source != nullptr ? static_cast<mode_t>(source->permissions()) : 0666;
    if (!temporary.Create(real, exists ? 0600 : fresh, &fd)) {
        // The folder refuses a new name, not the file.
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            return unmade(Fail(verb, path,
                               "its folder \"" + DirName(real) +
                                   "\" does not let a new file be made in it (" + Cause(error) +
                                   ")"));
        }
        return unmade(Fail(verb, path, CreateCause(error)));
    }
    Descriptor file(fd);
    Status done = FillTemporary(verb, path, file, fill, context, exists ? &old : nullptr);
    if (done.ok()) done = SourceUnchanged(verb, path, source);
    Temporary backup(1);
    if (done.ok() && backup_wanted && !older) {
        done = PrepareBackup(path, real, old, backup_suffix, backup);
    }
    // Named (where it had no name) only now, just before the rename.
    if (done.ok() && !temporary.Name(file.get())) done = Fail(verb, path, errno);
    // close() reports what a lazily writing file system could not store.
    if (file.Close() != 0 && done.ok()) done = Fail(verb, path, errno);
    // Another program may have renamed a file over the name during the
    // copy: that file is not the one read, and is not replaced.
    if (done.ok() && source != nullptr && must_exist) {
        bool changed = false;
        if (!temporary.CommitOver(real, path, source->stamp(), changed))
            done = changed ? Fail(verb, path, kChanged) : Fail(verb, path, errno);
    } else if (done.ok() && !temporary.Commit(real)) {
        done = Fail(verb, path, errno);
    }
    if (done.ok() && backup.pending()) {
        done = CommitBackup(path, real, backup_suffix, backup, older);
    }
    // The folder is flushed even when only the backup failed: the file was
    // replaced, and that must last.
    const bool replaced = !temporary.pending();
    if (!replaced) return unmade(done);
    if (done.ok() && backup_wanted) {
        if (options.backup_path != nullptr) *options.backup_path = real + backup_suffix;
        if (options.older_backup != nullptr) *options.older_backup = older;
    }
    Status synced = SyncFolder(verb, path, DirName(real));
    Status result = done.ok() ? synced : done;
    if (!result.ok()) result.MarkReplaced();
    return result;
}

}  // namespace

Status detail::WriteCopy(std::string_view verb, const std::string& path, MappedFile& source,
                         std::span<const Edit> edits, bool must_exist,
                         const ReplaceOptions& options) {
    const CopyWithEdits job{&source, static_cast<int>(source.native_handle()), edits};
    return Write(verb, path, FillWithCopy, &job, must_exist, options, &source);
}

namespace {

// A mapped file another program shortens raises SIGBUS on the pages past
// its new end. The handler puts a page of zeros where the faulting one was
// and notes it, so the reader runs on to its end and the caller sees that
// the file changed; a fault outside every view gets the default action.
constexpr int kGuards = 4;
struct BusGuard {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> used{false};
    std::atomic<bool> faulted{false};
};
BusGuard guards[kGuards];
std::uintptr_t page_size = 4096;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

extern "C" void ZeroMissingPage(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (BusGuard& guard : guards) {
        if (at < guard.begin.load() || at >= guard.end.load()) continue;
        void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        guard.faulted.store(true);
        return;
    }
    // Not a view's: the fault is delivered again, now to the default action.
    ::signal(SIGBUS, SIG_DFL);
}

// A slot watching [data, data + size), or -1 when none is free (the view
// then stays unguarded, as before).
int GuardView(const void* data, std::size_t size) {
    static const bool installed = [] {
        page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = ZeroMissingPage;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    if (!installed) return -1;
    for (int i = 0; i < kGuards; ++i) {
        bool expected = false;
        if (!guards[i].used.compare_exchange_strong(expected, true)) continue;
        guards[i].faulted.store(false);
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        guards[i].begin.store(begin);
        guards[i].end.store(begin + size);
        return i;
    }
    return -1;
}

void ReleaseGuard(int slot) {
    if (slot < 0) return;
    guards[slot].end.store(0);
    guards[slot].begin.store(0);
    guards[slot].used.store(false);
}

constexpr const char* kChangedWhileRead = "it changed while it was being read";

// Opening a FIFO for reading waits for a writer, and a device may do the
// same: the open does not wait, and only a regular file is read on.
Status OpenRegularFile(const std::string& path, Descriptor& fd, struct stat& info) {
    Descriptor opened(OpenPath(path, O_RDONLY | O_NONBLOCK));
    if (opened.get() < 0) return Fail("read", path, errno);
    if (::fstat(opened.get(), &info) != 0) return Fail("read", path, errno);
    if (S_ISDIR(info.st_mode)) return Fail("read", path, EISDIR);
    if (!S_ISREG(info.st_mode)) return Fail("read", path, "it is not a regular file");
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Fail("read", path, errno);
    }
    fd.Reset(opened.Release());
    return Status::Ok();
}

}  // namespace

Status ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& content) {
    content.clear();
    Descriptor fd;
    struct stat info {};
    if (Status opened = OpenRegularFile(path, fd, info); !opened.ok()) return opened;
    // One allocation of the size the file says it has, read into place...
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t at = 0;
    while (at < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + at, content.size() - at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("read", path, errno);
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
    }
    content.resize(at);
    // ...then whatever it grew by since.
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("read", path, errno);
        if (got == 0) break;
        content.insert(content.end(), buffer, buffer + got);
    }
    return Status::Ok();
}

Status MappedFile::Open(const std::string& path, MappedFile& file, Access access) {
    file.Close();
    Descriptor fd;
    struct stat info {};
    for (int attempt = 0;; ++attempt) {
        if (Status opened = OpenRegularFile(path, fd, info); !opened.ok()) return opened;
        if (access == Access::Read) break;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return Fail("lock", path,
                            "another program is writing it (it holds the file's lock); try "
                            "again when that is done");
            }
            // A file system without locks (some network ones) is used without.
            if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
                return Fail("lock", path, errno);
            }
        }
        // The lock is the open file's: a writer that replaced the name
        // before it was taken left the old file behind.
        if (::fstat(fd.get(), &info) != 0) return Fail("read", path, errno);
        if (NameLeadsTo(path, StampOf(info))) break;
        if (attempt == 3) return Fail("read", path, kChangedWhileRead);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > SIZE_MAX) {
        return Fail("read", path, "it is too large to map");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0) {  // mmap refuses a length of 0
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED) return Fail("map", path, errno);
        file.data_ = static_cast<const std::uint8_t*>(data);
        file.size_ = size;
        file.guard_ = GuardView(data, size);
    }
    file.path_ = path;
    file.stamp_ = StampOf(info);
    file.permissions_ = static_cast<std::uint32_t>(info.st_mode & 0777);
    file.file_ = fd.Release();
    return Status::Ok();
}

Status MappedFile::Unchanged() const {
    if (guard_ >= 0 && guards[guard_].faulted.load()) return Fail("read", path_, kChangedWhileRead);
    FileStamp now;
    if (Status read = StampNow(now); !read.ok()) return read;
    if (!(now == stamp_)) return Fail("read", path_, kChangedWhileRead);
    return Status::Ok();
}

Status MappedFile::StampNow(FileStamp& stamp) const {
    struct stat info {};
    if (file_ < 0 || ::fstat(static_cast<int>(file_), &info) != 0) {
        return Fail("read", path_, file_ < 0 ? EBADF : errno);
    }
    stamp = StampOf(info);
    return Status::Ok();
}

void MappedFile::CloseView() {
    ReleaseGuard(std::exchange(guard_, -1));
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

void MappedFile::Close() {
    CloseView();
    if (file_ >= 0) ::close(static_cast<int>(file_));
    file_ = -1;
}

Status ReplaceFile(const std::string& path, std::span<const std::uint8_t> content,
                   const ReplaceOptions& options) {
    return Write("replace", path, FillWithContent, &content, true, options);
}

Status WriteNewFile(const std::string& path, std::span<const std::uint8_t> content) {
    return Write("write", path, FillWithContent, &content, false, {});
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Status CheckOutputPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A new name (or a link to one) is fine; the write says the rest.
        return Status::Ok();
    }
    if (S_ISDIR(info.st_mode)) return Fail("write", path, EISDIR);
    if (!S_ISREG(info.st_mode)) {
        return Fail("write", path, "it is not a regular file (a device, a FIFO or a socket)");
    }
    constexpr const char* kStreams[] = {"standard input", "standard output", "standard error"};
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == info.st_dev && open.st_ino == info.st_ino) {
            return Fail("write", path,
                        std::string("it is the file open on ") + kStreams[fd] +
                            ", which the new file would replace");
        }
    }
    return Status::Ok();
}

bool detail::SameName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a == b;
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

}  // namespace brantix::file_io
