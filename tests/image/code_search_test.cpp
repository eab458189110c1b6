// Finding branches as a library call: the runs an image is searched in and
// the hits and counts for a set of destinations.
#include "code_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "branch_forms.h"
#include "elf_writer.h"

namespace brantix::image {
namespace {

using fixtures::ElfFile;
using fixtures::WriteElf;

// BL 100 at 0, B 100 at 4, BL 200 at 8, zeros to 0x300.
std::vector<std::uint8_t> ArmRaw() {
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
    const FoundBranches all = FindBranches(search, destinations, false);
    ASSERT_EQ(all.hits.size(), 3u);
    EXPECT_EQ(all.total, 3u);
    EXPECT_EQ(all.counts, (std::vector<std::uint64_t>{2, 1, 2, 0}));
    EXPECT_EQ(all.hits[1].origin, 4u);
    EXPECT_EQ(all.hits[1].destination, 0x100u);
    EXPECT_EQ(all.hits[2].destination, 0x200u);
    EXPECT_EQ(all.hits[2].bytes.data(), file.data() + 8);
    EXPECT_EQ(all.hits[2].bytes.size(), 4u);

    const FoundBranches calls = FindBranches(search, destinations, true);
    EXPECT_EQ(calls.total, 2u);
    EXPECT_EQ(calls.counts, (std::vector<std::uint64_t>{1, 1, 1, 0}));
}

// With progress the search goes in 4 MiB stretches: 32-bit Thumb BLs
// across a stretch's end and a B.W right after one are still found once
// each, the hits those of the search in one go.
TEST(FindBranches, InStretchesWithProgressFindsTheSame) {
    constexpr std::size_t kStretch = std::size_t{4} << 20;
    std::vector<std::uint8_t> file(2 * kStretch + 64);
    const std::uint64_t destination = 0x1000;
    const auto put = [&file, destination](std::string_view mnemonic, std::uint64_t at) {
        const ParsedForm parsed = ParseBranchForm(Isa::Thumb, mnemonic, {});
        const EncodedBranch encoded = EncodeBranch(Arch::V7, parsed.form, at, destination);
        ASSERT_TRUE(encoded.error.empty()) << encoded.error;
        std::copy_n(encoded.bytes.begin(), encoded.size, file.begin() + static_cast<long>(at));
    };
    put("BL", kStretch - 2);
    put("B.W", kStretch + 2);
    put("BL", 2 * kStretch - 2);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;
    SearchOptions options;
    options.isa = Isa::Thumb;
    const CodeSearch search = ChooseCodeRuns(*read.image, options);
    ASSERT_EQ(search.problem.kind, SearchProblemKind::None);
    const std::vector<std::uint64_t> destinations = {destination};

    const FoundBranches whole = FindBranches(search, destinations, false);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    const FoundBranches stretched = FindBranches(
        search, destinations, false, false,
        [&told](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
    std::vector<std::uint64_t> origins;
    for (const BranchHit& hit : stretched.hits) origins.push_back(hit.origin);
    EXPECT_EQ(origins, (std::vector<std::uint64_t>{kStretch - 2, kStretch + 2, 2 * kStretch - 2}));
    ASSERT_EQ(whole.hits.size(), stretched.hits.size());
    for (std::size_t i = 0; i < whole.hits.size(); ++i) {
        EXPECT_EQ(whole.hits[i].origin, stretched.hits[i].origin);
        EXPECT_EQ(whole.hits[i].bytes.size(), stretched.hits[i].bytes.size());
    }
    EXPECT_EQ(whole.counts, stretched.counts);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], std::make_pair(std::uint64_t{kStretch}, std::uint64_t{file.size()}));
    EXPECT_EQ(told[2], std::make_pair(std::uint64_t{file.size()}, std::uint64_t{file.size()}));
}

TEST(ChooseCodeRuns, StatesFromTheSymbolsOrTheIsaGiven) {
    ElfFile f;
    f.segments = {{0x100, 0x8000, 0x40, 0x40, 5, 1}};
    f.sections = {{0x8000, 0x40, 6}};
    f.symtab = {{"$a", 0x8000, 0, 0, 1}, {"$d", 0x8008, 0, 0, 1}, {"$t", 0x8010, 0, 0, 1}};
    const std::vector<std::uint8_t> file = WriteElf(f);
    const ImageResult read = ReadImage(file, std::nullopt);
    ASSERT_TRUE(read.image) << read.error;

    const CodeSearch bySymbols = ChooseCodeRuns(*read.image, SearchOptions{});
    ASSERT_EQ(bySymbols.runs.size(), 2u);  // the data skipped
    EXPECT_EQ(bySymbols.runs[0].isa, Isa::Arm);
    EXPECT_EQ(bySymbols.runs[0].bytes.size(), 8u);
    EXPECT_EQ(bySymbols.runs[1].isa, Isa::Thumb);
    EXPECT_EQ(bySymbols.runs[1].address, 0x8010u);

    SearchOptions thumb;
    thumb.isa = Isa::Thumb;
    const CodeSearch given = ChooseCodeRuns(*read.image, thumb);
    ASSERT_EQ(given.runs.size(), 1u);
    EXPECT_EQ(given.runs[0].isa, Isa::Thumb);
    EXPECT_EQ(given.runs[0].bytes.size(), 0x40u);

    SearchOptions v4t;
    v4t.arch = Arch::V4T;
    v4t.isa = Isa::A64;
    EXPECT_EQ(ChooseCodeRuns(*read.image, v4t).problem.kind, SearchProblemKind::CoreLacks);
}

TEST(ChooseCodeRuns, RefusesWhatCannotBeSearched) {
    const std::vector<std::uint8_t> raw(0x200);
    const ImageResult high = ReadImage(raw, 0xFFFFFF00);
    ASSERT_TRUE(high.image) << high.error;
    const CodeSearch past = ChooseCodeRuns(*high.image, SearchOptions{});
    EXPECT_EQ(past.problem.kind, SearchProblemKind::PastAddressSpace);
    EXPECT_EQ(past.problem.address, 0xFFFFFF00u);
    SearchOptions a64;
    a64.isa = Isa::A64;
    EXPECT_EQ(ChooseCodeRuns(*high.image, a64).problem.kind, SearchProblemKind::None);

    ElfFile be32;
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
