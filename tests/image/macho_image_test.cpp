// Mach-O files made by clang, ld64.lld and llvm-lipo (macho_fixture.h):
// segments against llvm-objdump's load commands, every instruction it
// disassembles located at its bytes, the Thumb flag's states against
// llvm-nm, fat slices at the offsets llvm-objdump gives; hostile headers
// made from the real files refused with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "image.h"
#include "macho_fixture.h"

namespace brantix::image {
namespace {

using fixtures::MachOArch;
using fixtures::MachOFixture;

// Sets the slice alone; the other choices keep their defaults, so a refusal can only come from the
// slice.
ReadChoice SliceChoice(const std::string& slice) {
    ReadChoice choice;
    choice.slice = slice;
    return choice;
}

// A choice meant for DS ROMs, used here to see a Mach-O file refuse it.
ReadChoice OverlayChoice(std::uint64_t id) {
    ReadChoice choice;
    choice.overlay = id;
    return choice;
}

// The first call builds all three files, whichever is asked for, and later calls share them for
// the rest of the run. A failed build is kept too, so a test has to check error before it uses the
// bytes. The files are const: a test that changes bytes works on a copy.
const MachOFixture& Thin(MachOArch arch) {
    static const MachOFixture arm64 =
        fixtures::BuildMachO(BRANTIX_IMAGE_WORK_DIR, MachOArch::Arm64);
    static const MachOFixture armv7 =
        fixtures::BuildMachO(BRANTIX_IMAGE_WORK_DIR, MachOArch::Armv7);
    static const MachOFixture x86 = fixtures::BuildMachO(BRANTIX_IMAGE_WORK_DIR, MachOArch::X86_64);
    return arch == MachOArch::Arm64 ? arm64 : arch == MachOArch::Armv7 ? armv7 : x86;
}

const MachOFixture& Fat() {
    // The calls to Thin in the argument list make sure both input files are on disk before
    // llvm-lipo runs. Should one of them have failed, llvm-lipo fails on it and the error ends up
    // in this fixture.
    static const MachOFixture fat =
        fixtures::BuildFat(BRANTIX_IMAGE_WORK_DIR, "fat_arm.macho",
                           {Thin(MachOArch::Armv7).path, Thin(MachOArch::Arm64).path});
    return fat;
}

// Segments as llvm-objdump lists them, each at slice_offset + fileoff, and
// every instruction it disassembles where the image locates it.
void ExpectAsObjdump(const MachOFixture& file, const std::string& arch, std::uint64_t slice_offset,
                     const Image& image) {
    const auto segments = fixtures::ObjdumpSegments(file.path, arch);
    // The loop below indexes both lists with i, so the counts must agree first. An ASSERT in a
    // helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(image.segments.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = image.segments[i];
        SCOPED_TRACE(segments[i].name);
        EXPECT_EQ(s.name, segments[i].name);
        EXPECT_EQ(s.address, segments[i].vmaddr);
        EXPECT_EQ(s.memory_size, segments[i].vmsize);
        EXPECT_EQ(s.content_size, segments[i].filesize);
        // A segment without file content, such as __PAGEZERO, has no bytes whose place could be
        // compared, so its offset is left open.
        if (segments[i].filesize != 0) {
            EXPECT_EQ(s.file_offset, slice_offset + segments[i].fileoff);
        }
        // initprot is three letters in the order read, write, execute: "r-x" has 'x' at index 2
        // and '-' at index 1, so it is executable and not writable.
        EXPECT_EQ(s.executable, segments[i].initprot[2] == 'x');
        EXPECT_EQ(s.writable, segments[i].initprot[1] == 'w');
    }
    const auto text = fixtures::ObjdumpText(file.path, arch);
    // Without this an empty or misread disassembly would pass, as the loop would have nothing to
    // check. The arm64 source has 11 instructions and the armv7 source 12.
    ASSERT_GE(text.size(), 8u);
    for (const auto& ins : text) {
        // The length is the instruction's own, 2 or 4 bytes in Thumb code, so the whole of it has
        // to lie in the image.
        const LocateResult at = Locate(image, ins.address, ins.bytes.size());
        ASSERT_TRUE(at.location) << at.error;
        ASSERT_TRUE(at.location->file_offset);
        // file_offset counts from the start of the whole file, not of the slice. For a fat file
        // the comparison therefore works only if the slice's offset has been added in.
        EXPECT_TRUE(std::equal(ins.bytes.begin(), ins.bytes.end(),
                               file.bytes.begin() + static_cast<long>(*at.location->file_offset)))
            << std::hex << ins.address;
        // Locate also hands out the bytes themselves; they must be the same ones that stand at the
        // offset it gives.
        EXPECT_TRUE(std::equal(ins.bytes.begin(), ins.bytes.end(), at.location->bytes.begin()));
    }
}

// Each function symbol's state is its [Thumb] mark; the bytes before the
// text (the header and load commands) are data.
void ExpectStatesAsNm(const MachOFixture& file, const std::string& arch, const Image& image) {
    const auto symbols = fixtures::ObjdumpSymbols(file.path, arch);
    const auto text = fixtures::ObjdumpText(file.path, arch);
    std::size_t checked = 0;
    for (const auto& [name, symbol] : symbols) {
        // The name is tested before the section because __mh_execute_header marks the Mach-O
        // header at the start of __TEXT: it is data, whatever section llvm-nm prints for it.
        if (name == "__mh_execute_header" || symbol.section == "__TEXT,__const") {
            EXPECT_EQ(StateAt(image, symbol.value), CodeState::Data) << name;
            continue;
        }
        // Symbols of other sections, such as _value in __DATA,__data, are not checked here.
        if (symbol.section != "__TEXT,__text") continue;
        // The [Thumb] mark means something only in a 32-bit file, so A64 is decided first from the
        // image itself.
        const CodeState want = image.default_isa == Isa::A64 ? CodeState::A64
                               : symbol.thumb                ? CodeState::Thumb
                                                             : CodeState::Arm;
        EXPECT_EQ(StateAt(image, symbol.value), want) << name;
        ++checked;
    }
    // Each source has two global functions, _main and _leaf or _main and _thumb_fn. Fewer would
    // mean that symbols were lost on the way and the loop proved little.
    EXPECT_GE(checked, 2u);
    // The last instruction of the text, past every symbol, keeps the last one's state.
    const CodeState last = StateAt(image, text.back().address);
    // In the armv7 file this address lies in Lthumb_helper, which has no symbol of its own, so its
    // state can only carry over from _thumb_fn.
    EXPECT_NE(last, CodeState::Data);
    EXPECT_NE(last, CodeState::Unknown);
}

// Runs the same checks on both ARM files. A thin file starts at offset 0, so its segments' file
// offsets are compared with nothing added, and the empty arch leaves the --arch flag off the
// tools.
TEST(MachO, ThinFilesAsObjdumpReadsThem) {
    struct Row {
        MachOArch arch;
        const char* slice;
        Isa isa;
        bool signed_by_ld;  // ld64.lld signs for arm64 macOS (ad hoc), not for iOS
    };
    for (const Row& row : {Row{MachOArch::Arm64, "arm64", Isa::A64, true},
                           Row{MachOArch::Armv7, "armv7", Isa::Arm, false}}) {
        SCOPED_TRACE(row.slice);
        const MachOFixture& file = Thin(row.arch);
        ASSERT_EQ(file.error, "");
        const ImageResult read = ReadImage(file.bytes, std::nullopt);
        ASSERT_TRUE(read.image) << read.error;
        const Image& image = *read.image;
        EXPECT_EQ(image.kind, ImageKind::MachO);
        EXPECT_EQ(image.default_isa, row.isa);
        EXPECT_EQ(image.slice, row.slice);
        EXPECT_EQ(image.slice_offset, 0u);
        EXPECT_EQ(image.code_signature, row.signed_by_ld);
        EXPECT_TRUE(image.position_independent);  // ld64.lld links MH_PIE executables
        ExpectAsObjdump(file, "", 0, image);
        ExpectStatesAsNm(file, "", image);
        // Naming its own slice is allowed; another is not.
        EXPECT_TRUE(ReadImage(file.bytes, std::nullopt, SliceChoice(row.slice)).image);
        // armv7s is a name neither row has, so the same choice must fail for both, and the message
        // has to repeat the name asked for.
        EXPECT_NE(ReadImage(file.bytes, std::nullopt, SliceChoice("armv7s"))
                      .error.find("holds no slice armv7s"),
                  std::string::npos);
    }
}

TEST(MachO, DataInTheTextSegmentIsNotCode) {
    const MachOFixture& file = Thin(MachOArch::Arm64);
    ASSERT_EQ(file.error, "");
    const ImageResult read = ReadImage(file.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    // __TEXT,__const holds words that decode as BL and B: data, so find
    // skips them.
    const auto text = fixtures::ObjdumpText(file.path, "");
    // An A64 instruction is always 4 bytes, so the last address plus 4 is the first byte past the
    // code.
    const std::uint64_t text_end = text.back().address + 4;
    // Every run that is not data must stay between the first and the last instruction. This also
    // catches code states given to the header before the text or the constants after it.
    for (const StateRun& run : CodeRuns(*read.image)) {
        if (run.state != CodeState::Data) {
            EXPECT_GE(run.begin, text.front().address);
            EXPECT_LE(run.end, text_end);
        }
    }
    EXPECT_EQ(StateAt(*read.image, text_end), CodeState::Data);
}

// Each slice is read by name and then held to the same checks as a thin file, now with its own
// offset added. With two ARM slices and no name the read must fail, and the message must list what
// can be chosen.
TEST(MachO, FatSlicesAtTheirOffsets) {
    const MachOFixture& fat = Fat();
    ASSERT_EQ(fat.error, "");
    const auto slices = fixtures::ObjdumpSlices(fat.path);
    ASSERT_EQ(slices.size(), 2u);
    for (const auto& slice : slices) {
        SCOPED_TRACE(slice.arch);
        const ImageResult read = ReadImage(fat.bytes, std::nullopt, SliceChoice(slice.arch));
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->slice, slice.arch);
        EXPECT_EQ(read.image->slice_offset, slice.offset);
        // A slice at 0 would make the offset checks below pass even if the reader never added the
        // offset.
        EXPECT_NE(slice.offset, 0u);
        ExpectAsObjdump(fat, slice.arch, slice.offset, *read.image);
        ExpectStatesAsNm(fat, slice.arch, *read.image);
    }
    const ImageResult none = ReadImage(fat.bytes, std::nullopt);
    EXPECT_FALSE(none.image);
    EXPECT_NE(none.error.find("2 ARM slices"), std::string::npos) << none.error;
    for (const auto& slice : slices) {
        EXPECT_NE(none.error.find(slice.arch + " (file "), std::string::npos) << none.error;
    }
    // Offsets in the messages are hex without a prefix: "file 4000" is byte 16384, where the armv7
    // slice begins. An unknown name must list the slices in table order.
    EXPECT_NE(ReadImage(fat.bytes, std::nullopt, SliceChoice("arm64e"))
                  .error.find("no slice arm64e; its slices: armv7 (file 4000), arm64 (file "),
              std::string::npos);
}

// One ARM slice beside an x86_64 one leaves nothing to choose, so the read succeeds with no name
// given. Asking for the x86_64 slice is a different error from asking for one that does not exist.
TEST(MachO, TheOnlyArmSliceIsTakenWithoutAChoice) {
    const MachOFixture fat =
        fixtures::BuildFat(BRANTIX_IMAGE_WORK_DIR, "fat_x86_arm64.macho",
                           {Thin(MachOArch::X86_64).path, Thin(MachOArch::Arm64).path});
    ASSERT_EQ(fat.error, "");
    const ImageResult read = ReadImage(fat.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    EXPECT_EQ(read.image->slice, "arm64");
    // What a front end offers to choose: the ARM slices only, in table order.
    EXPECT_EQ(FatArmSlices(fat.bytes), (std::vector<std::string>{"arm64"}));
    EXPECT_EQ(FatArmSlices(Fat().bytes), (std::vector<std::string>{"armv7", "arm64"}));
    // A thin file has no slice table, which gives an empty list and not a list of one.
    EXPECT_TRUE(FatArmSlices(Thin(MachOArch::Arm64).bytes).empty());
    std::vector<std::uint8_t> cut = Fat().bytes;
    // The fat header takes 8 bytes and each entry 20, so two entries need 48. At 40 the second,
    // which starts at 28, is cut after 12 bytes, and the whole list comes back empty, not just the
    // first name.
    cut.resize(40);  // the table's second entry cut off
    EXPECT_TRUE(FatArmSlices(cut).empty());
    const ImageResult x86 = ReadImage(fat.bytes, std::nullopt, SliceChoice("x86_64"));
    EXPECT_EQ(x86.error, "slice x86_64 holds no ARM code");
    const ImageResult thin_x86 = ReadImage(Thin(MachOArch::X86_64).bytes, std::nullopt);
    EXPECT_EQ(thin_x86.error, "the Mach-O file is for x86_64, not ARM");
}

// A choice that makes no sense for the kind of file is refused with a reason and not silently
// ignored: a base address or an overlay for a Mach-O file, a slice for raw bytes.
TEST(MachO, ChoicesThatDoNotApply) {
    const MachOFixture& file = Thin(MachOArch::Arm64);
    ASSERT_EQ(file.error, "");
    EXPECT_NE(ReadImage(file.bytes, 0x1000).error.find("a base address does not apply to a Mach-O"),
              std::string::npos);
    EXPECT_NE(ReadImage(file.bytes, std::nullopt, OverlayChoice(1)).error.find("DS ROM"),
              std::string::npos);
    // Zeros carry no Mach-O magic, so the file is taken as raw and has no slices to name.
    const std::vector<std::uint8_t> raw(64, 0);
    EXPECT_NE(ReadImage(raw, std::nullopt, SliceChoice("arm64")).error.find("fat Mach-O"),
              std::string::npos);
}

// The load commands of a thin file at offset base: (offset, cmd, cmdsize).
struct Command {
    // Offset from the start of the file, so that a field is written at this plus its place in the
    // command.
    std::size_t at;
    std::uint32_t cmd, size;
};
// Thin files here are little-endian, while the fat header and its table are big-endian, which is
// what big is for: the bytes 00 00 00 02 read as 2 with it and as 0x02000000 without. All four
// bytes must lie inside b, as nothing here checks it.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at, bool big = false) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= std::uint32_t{b[at + static_cast<std::size_t>(i)]} << (big ? 8 * (3 - i) : 8 * i);
    }
    return v;
}
// Writes in the same byte order that Get32 reads, over existing bytes; b never grows.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(v >> (big ? 8 * (3 - i) : 8 * i));
    }
}
// Works for 64-bit thin files only: their header takes 32 bytes, with the number of commands at
// 16. Each command starts with its type and then its size, and the size leads to the next one. It
// has to run before a size is changed, as it follows whatever is there.
std::vector<Command> Commands(const std::vector<std::uint8_t>& b) {
    std::vector<Command> out;
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < Get32(b, 16); ++i) {
        out.push_back({at, Get32(b, at), Get32(b, at + 4)});
        at += Get32(b, at + 4);
    }
    return out;
}
// nth counts matches from 0 and goes down only when cmd matches, because && stops before it
// otherwise. Find(b, 0x19, 1) is thus the second LC_SEGMENT_64, here __TEXT after __PAGEZERO. No
// match gives offset 0, so a write based on it would land in the header.
Command Find(const std::vector<std::uint8_t>& b, std::uint32_t cmd, int nth = 0) {
    for (const Command& c : Commands(b)) {
        if (c.cmd == cmd && nth-- == 0) return c;
    }
    return {0, 0, 0};
}

// Each row changes one field of a good file and expects a refusal whose message names that field's
// problem. As the rest stays valid, the message shows which check stopped the read.
TEST(MachO, HostileHeadersAreRefusedWithTheReason) {
    const MachOFixture& thin = Thin(MachOArch::Arm64);
    const MachOFixture& fat = Fat();
    ASSERT_EQ(thin.error, "");
    ASSERT_EQ(fat.error, "");
    using Bytes = std::vector<std::uint8_t>;
    struct Row {
        const char* name;
        bool on_fat;
        std::function<void(Bytes&)> mutate;
        // A part of the message is enough; addresses and sizes that depend on the linker are left
        // out of it.
        const char* error;
    };
    // In a thin file 16 holds the number of commands and 20 their total size. In an LC_SEGMENT_64
    // the address is at 24, the memory size at 32, the file offset at 40 and the section count at
    // 64; the first three are 64-bit, and Put32 replaces their low half. In a fat file 8 + 20 + 8
    // = 36 is the second entry's offset field, past the 8-byte header and the first 20-byte entry.
    // Table fields are written big-endian, those inside a slice little-endian.
    const Row rows[] = {
        {"cut in the header", false, [](Bytes& b) { b.resize(20); },
         "the Mach-O header (28 bytes) is cut off by the end of the file (20 bytes)"},
        {"commands past the file", false, [](Bytes& b) { Put32(b, 20, 0x7FFFFFF0); },
         "the Mach-O load commands (2147483632 bytes after the header) run past the end of the "
         "file"},
        {"a command past sizeofcmds", false, [](Bytes& b) { Put32(b, 16, Get32(b, 16) + 1); },
         "lies past the"},
        {"a cmdsize of 0", false, [](Bytes& b) { Put32(b, 32 + 4, 0); },
         "load command 0 has a size of 0 bytes"},
        {"a cmdsize past the commands", false, [](Bytes& b) { Put32(b, 32 + 4, Get32(b, 20) + 8); },
         "runs past the end of the load commands"},
        {"sections more than the command holds", false,
         [](Bytes& b) { Put32(b, Find(b, 0x19, 1).at + 64, 1000); }, "lists 1000 sections"},
        {"a segment past the file", false,
         [](Bytes& b) { Put32(b, Find(b, 0x19, 1).at + 40, 0x40000000); },
         "segment __TEXT (file 40000000+4000) runs past the end of the file"},
        {"file size over memory size", false,
         [](Bytes& b) { Put32(b, Find(b, 0x19, 1).at + 32, 0x100); },
         "segment __TEXT's file size 16384 exceeds its memory size 256"},
        {"overlapping segments", false,
         [](Bytes& b) { Put32(b, Find(b, 0x19, 2).at + 24, 0x2000); }, "overlap in memory"},
        {"a symbol table past the file", false,
         [](Bytes& b) { Put32(b, Find(b, 0x2).at + 12, 0x10000000); },
         "the symbol table (268435456 entries"},
        {"encrypted", false,
         [](Bytes& b) {
             const Command uuid = Find(b, 0x1B);  // LC_UUID: 24 bytes, as LC_ENCRYPTION_INFO_64
             // Only the type changes. The size of 24 bytes fits both commands, so the walk over
             // the commands still works and the refusal can come only from the encryption.
             Put32(b, uuid.at, 0x2C);
             // cryptid is the fifth word of the command, after type, size, offset and length; any
             // value but 0 means encrypted.
             Put32(b, uuid.at + 16, 1);
         },
         "the arm64 code is encrypted (LC_ENCRYPTION_INFO cryptid 1)"},
        {"an LC_SEGMENT in a 64-bit file", false,
         [](Bytes& b) { Put32(b, Find(b, 0x19, 1).at, 0x1); }, "is LC_SEGMENT in a 64-bit file"},
        {"a slice table past the file", true, [](Bytes& b) { Put32(b, 4, 0x10000000, true); },
         "the fat file's table of 268435456 slices runs past the end of the file"},
        {"a slice past the file", true, [](Bytes& b) { Put32(b, 8 + 20 + 8, 0xFFFFF000, true); },
         "slice arm64 (file FFFFF000+"},
        {"a slice inside the fat header", true, [](Bytes& b) { Put32(b, 8 + 20 + 8, 8, true); },
         "slice arm64 (file 8) starts inside the fat header"},
        {"a slice that is another CPU's", true,
         [](Bytes& b) { Put32(b, Get32(b, 8 + 20 + 8, true) + 4, 12); },
         "is listed as arm64 but holds arm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, since the fixtures are shared by all tests of the run.
        Bytes bytes = row.on_fat ? fat.bytes : thin.bytes;
        row.mutate(bytes);
        // The fat file has two ARM slices and would be refused without a choice, which would hide
        // the error the row is after.
        const ImageResult read =
            ReadImage(bytes, std::nullopt, row.on_fat ? SliceChoice("arm64") : ReadChoice{});
        EXPECT_FALSE(read.image);
        EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    }
}

}  // namespace
}  // namespace brantix::image
