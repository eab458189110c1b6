// The file unit against the real file system of the host (or Wine's).
#include "file_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace brantix::file_io {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own under the system's temporary directory, with helpers
// to write, read and list files there by plain standard streams. The results of the file unit are
// thus checked without using the file unit.
class FileIoTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The running test's name makes the folder unique within this suite, so tests of different
        // names do not meet in one folder.
        dir_ = fs::temp_directory_path() /
               ("brantix_file_io_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was killed never reached TearDown and may have left its folder behind.
        // Removing a path that does not exist is no error, so the first run passes through here
        // too.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs after a failed assertion or a skip as well. remove_all deletes symbolic links
    // themselves and does not follow them, so links that lead out of the folder do no harm to
    // their targets.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Put(const std::string& path, const std::string& text) {
        // Binary mode keeps Windows from turning "\n" into two bytes. The stream is a temporary,
        // so the file is flushed and closed when this statement ends and the next line can open
        // it; existing content is truncated.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns an empty string for a missing file as well as for an empty one, so a test that must
    // tell them apart also checks Names() or the file size.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Lists the folder itself, not what lies in its subfolders. Comparing the full list is how the
    // tests notice a temporary file or a backup that was left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // literal list, which must be in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// A view, not a copy: the string must outlive the span. Bytes("new") inside a call is fine, as the
// temporary string lasts until the call's full expression ends, but a span kept in an Edit needs a
// string that stays alive.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One path to be both read and mapped. The error text is the end of the message, starting with the
// quote that closes the path.
struct ReadCase {
    const char* name;
    const char* content;  // nullptr: no file; "/": a directory; "|": a FIFO
    const char* error;    // nullptr: read
};

// clang-format off
const ReadCase kReadCases[] = {
    {"file",         "abc\x01\xFF def\n",  nullptr},
    {"empty",        "",          nullptr},
    {"missing",      nullptr,     "': no such file or directory"},
    {"directory",    "/",         "': it is a directory"},
#ifndef _WIN32
    // Opening it would wait for a writer that never comes.
    {"fifo",         "|",         "': it is not a regular file"},
#endif
};
// clang-format on

TEST_F(FileIoTest, ReadAndMap) {
    // ReadWholeFile and MappedFile::Open get the same path, and must agree on the content or on
    // the words of the refusal.
    for (const ReadCase& c : kReadCases) {
        const std::string path = Path(std::string("read_") + c.name);
        // The null test has to come first, because building a string_view from a null pointer is
        // undefined. A row with null falls through all the branches and leaves no file.
        if (c.content != nullptr && std::string_view(c.content) == "/") {
            fs::create_directory(path);
        } else if (c.content != nullptr && std::string_view(c.content) == "|") {
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << c.name;
#endif
        } else if (c.content != nullptr) {
            Put(path, c.content);
        }
        // Starts with stale bytes, so a read that appended instead of replacing would show, above
        // all for the empty file, where nothing may remain.
        std::vector<std::uint8_t> content{1, 2, 3};
        const Status read = ReadWholeFile(path, content);
        MappedFile mapped;
        const Status map = MappedFile::Open(path, mapped);
        if (c.error == nullptr) {
            ASSERT_TRUE(read.ok()) << c.name << ": " << read.message();
            ASSERT_TRUE(map.ok()) << c.name << ": " << map.message();
            const std::string want = c.content;
            EXPECT_EQ(std::string(content.begin(), content.end()), want) << c.name;
            EXPECT_EQ(std::string(mapped.bytes().begin(), mapped.bytes().end()), want) << c.name;
        } else {
            EXPECT_EQ(read.message(), "cannot read '" + path + c.error) << c.name;
            EXPECT_EQ(map.message(), "cannot read '" + path + c.error) << c.name;
            // A failed Open must leave an object that is still usable as an empty one.
            EXPECT_TRUE(mapped.bytes().empty()) << c.name;
        }
    }
}

TEST_F(FileIoTest, MappingMovesWithItsOwner) {
    // Larger than one 4096-byte page, so reading the last byte below checks the far end of the
    // mapping and not just its first page.
    Put(Path("image"), std::string(100000, 'x'));
    MappedFile first;
    ASSERT_TRUE(MappedFile::Open(Path("image"), first).ok());
    MappedFile second = std::move(first);
    // The moved-from object must let go of the mapping; if both kept it, both destructors would
    // release the same memory.
    EXPECT_TRUE(first.bytes().empty());
    // Fatal, since the next line indexes byte 99999.
    ASSERT_EQ(second.bytes().size(), 100000u);
    EXPECT_EQ(second.bytes()[99999], 'x');
}

// Without options no backup is asked for. The exact list of names shows that neither a backup nor
// a temporary file stays behind.
TEST_F(FileIoTest, ReplaceLeavesOnlyTheNewFile) {
    Put(Path("image"), "old content");
    ASSERT_TRUE(ReplaceFile(Path("image"), Bytes("new")).ok());
    EXPECT_EQ(Get(Path("image")), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"image"}));
}

TEST_F(FileIoTest, ABackupIsMadeOnceAndNeverReplaced) {
    // A first replace keeps the original; later ones leave that backup,
    // which holds the true original, as it was, and say so.
    Put(Path("image"), "first");
    std::string kept;
    // Starts as true so that the EXPECT_FALSE after the first call proves that ReplaceFile wrote
    // the flag.
    bool older = true;
    ASSERT_TRUE(ReplaceFile(Path("image"), Bytes("second"), {".orig", &kept, &older}).ok());
    EXPECT_EQ(Get(Path("image.orig")), "first");
    EXPECT_EQ(kept, Path("image.orig"));
    EXPECT_FALSE(older);
    // Emptied so that the second call has to report the backup's path again; the old value would
    // otherwise pass the check below.
    kept.clear();
    ASSERT_TRUE(ReplaceFile(Path("image"), Bytes("third"), {".orig", &kept, &older}).ok());
    EXPECT_EQ(Get(Path("image")), "third");
    // Still "first" and not "second": a backup renewed on each run would lose the original at the
    // second one.
    EXPECT_EQ(Get(Path("image.orig")), "first");
    EXPECT_EQ(kept, Path("image.orig"));
    EXPECT_TRUE(older);
    // One there before any run (longer than the file) is kept too.
    Put(Path("image.old"), "a stale backup, longer than the file");
    ASSERT_TRUE(ReplaceFile(Path("image"), Bytes("fourth"), {".old", &kept, &older}).ok());
    EXPECT_EQ(Get(Path("image.old")), "a stale backup, longer than the file");
    EXPECT_TRUE(older);
    EXPECT_EQ(Names(), (std::vector<std::string>{"image", "image.old", "image.orig"}));
}

TEST_F(FileIoTest, SameFileFindsAHardLink) {
    // Both files hold the same bytes, so comparing content cannot give the right answer; SameFile
    // has to go by the identity of the file.
    Put(Path("image"), "rom");
    Put(Path("copy"), "rom");
    fs::create_hard_link(Path("image"), Path("hard"));
#ifndef _WIN32
    // The target is relative to the link's own folder. The link leads to "hard", which is a second
    // name of "image", so both kinds of link are followed in one case.
    fs::create_symlink("hard", Path("soft"));
#endif
    // clang-format off
    const std::pair<const char*, bool> kCases[] = {
        {"image",   true},
        {"hard",    true},
#ifndef _WIN32
        {"soft",    true},
#endif
        {"copy",    false},
        {"missing", false},
    };
    // clang-format on
    for (const auto& [name, same] : kCases) {
        EXPECT_EQ(SameFile(Path(name), Path("image")), same) << name;
        // Asked in both orders, since the answer must not depend on which argument is the link or
        // the missing file.
        EXPECT_EQ(SameFile(Path("image"), Path(name)), same) << name;
    }
    // Equal spelling is not enough: where there is no file, there is no same file either.
    EXPECT_FALSE(SameFile(Path("missing"), Path("missing")));
}

TEST_F(FileIoTest, WriteNewFileCreatesOrReplaces) {
    ASSERT_TRUE(WriteNewFile(Path("out.ips"), Bytes("PATCHEOF")).ok());
    EXPECT_EQ(Get(Path("out.ips")), "PATCHEOF");
    ASSERT_TRUE(WriteNewFile(Path("out.ips"), Bytes("IPS32EEOF")).ok());
    EXPECT_EQ(Get(Path("out.ips")), "IPS32EEOF");
    ASSERT_TRUE(WriteNewFile(Path("empty"), {}).ok());
    // file_size throws when the file is missing, so this proves that zero bytes still create a
    // file, which Get() could not tell.
    EXPECT_EQ(fs::file_size(Path("empty")), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"empty", "out.ips"}));
}

struct ReplaceErrorCase {
    const char* name;
    bool replace;        // ReplaceFile, else WriteNewFile
    const char* target;  // under the test's folder
    const char* suffix;  // of ReplaceFile's backup
    const char* error;   // the message, @ standing for the path
    // True in the table just for WriteNewFile with nothing at the path before. A ReplaceFile of a
    // missing file expects false, although no file is there either.
    bool not_made;       // no file was there, and none is
};

// clang-format off
const ReplaceErrorCase kReplaceErrorCases[] = {
    {"missing",              true,  "missing",     ".orig", "cannot replace '@': no such file or directory", false},
    {"directory",            true,  "folder",      ".orig", "cannot replace '@': it is a directory", false},
    {"new into a directory", false, "folder",      "",      "cannot write '@': it is a directory", false},
    {"no such folder",       false, "nowhere/out", "",      "cannot write '@': no such file or directory", true},
    {"backup into a folder", true,  "plain",       "/x",    "cannot keep the backup of '@' (suffix \"/x\"): a backup suffix cannot hold \"/\": the backup is always kept beside the file", false},
    {"backup is a folder",   true,  "plain",       "_dir",  "cannot keep the backup of '@' (suffix \"_dir\"): a directory has the backup's name", false},
#ifndef _WIN32
    // Windows says only that the path is not found.
    {"a file as a folder",   false, "plain/out",   "",      "cannot write '@': a part of its path is not a directory", true},
    {"name too long",        false, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "",  "cannot write '@': the name is too long", true},
#endif
};
// clang-format on

TEST_F(FileIoTest, ReplaceErrorsNameThePathAndLeaveNothing) {
    fs::create_directory(Path("folder"));
    // The name is "plain" plus the suffix "_dir", so the backup of "plain" in that row meets a
    // directory.
    fs::create_directory(Path("plain_dir"));
    Put(Path("plain"), "old");
    for (const ReplaceErrorCase& c : kReplaceErrorCases) {
        const std::string path = Path(c.target);
        const Status status = c.replace ? ReplaceFile(path, Bytes("new"), {c.suffix})
                                        : WriteNewFile(path, Bytes("new"));
        std::string want = c.error;
        // Puts the real path, which differs per system, in place of the first '@'. Each message
        // must hold exactly one, since find would otherwise fail or leave a second one standing.
        want.replace(want.find('@'), 1, path);
        EXPECT_EQ(status.message(), want) << c.name;
        EXPECT_EQ(status.not_made(), c.not_made) << c.name;
        // Every cause in the same lower-case words, whatever the system's.
        const std::size_t cause = status.message().rfind(": ");
        // The search is for the last ": ", so with the "/x" suffix the part examined is "the
        // backup is always kept beside the file". It must be found before the position is used to
        // index the message.
        ASSERT_NE(cause, std::string::npos) << c.name;
        // Adding 2 steps over the colon and the space. The cast matters because isupper is
        // undefined for a negative char, which a byte above 127 may be.
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(status.message()[cause + 2])))
            << c.name << ": " << status.message();
        // The folder is set up once for the whole table, so each refusal has to leave it exactly
        // as it was, for this check and for the rows that follow.
        EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "plain", "plain_dir"})) << c.name;
        EXPECT_TRUE(fs::is_empty(Path("folder"))) << c.name;
        EXPECT_TRUE(fs::is_empty(Path("plain_dir"))) << c.name;
        EXPECT_EQ(Get(Path("plain")), "old") << c.name;
    }
}

TEST_F(FileIoTest, BackupSuffixesStayBesideTheFile) {
    // clang-format off
    const std::pair<const char*, bool> kSuffixes[] = {
        {"",       true},   // no backup
        {".orig",  true},
        {"~",      true},
        {"/x",     false},
        {"x/",     false},
        {"/",      false},
#ifdef _WIN32
        {"\\x",    false},
        {":x",     false},
#else
        {"\\x",    true},
        {":x",     true},
#endif
    };
    // clang-format on
    for (const auto& [suffix, usable] : kSuffixes) {
        const Status status = CheckBackupSuffix(suffix);
        EXPECT_EQ(status.ok(), usable) << suffix << ": " << status.message();
        // An unusable suffix must also say why; a refusal in other words would fail here.
        if (!usable) {
            EXPECT_NE(status.message().find("cannot hold"), std::string::npos) << suffix;
        }
    }
}

#ifndef _WIN32
// A real mount point: renaming over it fails, as over a file another
// system has bound there (EBUSY), after the new file is complete.
class BindMount {
   public:
    // Mounts in the constructor and unmounts in the destructor, so the mount lasts as long as the
    // object's scope. A failure does not throw: the caller has to ask mounted() before relying on
    // it.
    BindMount(const std::string& source, const std::string& target) : target_(target) {
        mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    // A copy would unmount the same target a second time.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    ~BindMount() {
        // Unmounts just what this object mounted, so a failed attempt cannot take away a mount
        // that was there before.
        if (mounted_) ::umount(target_.c_str());
    }
    bool mounted() const { return mounted_; }

   private:
    // A copy of the path, because the destructor needs it after the caller's temporary string is
    // gone.
    std::string target_;
    bool mounted_ = false;
};

// When image_busy is false, old_backup must not be null: it is then also the content of the file
// that gets mounted over the backup's name.
struct BusyCase {
    const char* name;
    const char* old_backup;  // nullptr: none
    bool image_busy;         // else the backup's name is the mount point
};

// clang-format off
const BusyCase kBusyCases[] = {
    {"image busy, an old backup",  "precious old backup", true},
    {"image busy, no old backup",  nullptr,               true},
    {"backup busy",                "bound over the name", false},
};
// clang-format on

TEST_F(FileIoTest, AFailedRenameKeepsTheOldBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    for (const BusyCase& c : kBusyCases) {
        // SetUp runs once per test, not once per row, so each row clears the folder itself. The
        // previous row's mount is already gone, as its object went out of scope; a live mount
        // point could not be removed.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Put(Path("image"), "original");
        // For the row with the busy backup this also creates the mount point: a file can be
        // bind-mounted just over a file that exists.
        if (c.old_backup != nullptr) Put(Path("image.b"), c.old_backup);
        // The mounted file lives outside the folder, so Names() sees only
        // the names in it.
        const std::string outside = dir_.string() + "_mounted";
        // The mounted file holds the same text as the name it covers, so Get() reads what it would
        // have read without the mount.
        Put(outside, c.image_busy ? "original" : c.old_backup);
        const BindMount mount(outside, Path(c.image_busy ? "image" : "image.b"));
        if (!mount.mounted()) {
            // GTEST_SKIP returns from the test, so the cleanup at the end of the loop is not
            // reached, and TearDown does not cover this file beside the folder.
            fs::remove(outside);
            GTEST_SKIP() << "cannot bind-mount here";
        }
        const Status status = ReplaceFile(Path("image"), Bytes("patched"), {".b"});
        if (c.image_busy) {
            EXPECT_FALSE(status.ok()) << c.name;
            EXPECT_EQ(status.message(), "cannot replace '" + Path("image") +
                                            "': it is in use (a mount point, or busy)")
                << c.name;
            EXPECT_EQ(Get(Path("image")), "original") << c.name;
            if (c.old_backup != nullptr) {
                // The rename fails late, after the backup step, so this checks that an older
                // backup survives the failure untouched.
                EXPECT_EQ(Get(Path("image.b")), c.old_backup) << c.name;
                EXPECT_EQ(Names(), (std::vector<std::string>{"image", "image.b"})) << c.name;
            } else {
                // With no backup before the call, none may be left by a replace that did not
                // happen.
                EXPECT_EQ(Names(), (std::vector<std::string>{"image"})) << c.name;
            }
        } else {
            // A backup's name already held, even by a mount point, is an
            // older backup: kept, and the file replaced.
            EXPECT_TRUE(status.ok()) << c.name << ": " << status.message();
            EXPECT_EQ(Get(Path("image")), "patched") << c.name;
            EXPECT_EQ(Get(Path("image.b")), c.old_backup) << c.name;
            EXPECT_EQ(Names(), (std::vector<std::string>{"image", "image.b"})) << c.name;
        }
        // The mount is still in place here. Linux keeps the file itself alive while it is mounted,
        // so removing its outside name is allowed, and the unmount follows at the end of this
        // iteration.
        fs::remove(outside);
    }
}

// A name that leads to something other than a file is refused before
// anything is written, and so is a link to it.
TEST_F(FileIoTest, ALinkToWhatIsNotAFileIsRefused) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    fs::create_symlink("fifo", Path("to_fifo"));
    fs::create_symlink("/dev/null", Path("to_null"));
    fs::create_symlink("folder", Path("to_folder"));
    // Its target is never created, so following the link finds nothing. The unchanged list of
    // names below shows that the write did not create "nowhere" through it.
    fs::create_symlink("nowhere", Path("dangling"));
    // clang-format off
    const std::pair<const char*, const char*> kCases[] = {
        {"fifo",      "': it is not a regular file"},
        {"to_fifo",   "': it is a symbolic link to something that is not a regular file"},
        {"to_null",   "': it is a symbolic link to something that is not a regular file"},
        {"to_folder", "': it is a directory"},
        {"dangling",  "': it is a symbolic link to a missing file"},
    };
    // clang-format on
    const std::vector<std::string> before = Names();
    for (const auto& [name, error] : kCases) {
        EXPECT_EQ(WriteNewFile(Path(name), Bytes("new")).message(),
                  "cannot write '" + Path(name) + error)
            << name;
        EXPECT_EQ(Names(), before) << name;
        // Still a FIFO, so the write neither renamed a regular file over it nor went through the
        // link that leads to it.
        EXPECT_TRUE(fs::is_fifo(Path("fifo"))) << name;
        EXPECT_TRUE(fs::is_empty(Path("folder"))) << name;
    }
}
#endif

struct CopyCase {
    const char* name;
    bool replace;  // ReplaceFile, else WriteNewFile to "out"
    // Each pair is an offset into the ten bytes "0123456789" and the bytes to put there. Edits
    // overwrite and never insert: {4, "x"} gives "0123x56789", still ten bytes long.
    std::vector<std::pair<std::uint64_t, std::string>> edits;
    const char* want;  // the written file; nullptr: refused, "image" unchanged
};

// clang-format off
const CopyCase kCopyCases[] = {
    {"in place, edits at both ends", true,  {{0, "AB"}, {8, "YZ"}}, "AB234567YZ"},
    {"to a new file",                false, {{4, "x"}},             "0123x56789"},
    {"no edits",                     false, {},                     "0123456789"},
    {"an edit reaching the end",     true,  {{9, "!"}},             "012345678!"},
    {"an edit past the end",         true,  {{9, "!!"}},            nullptr},
    {"an edit after the end",        false, {{11, "!"}},            nullptr},
};
// clang-format on

TEST_F(FileIoTest, CopiesWithEditsOrRefusesBeforeWriting) {
    // The limit is offset plus length against the size of ten: {9, "!"} ends at 10 and fits, {9,
    // "!!"} ends at 11 and is refused, and {11, "!"} starts beyond the end.
    for (const CopyCase& c : kCopyCases) {
        Put(Path("image"), "0123456789");
        // Removes the result of the row before, so that "out" existing afterwards is the work of
        // this row. It is no error if there is none.
        fs::remove(Path("out"));
        MappedFile source;
        ASSERT_TRUE(MappedFile::Open(Path("image"), source).ok()) << c.name;
        std::vector<Edit> edits;
        // The edits hold views into the strings of the static table. Binding by reference matters:
        // a copy of the pair would die with each turn of the loop and leave the views dangling.
        for (const auto& [offset, text] : c.edits) edits.push_back({offset, Bytes(text)});
        const std::string target = Path(c.replace ? "image" : "out");
        const Status status =
            c.replace ? ReplaceFile(target, source, edits) : WriteNewFile(target, source, edits);
        // The call closes the mapping whether it writes or refuses, so the caller must not use the
        // source's bytes afterwards and needs a new Open for another attempt.
        EXPECT_TRUE(source.bytes().empty()) << c.name << ": the source is still mapped";
        EXPECT_EQ(Get(Path("image")), c.replace && c.want ? c.want : "0123456789") << c.name;
        if (c.want == nullptr) {
            // The message names the source, where the edit does not fit, even when the target is
            // "out".
            EXPECT_NE(status.message().find("lies past the end of '" + Path("image") + "'"),
                      std::string::npos)
                << c.name << ": " << status.message();
            EXPECT_EQ(Names(), (std::vector<std::string>{"image"})) << c.name;
            EXPECT_EQ(status.not_made(), !c.replace) << c.name;
        } else {
            ASSERT_TRUE(status.ok()) << c.name << ": " << status.message();
            if (!c.replace) {
                EXPECT_EQ(Get(Path("out")), c.want) << c.name;
            }
        }
    }
}

// The other program's write comes between the mapping and the replace, as
// it would between the checks and the write.
TEST_F(FileIoTest, ASourceChangedSinceItWasMappedIsNotWritten) {
    const std::string kOld(70000, 'o');
    for (const char* change : {"grown", "rewritten", "renamed over", "another file"}) {
        Put(Path("image"), kOld);
        MappedFile source;
        ASSERT_TRUE(MappedFile::Open(Path("image"), source).ok());
        // A std::string, because comparing the char pointers with == would compare addresses and
        // not text.
        const std::string changeName = change;
        std::string now;  // what the name holds after the change
        if (changeName == "grown") {
            std::ofstream(Path("image"), std::ios::binary | std::ios::app) << "more";
            now = kOld + "more";
        } else if (changeName == "rewritten") {
            // Same size, so only the time of the write tells; set it apart
            // explicitly, as a file system with coarse times would not.
            const auto mapped = fs::last_write_time(Path("image"));
            {
                // Opening for both reading and writing keeps the content; opening an ofstream in
                // its default way would truncate the file and change its size too.
                std::fstream file(Path("image"), std::ios::binary | std::ios::in | std::ios::out);
                file.seekp(100) << "X";
            }
            // Set after the block above has closed the stream, since flushing on close would stamp
            // the file with a new time and undo this one.
            fs::last_write_time(Path("image"), mapped + std::chrono::seconds(2));
            now = kOld;
            now[100] = 'X';
        } else if (changeName == "renamed over") {
#ifdef _WIN32
            continue;  // Windows cannot rename over a mapped file
#else
            Put(Path("other"), "another file");
            // The mapping still shows the old file, which lives on without a name, while "image"
            // now names a different one. Comparing the mapped bytes with themselves could not
            // reveal this.
            fs::rename(Path("other"), Path("image"));
            now = "another file";
#endif
        } else {
            // Here nothing touches "image"; instead the source is a mapping of another file
            // altogether, which must be refused as a source for replacing "image".
            source.Close();
            Put(Path("other"), "x");
            ASSERT_TRUE(MappedFile::Open(Path("other"), source).ok());
            now = kOld;
        }
        const std::uint8_t byte = 'n';
        // Offset 0 and one byte fit into each of the sources, even the one-byte "x", so the
        // refusal cannot come from the check of the edit's range.
        const Edit edits[] = {{0, {&byte, 1}}};
        const Status status = ReplaceFile(Path("image"), source, edits);
        EXPECT_FALSE(status.ok()) << change;
        EXPECT_NE(status.message().find("changed while it was being patched"), std::string::npos)
            << change << ": " << status.message();
        // What the other program wrote must survive; with "rewritten" that is the old text with an
        // X at offset 100.
        EXPECT_EQ(Get(Path("image")), now) << change;
        const std::vector<std::string> left = changeName == "another file"
                                                  ? std::vector<std::string>{"image", "other"}
                                                  : std::vector<std::string>{"image"};
        EXPECT_EQ(Names(), left) << change;
        fs::remove(Path("other"));
    }
}

TEST_F(FileIoTest, CopyToAnotherFileSystemWritesFromTheMapping) {
    // Linux copies between file systems of different kinds only by hand.
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm here";
    std::string old(3 << 20, '\0');
    // The multiple of 7 repeats each 256 bytes, so alone it would make all 4096-byte blocks alike.
    // Adding the block number shifts each one: block 0 starts with 0 and block 1 with 1, and a
    // block copied to a neighbouring place shows.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + i / 4096);
    Put(Path("image"), old);
    // Lies outside the test's folder, so TearDown does not remove it; the last line of the test
    // does.
    const std::string out = (shm / ("brantix_copy_" + std::to_string(old.size()))).string();
    MappedFile source;
    ASSERT_TRUE(MappedFile::Open(Path("image"), source).ok());
    const std::string zz = "ZZ";
    // Offset 3145726 with two bytes ends exactly at the size of 3145728, the last place an edit
    // can go. The named string above keeps the view valid until the write.
    const Edit edits[] = {{(3 << 20) - 2, Bytes(zz)}};
    const Status status = WriteNewFile(out, source, edits);
    ASSERT_TRUE(status.ok()) << status.message();
    std::string want = old;
    want.replace(want.size() - 2, 2, "ZZ");
    // A plain true or false, because EXPECT_EQ would print both three-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(Get(out) == want);
    fs::remove(out);
}

}  // namespace
}  // namespace brantix::file_io
