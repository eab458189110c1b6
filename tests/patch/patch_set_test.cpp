#include "patch_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace brantix::patch {
namespace {

struct Piece {
    std::uint64_t offset;
    std::size_t size;
    int line;
};

PatchSet MakeSet(const std::vector<Piece>& pieces) {
    PatchSet set;
    for (const Piece& piece : pieces) {
        set.Add(piece.offset, std::vector<std::uint8_t>(piece.size, 0xAA), piece.line);
    }
    return set;
}

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

struct OverlapCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::pair<int, int>> overlapping_lines;
};

// clang-format off
const OverlapCase kOverlapCases[] = {
    {"none",                 {{0x10, 4, 1}, {0x20, 4, 2}},                 {}},
    {"touching",             {{0x10, 4, 1}, {0x14, 4, 2}},                 {}},
    {"one byte shared",      {{0x10, 4, 1}, {0x13, 4, 2}},                 {{1, 2}}},
    {"same offset",          {{0x10, 2, 1}, {0x10, 4, 2}},                 {{1, 2}}},
    {"nested",               {{0x10, 16, 1}, {0x14, 2, 2}},                {{1, 2}}},
    {"later line lower",     {{0x20, 4, 1}, {0x1E, 4, 2}},                 {{1, 2}}},
    {"one spans two",        {{0x10, 2, 3}, {0x14, 2, 2}, {0x0F, 8, 1}},   {{1, 2}, {1, 3}}},
    {"three on one byte",    {{0x10, 1, 1}, {0x10, 1, 2}, {0x10, 1, 3}},   {{1, 2}, {1, 3}}},
    {"a chain",              {{0x14, 4, 3}, {0x10, 4, 1}, {0x12, 4, 2}},   {{1, 2}, {2, 3}}},
    {"inside a long one",    {{0x10, 2, 2}, {0x00, 64, 1}, {0x11, 4, 3}},  {{1, 2}, {1, 3}}},
    {"far apart pairs",      {{0x90, 4, 4}, {0x10, 4, 1}, {0x12, 4, 2}, {0x92, 1, 3}}, {{1, 2}, {3, 4}}},
    {"empty record",         {{0x10, 0, 1}, {0x10, 4, 2}},                 {}},
    {"end of the range",     {{kTop - 3, 4, 1}, {kTop, 1, 2}},             {{1, 2}}},
    {"touching the top",     {{kTop - 3, 3, 1}, {kTop, 1, 2}},             {}},
    {"beyond the range",     {{kTop - 3, 8, 1}, {kTop, 1, 2}},             {{1, 2}}},
};
// clang-format on

TEST(PatchSetTest, NamesEachOverlappingLineOnceByLine) {
    for (const OverlapCase& c : kOverlapCases) {
        const PatchSet set = MakeSet(c.pieces);
        std::vector<std::pair<int, int>> lines;
        for (const Overlap& overlap : set.FindOverlaps()) {
            lines.emplace_back(std::min(overlap.first.line, overlap.second.line),
                               std::max(overlap.first.line, overlap.second.line));
            EXPECT_LE(overlap.first.offset, overlap.second.offset) << c.name;
        }
        EXPECT_EQ(lines, c.overlapping_lines) << c.name;
    }
}

// Thousands of lines on one place: each named once, not every pair.
TEST(PatchSetTest, SameBytesManyTimesAreNamedOncePerLine) {
    PatchSet set;
    for (int line = 1; line <= 3000; ++line) set.Add(0x100, {1, 2, 3, 4}, line);
    const std::vector<Overlap> overlaps = set.FindOverlaps();
    ASSERT_EQ(overlaps.size(), 2999u);
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        EXPECT_EQ(overlaps[i].first.line, 1);
        EXPECT_EQ(overlaps[i].second.line, static_cast<int>(i) + 2);
    }
}

TEST(PatchSetTest, RecordsAscendingSameOffsetInLineOrder) {
    const PatchSet set = MakeSet({{0x30, 1, 1}, {0x10, 1, 2}, {0x20, 1, 3}, {0x10, 2, 4}});
    std::vector<int> lines;
    for (const PatchRecord& record : set.records()) lines.push_back(record.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 4, 3, 1}));
}

// A large set in a scrambled order, its offsets often equal and its runs
// of 1 to 11 bytes: the order of a stable sort, each record whole, both
// when half the set was looked at before the rest came and at the end, and
// in a copy; the same overlaps as the records added in order. Enough
// records for several of the set's blocks; offsets that differ in every
// byte, and offsets close enough for the sort's keys to be packed.
TEST(PatchSetTest, LargeSetSortsAsAStableSortDoes) {
    for (const bool narrow : {false, true}) {
        std::mt19937_64 random(23);
        std::vector<std::uint64_t> offsets;
        for (int i = 0; i < 150000; ++i) {
            const std::uint64_t value = random();
            // Narrow, wide and repeated offsets, the top of the range among them.
            switch (i % 4) {
                case 0: offsets.push_back(value & 0xFF); break;
                case 1: offsets.push_back(narrow ? 0x1000 + (value & 0xFFFFF) : value); break;
                case 2: offsets.push_back(offsets[static_cast<std::size_t>(value % offsets.size())]); break;
                default: offsets.push_back(narrow ? 0x100000 - (value & 0xFFFF) : kTop - (value & 0xFFFF)); break;
            }
        }
        const auto bytesOf = [](std::size_t i) {
            std::vector<std::uint8_t> bytes(1 + i % 11);
            for (std::size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<std::uint8_t>((i >> (8 * (b % 3))) + b);
            return bytes;
        };
        PatchSet set;
        const auto expectSorted = [&](const PatchSet& one, std::size_t count) {
            std::vector<std::size_t> wanted(count);
            for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = i;
            std::stable_sort(wanted.begin(), wanted.end(),
                             [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
            const PatchRecords records = one.records();
            ASSERT_EQ(records.size(), wanted.size());
            for (std::size_t at = 0; at < wanted.size(); ++at) {
                const std::size_t i = wanted[at];
                const PatchRecord record = records[at];
                ASSERT_EQ(record.line, static_cast<int>(i) + 1)
                    << "at " << at << " of " << count << (narrow ? ", narrow" : "");
                EXPECT_EQ(record.offset, offsets[i]);
                EXPECT_EQ(record.address, offsets[i] ^ 0x5A5A);
                EXPECT_EQ(std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.end()),
                          bytesOf(i));
            }
        };
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (i == offsets.size() / 2) expectSorted(set, i);
            set.Add(offsets[i], bytesOf(i), static_cast<int>(i) + 1, offsets[i] ^ 0x5A5A);
        }
        const PatchSet copy = set;
        expectSorted(set, offsets.size());
        expectSorted(copy, offsets.size());
        // The same records added in their sorted order are kept as they
        // came, and overlap alike.
        PatchSet inOrder;
        for (const PatchRecord record : set.records())
            inOrder.Add(record.offset, ByteRun(record.bytes), record.line, record.address);
        ASSERT_EQ(inOrder.size(), set.size());
        for (std::size_t at = 0; at < set.size(); ++at)
            ASSERT_EQ(inOrder.records()[at].line, set.records()[at].line) << "at " << at;
        const auto lines = [](const std::vector<Overlap>& overlaps) {
            std::vector<std::tuple<int, int, std::size_t, std::size_t>> seen;
            for (const Overlap& o : overlaps)
                seen.emplace_back(o.first.line, o.second.line, o.first.bytes.size(),
                                  o.second.bytes.size());
            return seen;
        };
        const std::vector<Overlap> overlaps = set.FindOverlaps();
        EXPECT_GT(overlaps.size(), 1000u);
        EXPECT_EQ(lines(inOrder.FindOverlaps()), lines(overlaps));
    }
}

// A record's bytes are held in place up to a limit and elsewhere past it
// (the set's and a ByteRun's own): runs of each length on both sides keep
// their bytes through the sort, a copy of the set and the write.
TEST(PatchSetTest, RecordsOfAnyLengthKeepTheirBytes) {
    const std::vector<std::size_t> sizes = {0,  1,  2,  4,  PatchSet::kHeld - 1, PatchSet::kHeld,
                                            PatchSet::kHeld + 1, ByteRun::kInline - 1,
                                            ByteRun::kInline, ByteRun::kInline + 1, 24, 100};
    PatchSet set;
    std::vector<std::vector<std::uint8_t>> runs;
    std::vector<std::uint8_t> wanted(128 * sizes.size(), 0x00);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<std::uint8_t> bytes(sizes[i]);
        for (std::size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<std::uint8_t>(0x10 * i + b + 1);
        std::copy(bytes.begin(), bytes.end(), wanted.begin() + static_cast<std::ptrdiff_t>(128 * i));
        runs.push_back(bytes);
    }
    for (std::size_t i = sizes.size(); i-- > 0;) set.Add(128 * i, runs[i], static_cast<int>(i) + 1);
    PatchSet copy = set;  // before the sort: the copy sorts its own
    const PatchSet second = copy;
    copy = set;  // over one sorted already
    for (const PatchSet* one : std::vector<const PatchSet*>{&set, &copy, &second}) {
        std::vector<std::uint8_t> buffer(wanted.size(), 0x00);
        ASSERT_EQ(one->ApplyTo(buffer), "");
        EXPECT_EQ(buffer, wanted);
        ASSERT_EQ(one->records().size(), sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::span<const std::uint8_t> bytes = one->records()[i].bytes;
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), runs[i])
                << "record " << i;
        }
    }
    // Runs assigned over one another, short over long and long over short.
    std::vector<ByteRun> held;
    for (const PatchRecord record : set.records()) held.emplace_back(record.bytes);
    held[1] = held.back();
    held.back() = held[2];
    ByteRun& same = held[3];
    same = held[3];
    EXPECT_EQ(held[1], runs.back());
    EXPECT_EQ(held.back(), runs[2]);
    EXPECT_EQ(held[3], runs[3]);
}

TEST(PatchSetTest, OverlapMessageNamesBothLinesAndTheBytes) {
    const PatchSet set = MakeSet({{0x1002, 4, 7}, {0x1000, 4, 3}});
    const std::vector<Overlap> overlaps = set.FindOverlaps();
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(DescribeOverlap(overlaps[0]), "line 3 and line 7 both write 1002..1003");
    const PatchSet one = MakeSet({{0x10, 1, 1}, {0x10, 1, 2}});
    EXPECT_EQ(DescribeOverlap(one.FindOverlaps().at(0)), "line 1 and line 2 both write 10");
}

TEST(PatchSetTest, AppliesEveryRecord) {
    PatchSet set;
    set.Add(1, {0x11, 0x22}, 1);
    set.Add(5, {0x55}, 2);
    std::vector<std::uint8_t> buffer(6, 0);
    EXPECT_EQ(set.ApplyTo(buffer), "");
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 0x11, 0x22, 0, 0, 0x55}));
}

struct ApplyErrorCase {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
};

// clang-format off
const ApplyErrorCase kApplyErrorCases[] = {
    {"one byte past",      6,        1},
    {"runs past",          5,        2},
    {"far past",           1u << 31, 1},
    {"wraps around",       kTop,     2},
};
// clang-format on

TEST(PatchSetTest, RecordPastTheEndWritesNothing) {
    for (const ApplyErrorCase& c : kApplyErrorCases) {
        PatchSet set;
        set.Add(0, {0x11}, 1);  // in range, and must stay unwritten
        set.Add(c.offset, std::vector<std::uint8_t>(c.size, 0xEE), 9);
        std::vector<std::uint8_t> buffer(6, 0);
        const std::string error = set.ApplyTo(buffer);
        EXPECT_TRUE(error.starts_with("line 9: ")) << c.name << ": " << error;
        EXPECT_NE(error.find("past the end"), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(6, 0)) << c.name;
    }
}

}  // namespace
}  // namespace brantix::patch
