// ELF files made by GNU as and ld (elf_fixture.h): ARM code, Thumb code and
// data at unusual addresses and file offsets, in both byte orders, and an
// AArch64 file above 4 GiB; segments checked against readelf, states
// against the labels the assembler placed.
#include <gtest/gtest.h>

#include <map>

#include "bits.h"
#include "elf_fixture.h"
#include "image.h"

namespace brantix::image {
namespace {

using fixtures::ElfFixture;
using fixtures::ElfTool;

// Pairs segments with readelf's loads by index, so their order is checked too. A failed ASSERT
// here leaves only this helper, and the calling test goes on.
void ExpectSegmentsAsReadelf(const ElfFixture& elf, const Image& image) {
    const auto loads = fixtures::ReadelfLoads(elf.path);
    ASSERT_EQ(image.segments.size(), loads.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
        EXPECT_EQ(image.segments[i].file_offset, loads[i].offset) << i;
        EXPECT_EQ(image.segments[i].address, loads[i].vaddr) << i;
        EXPECT_EQ(image.segments[i].content_size, loads[i].filesz) << i;
        EXPECT_EQ(image.segments[i].memory_size, loads[i].memsz) << i;
        // readelf prints the flags in fixed columns, with E in the third: "R E" is executable, "RW
        // " is not.
        EXPECT_EQ(image.segments[i].executable, loads[i].flags[2] == 'E') << i;
    }
}

// Every mapping symbol readelf lists gives its state at its address.
void ExpectMappingSymbolsAsReadelf(const ElfFixture& elf, const Image& image) {
    // Counts the mapping symbols at each address first. Where two share an address the symbol
    // alone does not tell which state holds there, so the second loop skips that address.
    std::map<std::uint64_t, int> at_address;
    const auto symbols = fixtures::ReadelfSymbols(elf.path, false);
    for (const auto& s : symbols) {
        if (s.name.size() >= 2 && s.name[0] == '$') ++at_address[s.value];
    }
    std::size_t checked = 0;
    for (const auto& s : symbols) {
        // The size test comes first because the letter after the dollar sign is read below.
        if (s.name.size() < 2 || s.name[0] != '$' || at_address[s.value] != 1) continue;
        // The letter picks the state: $a is Arm, $t Thumb, $x A64, and the rest, such as $d, count
        // as data.
        const CodeState expected = s.name[1] == 'a'   ? CodeState::Arm
                                   : s.name[1] == 't' ? CodeState::Thumb
                                   : s.name[1] == 'x' ? CodeState::A64
                                                      : CodeState::Data;
        EXPECT_EQ(StateAt(image, s.value), expected) << s.name << " at " << std::hex << s.value;
        ++checked;
    }
    // Without a minimum the check would pass on a file whose symbols were all skipped.
    EXPECT_GE(checked, 4u);
}

// One toolchain variant. code_big is the byte order of instructions, which can differ from that of
// data: BE8 keeps data big-endian but code little-endian, so its row says false while
// image.big_endian is expected to be true.
struct ArmRow {
    ElfTool tool;
    const char* name;
    bool code_big;
};

// clang-format off
const ArmRow kArmRows[] = {
    {ElfTool::ArmLittle, "little-endian", false},
    {ElfTool::ArmBig32,  "BE32",          true},
    {ElfTool::ArmBig8,   "BE8",           false},
};
// clang-format on

TEST(GnuElf, MixedArmThumbAndData) {
    for (const ArmRow& row : kArmRows) {
        SCOPED_TRACE(row.name);
        const ElfFixture elf = fixtures::MixedArmElf(BRANTIX_IMAGE_WORK_DIR, row.tool);
        // The fixture reports failure as text, and nothing below means anything without its file.
        ASSERT_EQ(elf.error, "");
        const ImageResult read = ReadImage(elf.bytes, std::nullopt);
        // Must stop the test, since the image is dereferenced on the next line.
        ASSERT_TRUE(read.image) << read.error;
        const Image& image = *read.image;
        EXPECT_EQ(image.default_isa, Isa::Arm);
        // Data is big-endian in both BE32 and BE8; the next check tells the two apart.
        EXPECT_EQ(image.big_endian, row.tool != ElfTool::ArmLittle);
        EXPECT_EQ(image.code_big_endian, row.code_big);
        EXPECT_FALSE(image.position_independent);  // ET_EXEC at its linked addresses
        EXPECT_EQ(image.state_source, StateSource::MappingSymbols);
        ExpectSegmentsAsReadelf(elf, image);
        ExpectMappingSymbolsAsReadelf(elf, image);

        // The table below probes both sides of each change of state: arm_data - 1 is the last Arm
        // byte, arm_data the first data byte, and arm_data + 7 is still data. A Thumb function's
        // symbol has bit 0 set as the Thumb mark, so it is masked off to get the real address;
        // 1ull keeps the mask 64 bits wide.
        const auto& sym = elf.symbols;
        // clang-format off
        const struct { std::uint64_t address; CodeState state; } states[] = {
            {sym.at("arm_code"),                CodeState::Arm},
            {sym.at("arm_data") - 1,            CodeState::Arm},
            {sym.at("arm_data"),                CodeState::Data},
            {sym.at("arm_data") + 7,            CodeState::Data},
            {sym.at("arm_after_data"),          CodeState::Arm},
            {sym.at("thumb_code") & ~1ull,      CodeState::Thumb},
            {sym.at("thumb_leaf") & ~1ull,      CodeState::Thumb},
            {sym.at("thumb_pool"),              CodeState::Data},
            {sym.at("thumb_pool") + 3,          CodeState::Data},
            {sym.at("thumb_after_pool") & ~1ull, CodeState::Thumb},
            {sym.at("rodata_words"),            CodeState::Data},
            {sym.at("data_words"),              CodeState::Data},
        };
        // clang-format on
        for (const auto& s : states) {
            EXPECT_EQ(StateAt(image, s.address), s.state) << std::hex << s.address;
        }
        EXPECT_EQ(sym.at("arm_code"), 0xA04010u);
        // Confirms that the symbols do carry the Thumb bit, which the masks above rely on.
        EXPECT_EQ(sym.at("thumb_code") & 1, 1u);

        // The data words in the file's byte order, where readelf's segment
        // puts them.
        const LocateResult words = Locate(image, sym.at("arm_data"), 4);
        ASSERT_TRUE(words.location) << words.error;
        // The word is 0x11223344, so its first byte is 0x11 in a big-endian file and 0x44 in a
        // little-endian one.
        const std::vector<std::uint8_t> expected =
            image.big_endian ? std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}
                             : std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(
            std::vector<std::uint8_t>(words.location->bytes.begin(), words.location->bytes.end()),
            expected);
        // Comparing pointers shows that the location is a view into the file's bytes and not a
        // copy, so elf.bytes must outlive its use.
        EXPECT_EQ(words.location->bytes.data(), elf.bytes.data() + *words.location->file_offset);

        // bss has an address but no bytes in the file, so Locate has to give a reason instead of a
        // location.
        const LocateResult bss = Locate(image, sym.at("bss_words"), 4);
        EXPECT_NE(bss.error.find("zero-filled memory"), std::string::npos) << bss.error;

        // find's runs: the two code segments, the data in them as Data.
        const std::vector<StateRun> runs = CodeRuns(image);
        // Set when a run starts exactly at arm_data; otherwise the checks inside that branch could
        // be passed over without notice.
        bool data_run = false;
        for (const StateRun& run : runs) {
            // One byte at the start of the run is enough to learn which segment it belongs to.
            EXPECT_TRUE(image.segments[Locate(image, run.begin, 1).location->segment].executable);
            if (run.begin == sym.at("arm_data")) {
                // The run must stop exactly where Arm code resumes, neither split nor joined to
                // its neighbour.
                EXPECT_EQ(run.end, sym.at("arm_after_data"));
                EXPECT_EQ(run.state, CodeState::Data);
                data_run = true;
            }
            EXPECT_NE(run.state, CodeState::Unknown) << std::hex << run.begin;
        }
        EXPECT_TRUE(data_run);
        // The first run starts at arm_code, the same address checked above.
        EXPECT_EQ(runs.front().begin, 0xA04010u);
    }
}

TEST(GnuElf, AArch64AboveFourGiB) {
    const ElfFixture elf = fixtures::MixedA64Elf(BRANTIX_IMAGE_WORK_DIR);
    ASSERT_EQ(elf.error, "");
    const ImageResult read = ReadImage(elf.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const Image& image = *read.image;
    EXPECT_TRUE(image.elf64);
    EXPECT_EQ(image.default_isa, Isa::A64);
    ExpectSegmentsAsReadelf(elf, image);
    ExpectMappingSymbolsAsReadelf(elf, image);
    const auto& sym = elf.symbols;
    // This needs more than 32 bits, so an address cut to 32 bits anywhere on the way would fail
    // the lookups below.
    EXPECT_EQ(sym.at("a64_code"), 0x7100000010u);
    // clang-format off
    const struct { std::uint64_t address; CodeState state; } states[] = {
        {sym.at("a64_code"),           CodeState::A64},
        {sym.at("a64_data"),           CodeState::Data},
        {sym.at("a64_data") + 7,       CodeState::Data},
        {sym.at("a64_after_data"),     CodeState::A64},
        {sym.at("a64_leaf"),           CodeState::A64},
        {sym.at("rodata_words"),       CodeState::Unknown},  // no $d outside code from this assembler
    };
    // clang-format on
    for (const auto& s : states) {
        EXPECT_EQ(StateAt(image, s.address), s.state) << std::hex << s.address;
    }
    // BL a64_leaf, the first word, as the assembler encoded it.
    const LocateResult first = Locate(image, sym.at("a64_code"), 4);
    ASSERT_TRUE(first.location) << first.error;
    // A64 instructions are little-endian words.
    const std::uint32_t word = brantix::LoadLe32(first.location->bytes);
    // BL holds the distance from itself to the target in 4-byte units: a leaf 0x20 bytes ahead
    // gives 8, so the word is 0x94000008. The distance is not masked to the field, so the formula
    // holds for a forward branch only.
    EXPECT_EQ(word, 0x94000000u | ((sym.at("a64_leaf") - sym.at("a64_code")) >> 2));
}

// lld -Ttext at the image base: the headers' PT_LOAD and the code's share
// 0x10000. The loader's later mapping holds those addresses, so the code
// is read there; the other segments as readelf lists them.
TEST(GnuElf, LldHeadersUnderTheCodeGiveWayToIt) {
    const ElfFixture elf = fixtures::LldTextAtBaseElf(BRANTIX_IMAGE_WORK_DIR);
    ASSERT_EQ(elf.error, "");
    const auto loads = fixtures::ReadelfLoads(elf.path);
    // These asserts establish the layout the test is about: load 0 is the headers, at the same
    // address as load 1, the code. The index arithmetic below depends on it.
    ASSERT_EQ(loads.size(), 4u);
    ASSERT_EQ(loads[0].offset, 0u);  // the headers
    ASSERT_EQ(loads[0].vaddr, loads[1].vaddr);
    const ImageResult read = ReadImage(elf.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const Image& image = *read.image;
    // Four loads become three segments, as the headers' load is wholly replaced by the code.
    ASSERT_EQ(image.segments.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Names keep the program header's index, so segment 0 is LOAD[1] and each comparison reads
        // loads[i + 1].
        EXPECT_EQ(image.segments[i].name, "LOAD[" + std::to_string(i + 1) + "]");
        EXPECT_EQ(image.segments[i].address, loads[i + 1].vaddr) << i;
        EXPECT_EQ(image.segments[i].file_offset, loads[i + 1].offset) << i;
        EXPECT_EQ(image.segments[i].memory_size, loads[i + 1].memsz) << i;
    }
    const LocateResult start = Locate(image, elf.symbols.at("_start"), 4);
    ASSERT_TRUE(start.location) << start.error;
    // The shared address resolves to the code's file offset and not to 0, where the headers are.
    EXPECT_EQ(start.location->file_offset, loads[1].offset);
    // BL f, as the assembler encoded it.
    const std::uint32_t word = brantix::LoadLe32(start.location->bytes);
    // In Arm state the PC reads 8 bytes ahead, hence the - 8: a target 0x10 bytes after _start
    // gives (0x10 - 8) >> 2 = 2, so the word is 0xEB000002.
    EXPECT_EQ(word, 0xEB000000u | ((elf.symbols.at("f") - elf.symbols.at("_start") - 8) >> 2));
    EXPECT_EQ(StateAt(image, elf.symbols.at("g")), CodeState::Arm);
}

}  // namespace
}  // namespace brantix::image
