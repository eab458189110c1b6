// Finding branches as a library call: the runs an image is searched in and
// the hits and counts for a set of destinations.
#include "code_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "elf_writer.h"

namespace brantix::image {
namespace {

using fixtures::ElfFile;
using fixtures::WriteElf;

// BL 100 at 0, B 100 at 4, BL 200 at 8, zeros to 0x300.
std::vector<std::uint8_t> ArmRaw() {
    // Each branch holds a 24-bit offset in words, counted from its own address plus 8. 0x3E at 0
    // gives 0 + 8 + 0xF8 = 0x100, 0x3D at 4 gives 4 + 8 + 0xF4 = 0x100, and 0x7C at 8 gives 8 + 8
    // + 0x1F0 = 0x200. The zero words that follow decode as no branch.
    std::vector<std::uint8_t> bytes(0x300);
    const std::uint8_t words[] = {0x3E, 0x00, 0x00, 0xEB, 0x3D, 0x00, 0x00, 0xEA,
                                  0x7C, 0x00, 0x00, 0xEB};
    std::copy(std::begin(words), std::end(words), bytes.begin());
    return bytes;
}

TEST(FindBranches, CountsEachDestinationAsGiven) {
    const std::vector<std::uint8_t> file = ArmRaw();
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    const CodeSearch search = ChooseCodeRuns(*read.image, SearchOptions{});
    ASSERT_EQ(search.problem.kind, SearchProblemKind::None);
    ASSERT_EQ(search.runs.size(), 1u);
    EXPECT_EQ(search.width, Isa::Arm);

    // 101 is 100 in ARM state (bit 0 says Thumb); 100 is given twice.
    const std::vector<std::uint64_t> destinations = {0x101, 0x200, 0x100, 0x400};
    // The total counts each matching branch once, while counts has a place for each destination as
    // listed. The two branches to 0x100 so show up under both 0x101 and 0x100, and 2 + 1 + 2 + 0
    // is more than the total of 3.
    const FoundBranches all = FindBranches(search, destinations, false);
    ASSERT_EQ(all.hits.size(), 3u);
    EXPECT_EQ(all.total, 3u);
    EXPECT_EQ(all.counts, (std::vector<std::uint64_t>{2, 1, 2, 0}));
    EXPECT_EQ(all.hits[1].origin, 4u);
    EXPECT_EQ(all.hits[1].destination, 0x100u);
    EXPECT_EQ(all.hits[2].destination, 0x200u);
    // A hit's bytes point into the file's own buffer, so file has to outlive the search and its
    // hits.
    EXPECT_EQ(all.hits[2].bytes.data(), file.data() + 8);
    EXPECT_EQ(all.hits[2].bytes.size(), 4u);

    // With true the plain B at 4 drops out, and the BL at 0 and the one at 8 stay.
    const FoundBranches calls = FindBranches(search, destinations, true);
    EXPECT_EQ(calls.total, 2u);
    EXPECT_EQ(calls.counts, (std::vector<std::uint64_t>{1, 1, 1, 0}));
}

// With progress the search goes in steps: the same hits, a 32-bit Thumb BL
// across a step's end among them, and the bytes searched reported rising
// to the whole.
TEST(FindBranches, ProgressInStepsFindsTheSame) {
    std::vector<std::uint8_t> file(9u << 20);
    // Halfwords 0xF001 and 0xF919: the offset is 0x1000 + 0x119 * 2 = 0x1232, and Thumb counts it
    // from the address plus 4, hence 0x1236.
    const std::uint8_t bl[] = {0x01, 0xF0, 0x19, 0xF9};  // BL +0x1236 from its address
    std::vector<std::uint64_t> destinations;
    // At 2 bytes before 4 MiB and 8 MiB the BL has one halfword on each side of the boundary; the
    // other two places are just after a boundary and the file's last four bytes.
    for (const std::size_t at : {(std::size_t{4} << 20) + 8, (std::size_t{4} << 20) - 2, (std::size_t{8} << 20) - 2,
                                 file.size() - 4}) {
        std::copy(std::begin(bl), std::end(bl), file.begin() + static_cast<std::ptrdiff_t>(at));
        destinations.push_back(at + 0x1236);
    }
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    SearchOptions options;
    options.isa = Isa::Thumb;
    const CodeSearch search = ChooseCodeRuns(*read.image, options);
    ASSERT_EQ(search.problem.kind, SearchProblemKind::None);
    const FoundBranches whole = FindBranches(search, destinations, false);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const FoundBranches stepped = FindBranches(
        search, destinations, false, false,
        [&reports](std::uint64_t searched, std::uint64_t total) { reports.emplace_back(searched, total); });
    ASSERT_EQ(whole.hits.size(), 4u);
    ASSERT_EQ(stepped.hits.size(), whole.hits.size());
    for (std::size_t i = 0; i < whole.hits.size(); ++i) {
        EXPECT_EQ(stepped.hits[i].origin, whole.hits[i].origin);
        EXPECT_EQ(stepped.hits[i].bytes.size(), 4u);
    }
    EXPECT_EQ(stepped.counts, whole.counts);
    ASSERT_EQ(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, file.size());
        if (i > 0) {
            EXPECT_GT(reports[i].first, reports[i - 1].first);
        }
    }
    EXPECT_EQ(reports.back().first, file.size());
}

TEST(ChooseCodeRuns, StatesFromTheSymbolsOrTheIsaGiven) {
    ElfFile f;
    f.segments = {{0x100, 0x8000, 0x40, 0x40, 5, 1}};
    f.sections = {{0x8000, 0x40, 6}};
    f.symtab = {{"$a", 0x8000, 0, 0, 1}, {"$d", 0x8008, 0, 0, 1}, {"$t", 0x8010, 0, 0, 1}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;

    // $a, $d and $t mark where ARM code, data and Thumb code begin. The ARM run is 0x8000 to
    // 0x8008, the 8 bytes up to 0x8010 are data, and the Thumb run starts there.
    const CodeSearch bySymbols = ChooseCodeRuns(*read.image, SearchOptions{});
    ASSERT_EQ(bySymbols.runs.size(), 2u);  // the data skipped
    EXPECT_EQ(bySymbols.runs[0].isa, Isa::Arm);
    EXPECT_EQ(bySymbols.runs[0].bytes.size(), 8u);
    EXPECT_EQ(bySymbols.runs[1].isa, Isa::Thumb);
    EXPECT_EQ(bySymbols.runs[1].address, 0x8010u);

    SearchOptions thumb;
    thumb.isa = Isa::Thumb;
    // A given isa overrides the mapping symbols: one Thumb run covers all 0x40 bytes, the data
    // included.
    const CodeSearch given = ChooseCodeRuns(*read.image, thumb);
    ASSERT_EQ(given.runs.size(), 1u);
    EXPECT_EQ(given.runs[0].isa, Isa::Thumb);
    EXPECT_EQ(given.runs[0].bytes.size(), 0x40u);

    SearchOptions v4t;
    // ARMv4T has no 64-bit state, so asking for A64 on it is refused.
    v4t.arch = Arch::V4T;
    v4t.isa = Isa::A64;
    EXPECT_EQ(ChooseCodeRuns(*read.image, v4t).problem.kind, SearchProblemKind::CoreLacks);
}

TEST(ChooseCodeRuns, RefusesWhatCannotBeSearched) {
    const std::vector<std::uint8_t> raw(0x200);
    // 0x200 bytes from 0xFFFFFF00 end at 0x100000100, past what 32 bits address. The read itself
    // succeeds; the refusal comes when runs are chosen, and A64 with its 64-bit addresses takes
    // the same image.
    const ImageResult high = ReadImage(raw, 0xFFFFFF00);
    ASSERT_TRUE(high.image) << high.error;
    const CodeSearch past = ChooseCodeRuns(*high.image, SearchOptions{});
    EXPECT_EQ(past.problem.kind, SearchProblemKind::PastAddressSpace);
    EXPECT_EQ(past.problem.address, 0xFFFFFF00u);
    SearchOptions a64;
    a64.isa = Isa::A64;
    EXPECT_EQ(ChooseCodeRuns(*high.image, a64).problem.kind, SearchProblemKind::None);

    ElfFile be32;
    // Reading accepts the big-endian file; it is the choice of runs that refuses it.
    be32.big_endian = true;
    be32.segments = {{0x100, 0x8000, 0x10, 0x10, 5, 1}};
    const std::vector<std::uint8_t> file = WriteElf(be32);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    EXPECT_EQ(ChooseCodeRuns(*read.image, SearchOptions{}).problem.kind,
              SearchProblemKind::BigEndianCode);
}

}  // namespace
}  // namespace brantix::image
