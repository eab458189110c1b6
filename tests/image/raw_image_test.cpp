// A file with no header: its first byte at the base.
#include <gtest/gtest.h>

#include <vector>

#include "code_search.h"
#include "image.h"

namespace brantix::image {
namespace {

// One lookup in a file of file_size bytes placed at base. A row with an offset of 0 or more must
// be found there; in a row with -1 the error text is searched for inside the message, so a
// fragment is enough.
struct RawRow {
    std::uint64_t base;
    std::size_t file_size;
    std::uint64_t address;
    std::uint64_t size;
    std::int64_t offset;  // -1: an error
    const char* error;    // part of the message
};

// clang-format off
const RawRow kRawRows[] = {
    {0x08000000, 0x100, 0x08000000, 4, 0x00, ""},
    {0x08000000, 0x100, 0x080000FC, 4, 0xFC, ""},
    {0x08000000, 0x100, 0x080000FF, 1, 0xFF, ""},
    {0x08000000, 0x100, 0x080000FD, 4, -1, "80000FD+4 runs past the end of the file at 8000100"},
    {0x08000000, 0x100, 0x08000100, 1, -1, "8000100 is past the end of the file (8000000-8000100)"},
    {0x08000000, 0x100, 0x07FFFFFF, 1, -1, "7FFFFFF is before the file's base 8000000"},
    {0x08000000, 0x100, 0x00000000, 4, -1, "before the file's base"},
    {0,          0x100, 0x00000000, 4, 0x00, ""},
    {0,          0x100, 0x000000FF, 2, -1, "runs past the end"},
    {0xFFFFFFFFFFFFFF00, 0xFF,  0xFFFFFFFFFFFFFFFB, 4, 0xFB, ""},
    {0xFFFFFFFFFFFFFF00, 0xFF,  0xFFFFFFFFFFFFFFFD, 4, -1, "runs past the end"},
    {0xFFFFFFFFFFFFFF00, 0xFF,  0xFFFFFFFFFFFFFFFF, 1, -1, "past the end of the file"},
    // The last byte at the last address: the file's end is 2^64.
    {0xFFFFFFFFFFFFFF00, 0x100, 0xFFFFFFFFFFFFFFFC, 4, 0xFC, ""},
    {0xFFFFFFFFFFFFFF00, 0x100, 0xFFFFFFFFFFFFFFFF, 1, 0xFF, ""},
    {0xFFFFFFFFFFFFFF00, 0x100, 0xFFFFFFFFFFFFFFFE, 4, -1, "FFFFFFFFFFFFFFFE+4 runs past the end of the file at 10000000000000000"},
    {0xFFFFFFFFFFFFFF00, 0x100, 0xFFFFFFFFFFFFFEFF, 1, -1, "is before the file's base"},
    {0xFFFFFF00,         0x100, 0xFFFFFFFC, 4, 0xFC, ""},
    {0xFFFFFF00,         0x100, 0x100000000, 1, -1, "100000000 is past the end of the file (FFFFFF00-100000000)"},
};
// clang-format on

TEST(RawImage, MapsFromTheBase) {
    for (const RawRow& row : kRawRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.base << " " << row.address);
        std::vector<std::uint8_t> file(row.file_size);
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        const ImageResult read = ReadImage(file, row.base);
        // The file itself can be placed in every row, the error rows too: those must fail in
        // Locate, not here.
        ASSERT_TRUE(read.image) << read.error;
        EXPECT_EQ(read.image->kind, ImageKind::Raw);
        // With no header, nothing in the file names an instruction set.
        EXPECT_FALSE(read.image->default_isa);
        const LocateResult at = Locate(*read.image, row.address, row.size);
        if (row.offset < 0) {
            EXPECT_FALSE(at.location);
            EXPECT_NE(at.error.find(row.error), std::string::npos) << at.error;
            continue;
        }
        ASSERT_TRUE(at.location) << at.error;
        EXPECT_EQ(at.location->file_offset, static_cast<std::uint64_t>(row.offset));
        // The bytes must be a view into the caller's buffer, not a copy: for address 080000FC the
        // pointer is file.data() + 0xFC. The file therefore has to outlive the image and its
        // locations.
        EXPECT_EQ(at.location->bytes.data(), file.data() + row.offset);
        EXPECT_EQ(at.location->bytes.size(), row.size);
        EXPECT_FALSE(at.location->module_offset);
    }
}

// A file whose last byte is the last address: its segment, and the code
// runs find searches, hold every byte, the last one too.
TEST(RawImage, EndsAtTheTopOfTheAddressSpace) {
    const std::vector<std::uint8_t> file(0x100);
    const ImageResult read = ReadImage(file, 0xFFFFFFFFFFFFFF00);
    ASSERT_TRUE(read.image) << read.error;
    const Segment& s = read.image->segments.at(0);
    // The last address is inclusive because the exclusive end, FFFFFFFFFFFFFF00 + 0x100, wraps to
    // 0 in 64 bits.
    EXPECT_EQ(s.content_last(), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_TRUE(s.InContent(0xFFFFFFFFFFFFFFFF));
    // Address 0 is what the wrapped end would be, so it must not count as inside.
    EXPECT_FALSE(s.InContent(0));
    // The text gives the true end, 2^64, in 17 hex digits, which no 64-bit value can hold.
    EXPECT_EQ(DescribeSegment(s), "raw FFFFFFFFFFFFFF00-10000000000000000 (file 0)");
    // The runs' exclusive end cannot be 2^64: it stops one short.
    EXPECT_EQ(
        CodeRuns(*read.image),
        (std::vector<StateRun>{{0xFFFFFFFFFFFFFF00, 0xFFFFFFFFFFFFFFFF, CodeState::Unknown}}));
    const CodeSearch search = ChooseCodeRuns(*read.image, {Isa::A64, Isa::A64, std::nullopt});
    ASSERT_EQ(search.problem.kind, SearchProblemKind::None);
    ASSERT_EQ(search.runs.size(), 1u);
    // The end less the beginning of the run above would give only 0xFF bytes; 0x100 shows that the
    // search does not lose the byte at the last address.
    EXPECT_EQ(search.runs[0].bytes.size(), 0x100u);
    // A 32-bit instruction set has no address there.
    EXPECT_EQ(ChooseCodeRuns(*read.image, {Isa::Arm, Isa::Arm, std::nullopt}).problem.kind,
              SearchProblemKind::PastAddressSpace);
}

// Without a base the four bytes lie at addresses 0 to 3, and the single run ends at 4, exclusive.
// Nothing in a raw file tells code from data, so its state is Unknown.
TEST(RawImage, DefaultBaseIsZero) {
    const std::vector<std::uint8_t> file = {1, 2, 3, 4};
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    EXPECT_EQ(read.image->segments.at(0).address, 0u);
    EXPECT_EQ(StateAt(*read.image, 0), CodeState::Unknown);
    const std::vector<StateRun> runs = CodeRuns(*read.image);
    EXPECT_EQ(runs, (std::vector<StateRun>{{0, 4, CodeState::Unknown}}));
}

// A file ReadImage must refuse as a whole: an empty one at whatever base, or one longer than the
// room above its base. From FFFFFFFFFFFFFF00 there are 0x100 addresses left, so 0x101 bytes are
// one too many, while the 0x100 bytes of the tests above still fit.
struct RawErrorRow {
    std::uint64_t base;
    std::size_t file_size;
    const char* error;
};

// clang-format off
const RawErrorRow kRawErrorRows[] = {
    {0,                  0,     "the file is empty"},
    {0x08000000,         0,     "the file is empty"},
    {0xFFFFFFFFFFFFFF00, 0x101, "the file (257 bytes) at base FFFFFFFFFFFFFF00 runs past the end of the address space"},
    {0xFFFFFFFFFFFFFFFF, 2,     "runs past the end of the address space"},
};
// clang-format on

TEST(RawImage, RefusesWhatCannotBePlaced) {
    for (const RawErrorRow& row : kRawErrorRows) {
        SCOPED_TRACE(row.error);
        const std::vector<std::uint8_t> file(row.file_size);
        const ImageResult read = ReadImage(file, row.base);
        EXPECT_FALSE(read.image);
        EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    }
}

// Two rules are tried: the base is a multiple of the instruction size, and the last byte has an
// address the instruction set can reach. 8000002 suits Thumb's two-byte steps but not ARM's four.
// Sixteen bytes from FFFFFFF0 end at FFFFFFFF, the last 32-bit address; from FFFFFFF4 they would
// end at 100000003, which only A64 can reach.
TEST(RawImage, PlacementByTheBaseAndTheInstructionSet) {
    struct Row {
        std::uint64_t base;
        Isa isa;
        PlacementKind kind;
        const char* words;
    };
    // clang-format off
    const Row rows[] = {
        {0x8000000, Isa::Arm, PlacementKind::None, ""},
        {0x8000002, Isa::Thumb, PlacementKind::None, ""},
        {0x8000002, Isa::Arm, PlacementKind::NotAligned, "--base 8000002 is not a multiple of 4, the size of arm's instructions: give 8000000 or 8000004"},
        {0xFFFFFFF0, Isa::Arm, PlacementKind::None, ""},
        {0xFFFFFFF4, Isa::Arm, PlacementKind::PastAddresses, "--base FFFFFFF4: the file's 16 bytes would run past the end of arm's addresses (FFFFFFFF)"},
        {0xFFFFFFF4, Isa::A64, PlacementKind::None, ""},
    };
    // clang-format on
    const std::vector<std::uint8_t> file(16);
    for (const Row& row : rows) {
        const ImageResult read = ReadImage(file, row.base);
        // ReadImage is not told the instruction set, so it takes every row, the refused ones too;
        // the rules belong to CheckPlacement.
        ASSERT_TRUE(read.image) << read.error;
        const PlacementProblem placed = CheckPlacement(*read.image, row.base, row.base, true, row.isa);
        EXPECT_EQ(placed.kind, row.kind) << std::hex << row.base;
        // The text is compared whole, not by a fragment, and must be empty when the placement is
        // good.
        EXPECT_EQ(DescribePlacement(placed), row.words) << std::hex << row.base;
    }
}

}  // namespace
}  // namespace brantix::image
