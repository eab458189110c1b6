/*
 * Checks the branch scan against hits worked out apart from it, first on small images with their
 * hits written in a table, then on random images. For the random ones DecodeEveryPlace decodes
 * place by place through MatchBranch, HitsAmong keeps the branches whose destination is in the
 * list, and the scan has to return the same hits in the same order. The scan in blocks is held to
 * the same answers on several thread counts, and so are pieces cut by hand whose hits gather in
 * one vector. A hit names its destination by index, so lists drawn at random are sorted and
 * stripped of duplicates before use.
 */
#include "branch_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "branch_forms.h"
#include "hex.h"
#include "landed_branches.h"
#include "oracle_support.h"

namespace brantix {
namespace {

using oracle::HitsAmong;
using oracle::Landed;

// As placesEnd this lies beyond the end of any image, so a row that uses it sets no limit of its
// own on where a branch may begin.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// The text has to be pairs of hex digits and not empty: ReadHexBytes has no value for an empty or
// odd-length text, and the result is dereferenced straight away.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    return *ReadHexBytes(hex);
}

// Turns hits into text so that a failed comparison can be read. Order is kept, so equal texts mean
// equal order too: a hit {0x1000, 4, 0} becomes "1000/4/0 ", with the origin in hex and the other
// two in decimal.
std::string Show(const std::vector<ScanHit>& hits) {
    std::string text;
    for (const ScanHit& h : hits) {
        text += oracle::Hex(h.origin) + "/" + std::to_string(h.size) + "/" +
                std::to_string(h.destination) + " ";
    }
    return text;
}

struct FixtureCase {
    const char* name;
    Isa isa;
    Arch arch;
    std::uint64_t address;
    const char* bytes;  // memory order
    // Counted in bytes from the start of the image, and it bounds where a branch begins, not where
    // it ends. ThumbWidePastEnd sets 4 and still expects the 4-byte form at offset 2, which runs
    // to offset 6; ThumbPlacesEnd sets 2 and loses it.
    std::size_t placesEnd;
    // Kept ascending in each row, because the last number of an expected hit is a position in this
    // list.
    std::vector<std::uint64_t> destinations;
    bool callsOnly;
    std::vector<ScanHit> expected;  // origin, size, index of the destination
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.name;
}

// Handed to the suite as its name generator, so each row's name has to be unique and made of
// characters GoogleTest takes in a test name.
std::string FixtureName(const ::testing::TestParamInfo<FixtureCase>& row) {
    return row.param.name;
}

class ScanFixture : public ::testing::TestWithParam<FixtureCase> {};

// One request serves both entry points, so a row proves the plain scan and the scan in blocks
// against the same expected hits.
TEST_P(ScanFixture, FindsExactlyTheseHits) {
    const FixtureCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = Bytes(c.bytes);
    ScanRequest request;
    request.isa = c.isa;
    request.arch = c.arch;
    request.address = c.address;
    request.bytes = bytes;
    request.placesEnd = c.placesEnd;
    request.destinations = c.destinations;
    request.callsOnly = c.callsOnly;
    std::vector<ScanHit> hits;
    ScanBranches(request, hits);
    EXPECT_EQ(Show(hits), Show(c.expected));
    std::vector<ScanHit> inBlocks;
    // Four threads for images of twelve bytes at most: the hits may not change when there is
    // hardly anything to share out.
    ScanBranchesInBlocks(request, 4, inBlocks);
    EXPECT_EQ(Show(inBlocks), Show(c.expected));
}

constexpr Isa kArm = Isa::Arm;
constexpr Isa kThumb = Isa::Thumb;
constexpr Isa kA64 = Isa::A64;
constexpr Arch v4t = Arch::V4T;
constexpr Arch v5 = Arch::V5;
constexpr Arch v7 = Arch::V7;
constexpr Arch v8 = Arch::V8;
// The last 64-bit address. An image of two words at kTop64 - 7 has places at kTop64 - 7 and kTop64
// - 3 and ends exactly on it, so one more step would wrap to 0.
constexpr std::uint64_t kTop64 = ~std::uint64_t{0};

// Encodings: A32 FEFFFFEB is BL to its own place, FCFFFFEA at 0x1008 B to
// 0x1000, FEFFFFFB BLX to 2 past its place. Thumb FEE7 is B.N to its place,
// FFF7FEBF at 0x1002 B.W to 0x1002, FFF3FFFF at 0x1000 BL to 0x401002 (the
// ARMv4T reach), 00F000F0 BL to 0x401004 (J2 clear), F1B1 CBZ R1 to 0x1040.
// A64 00000094 is BL to its place, 00000014 B.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Places, ScanFixture, ::testing::Values(
    FixtureCase{"ArmFirstAndLastPlace",  kArm,   v7,  0x1000, "FEFFFFEB00000000FCFFFFEA", kAll, {0x1000}, false, {{0x1000, 4, 0}, {0x1008, 4, 0}}},
    FixtureCase{"ArmCallsOnly",          kArm,   v7,  0x1000, "FEFFFFEB00000000FCFFFFEA", kAll, {0x1000}, true,  {{0x1000, 4, 0}}},
    FixtureCase{"ArmWordBoundaryInside", kArm,   v7,  0x0FFE, "0000FEFFFFEB0000",         kAll, {0x1000}, false, {{0x1000, 4, 0}}},
    FixtureCase{"ArmNoPlaceOffBoundary", kArm,   v7,  0x0FFE, "FEFFFFEB0000",             kAll, {0x0FFE}, false, {}},
    FixtureCase{"ArmOnBoundary",         kArm,   v7,  0x1000, "FEFFFFEB0000",             kAll, {0x1000}, false, {{0x1000, 4, 0}}},
    FixtureCase{"ArmBlxHalfword",        kArm,   v7,  0x1000, "FEFFFFFB",                 kAll, {0x1002}, true,  {{0x1000, 4, 0}}},
    FixtureCase{"ArmNoBlxOnV4T",         kArm,   v4t, 0x1000, "FEFFFFFB",                 kAll, {0x1002}, false, {}},
    FixtureCase{"ArmEndOfAddresses",     kArm,   v7,  0xFFFFFFFC, "FEFFFFEBFEFFFFEB",     kAll, {0, 0xFFFFFFFC}, false, {{0xFFFFFFFC, 4, 1}}},
    FixtureCase{"ArmPlacesEnd",          kArm,   v7,  0x1000, "FEFFFFEBFEFFFFEB",         4,    {0x1000, 0x1004}, false, {{0x1000, 4, 0}}},
    FixtureCase{"ThumbNarrowThenWide",   kThumb, v7,  0x1000, "FEE7FFF7FEBF",             kAll, {0x1000, 0x1002}, false, {{0x1000, 2, 0}, {0x1002, 4, 1}}},
    FixtureCase{"ThumbWideCutOff",       kThumb, v7,  0x1000, "FEE7FFF7",                 kAll, {0x1000, 0x1002}, false, {{0x1000, 2, 0}}},
    FixtureCase{"ThumbWidePastEnd",      kThumb, v7,  0x1000, "FEE7FFF7FEBF",             4,    {0x1000, 0x1002}, false, {{0x1000, 2, 0}, {0x1002, 4, 1}}},
    FixtureCase{"ThumbPlacesEnd",        kThumb, v7,  0x1000, "FEE7FFF7FEBF",             2,    {0x1000, 0x1002}, false, {{0x1000, 2, 0}}},
    FixtureCase{"ThumbNarrowLastHalf",   kThumb, v7,  0x1000, "0000FEE7",                 kAll, {0x1002}, false, {{0x1002, 2, 0}}},
    FixtureCase{"ThumbOddAddress",       kThumb, v7,  0x0FFF, "00FEE7",                   kAll, {0x1000}, false, {{0x1000, 2, 0}}},
    FixtureCase{"ThumbNoBWOnV4T",        kThumb, v4t, 0x1000, "FFF7FEBF",                 kAll, {0x1000}, false, {}},
    FixtureCase{"ThumbBWOnV7",           kThumb, v7,  0x1000, "FFF7FEBF",                 kAll, {0x1000}, false, {{0x1000, 4, 0}}},
    FixtureCase{"ThumbBLReachOnV4T",     kThumb, v4t, 0x1000, "FFF3FFFF",                 kAll, {0x401002}, true, {{0x1000, 4, 0}}},
    FixtureCase{"ThumbBLBeyondV4T",      kThumb, v4t, 0x1000, "00F000F0",                 kAll, {0x401004}, false, {}},
    FixtureCase{"ThumbBLBeyondV4TOnV7",  kThumb, v7,  0x1000, "00F000F0",                 kAll, {0x401004}, false, {{0x1000, 4, 0}}},
    FixtureCase{"ThumbCbz",              kThumb, v7,  0x1000, "F1B1",                     kAll, {0x1040}, false, {{0x1000, 2, 0}}},
    FixtureCase{"ThumbCbzNotACall",      kThumb, v7,  0x1000, "F1B1",                     kAll, {0x1040}, true,  {}},
    FixtureCase{"ThumbNoCbzOnV5",        kThumb, v5,  0x1000, "F1B1",                     kAll, {0x1040}, false, {}},
    FixtureCase{"A64EndOfAddresses",     kA64,   v8,  kTop64 - 7, "0000009400000014",     kAll, {kTop64 - 7, kTop64 - 3}, false, {{kTop64 - 7, 4, 0}, {kTop64 - 3, 4, 1}}},
    FixtureCase{"A64CallsOnly",          kA64,   v8,  kTop64 - 7, "0000009400000014",     kAll, {kTop64 - 7, kTop64 - 3}, true, {{kTop64 - 7, 4, 0}}},
    FixtureCase{"A64ManyDestinations",   kA64,   v8,  0x4000, "00000094",                 kAll, {0x10, 0x20, 0x30, 0x4000, 0x5000, 0x6000}, false, {{0x4000, 4, 3}}},
    FixtureCase{"A64ManyNear",           kA64,   v8,  0x4000, "00000094",                 kAll, {0x10, 0x20, 0x3FFC, 0x4004, 0x14000, 0x1004000}, false, {}},
    FixtureCase{"A64NotOnV7",            kA64,   v7,  0x4000, "00000094",                 kAll, {0x4000}, false, {}}
), FixtureName);
// clang-format on

// Every place decoded on its own by the core's exact decode, with no filter.
std::vector<Landed> DecodeEveryPlace(Isa isa, Arch arch, std::uint64_t address,
                                     const std::vector<std::uint8_t>& bytes, bool callsOnly) {
    // Filled in ascending order of origin. HitsAmong keeps that order, and the tests compare whole
    // vectors, so the scan has to report in it too.
    std::vector<Landed> landed;
    // The loop moves on by this step whatever was matched. In Thumb the second halfword of a
    // 4-byte branch is therefore tried as a place of its own.
    const std::size_t step = isa == Isa::Thumb ? 2 : 4;
    const std::uint64_t top = isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    // Starts at the first address that is a multiple of the step, not at the first byte. With step
    // 4, address 0x0FFE gives (4 - 2) % 4 = 2, so the first place is 0x1000; the outer remainder
    // turns the 4 of an aligned address back into 0.
    for (std::size_t at = (step - static_cast<std::size_t>(address % step)) % step;
         at + step <= bytes.size(); at += step) {
        // Stops at the end of the ISA's address space. Written as a subtraction because address +
        // at could wrap in 64 bits. From 0xFFFF0000 in a 32-bit ISA the difference is 0xFFFF, so
        // only the first 64 KiB of a longer image are decoded.
        if (at > top - address) break;
        // Up to four bytes, as a Thumb branch may be wide; the last halfword of an image gives a
        // place of two.
        const std::span<const std::uint8_t> place =
            std::span(bytes).subspan(at, std::min<std::size_t>(4, bytes.size() - at));
        if (isa != Isa::Thumb && place.size() < 4) break;
        const std::uint32_t instruction = isa == Isa::Thumb ? LoadThumb(place) : LoadLe32(place);
        const BranchMatch m = MatchBranch(isa, arch, address + at, instruction);
        // A wide Thumb form whose second half lies outside the image is dropped: its size is 4 and
        // the place holds 2.
        if (!m || m.size > place.size()) continue;
        if (callsOnly && m.form.op != BranchOp::BL && m.form.op != BranchOp::BLX) continue;
        landed.push_back({address + at, m.size, m.destination});
    }
    return landed;
}

// The same size and seed give the same bytes on each run, so a failure can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

struct CoreCase {
    Isa isa;
    Arch arch;
    std::uint64_t address;
    bool callsOnly;
};

// The suite has no name generator and its tests are numbered, so this text is what tells which
// core a failing number stands for.
void PrintTo(const CoreCase& c, std::ostream* out) {
    *out << IsaName(c.isa) << " " << ArchName(c.arch) << " at " << oracle::Hex(c.address)
         << (c.callsOnly ? " calls" : "");
}

class ScanAgreesWithDecode : public ::testing::TestWithParam<CoreCase> {};

// The filter lets through every place the decode takes: on random bytes,
// with one destination and with a thousand, the scan's hits are the
// decode's.
TEST_P(ScanAgreesWithDecode, OnEveryPlaceOfRandomBytes) {
    const CoreCase& c = GetParam();
    // 256 KiB, which is 65536 words or 131072 halfwords. The seed is made from the row's ISA,
    // architecture and callsOnly, but not its address.
    const std::vector<std::uint8_t> bytes =
        RandomBytes(std::size_t{1} << 18, 0x5CA4u + static_cast<unsigned>(c.isa) * 16u +
                                              static_cast<unsigned>(c.arch) * 2u + c.callsOnly);
    const std::vector<Landed> landed =
        DecodeEveryPlace(c.isa, c.arch, c.address, bytes, c.callsOnly);
    // Has to stop the test here: anyLanded takes a remainder by landed.size(), and a handful of
    // branches would make the comparison worth little.
    ASSERT_GT(landed.size(), 100u);

    std::mt19937_64 random(landed.size());
    const auto anyLanded = [&] {
        return landed[static_cast<std::size_t>(random() % landed.size())];
    };
    // The first set holds a single destination, the second up to a thousand, so the scan is tried
    // with a short list and a long one.
    std::vector<std::vector<std::uint64_t>> sets(2);
    sets[0] = {anyLanded().destination};
    for (int i = 0; i < 990; ++i) sets[1].push_back(anyLanded().destination);
    // Ten even values drawn from all 64 bits, which need not be the destination of any branch in
    // the image.
    for (int i = 0; i < 10; ++i) sets[1].push_back(random() & ~std::uint64_t{1});
    // Different branches may share a destination. Sorting lets HitsAmong search by halves, and
    // dropping repeats leaves one index for each destination, so the set can end up smaller than a
    // thousand.
    std::sort(sets[1].begin(), sets[1].end());
    sets[1].erase(std::unique(sets[1].begin(), sets[1].end()), sets[1].end());

    for (const std::vector<std::uint64_t>& destinations : sets) {
        ScanRequest request;
        request.isa = c.isa;
        request.arch = c.arch;
        request.address = c.address;
        request.bytes = bytes;
        request.destinations = destinations;
        request.callsOnly = c.callsOnly;
        std::vector<ScanHit> hits;
        ScanBranches(request, hits);
        const std::vector<ScanHit> expected = HitsAmong(landed, destinations);
        // Each set holds at least one destination taken from landed, so an empty list here would
        // mean that the expected side is broken, and two empty lists would compare equal.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(hits, expected) << destinations.size() << " destinations: " << Show(hits)
                                  << "\nexpected " << Show(expected);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCore, ScanAgreesWithDecode, ::testing::Values(
    CoreCase{kArm,   v4t, 0x8000,     false},
    CoreCase{kArm,   v5,  0x8000,     false},
    CoreCase{kArm,   v7,  0xFFFF0000, false},
    CoreCase{kArm,   v7,  0x8000,     true},
    CoreCase{kThumb, v4t, 0x8000000,  false},
    CoreCase{kThumb, v4t, 0x8000000,  true},
    CoreCase{kThumb, v5,  0x2000000,  false},
    CoreCase{kThumb, v7,  0x2,        false},
    CoreCase{kThumb, v7,  0xFFFF0000, true},
    CoreCase{kA64,   v8,  0x7100000000, false},
    CoreCase{kA64,   v8,  kTop64 - 0x3FFFF, true}
));
// clang-format on

// A 32-bit Thumb BL planted across every power-of-two boundary and every
// MiB, so that whatever the blocks are, some straddle one. Scanned whole,
// in blocks on any number of threads, and in blocks cut by hand as a reader
// of a file would, the hits are the same and those of the plain decode.
TEST(ScanInBlocks, FindsFormsAcrossBlocksOnAnyThreadCount) {
    constexpr std::uint64_t kAddress = 0x8000000;
    // One MiB into the image, so no planted branch is much more than 2 MiB from it, well within
    // the reach of BL on ARMv7.
    constexpr std::uint64_t kTarget = 0x8100000;
    // Six bytes more than 3 MiB. The branch across the 3 MiB boundary takes the first two of them
    // and the one at the very end takes the other four, so the two touch without overlapping.
    std::vector<std::uint8_t> bytes = RandomBytes((std::size_t{3} << 20) + 6, 0xB10C);
    std::vector<std::size_t> planted;
    // Two bytes before each boundary, so that one halfword falls on either side. Starting from 4
    // keeps the plants apart: they fill offsets 2 to 5, 6 to 9, 14 to 17 and so on.
    for (std::size_t boundary = 4; boundary < bytes.size(); boundary *= 2)
        planted.push_back(boundary - 2);
    // 1 and 2 MiB are powers of two and are in the list already; planting them again writes the
    // same bytes. 3 MiB is the new one.
    for (std::size_t mib = 1; mib <= 3; ++mib) planted.push_back((mib << 20) - 2);
    // At the last halfword but one of blocks of 777, which end at odd offsets.
    for (std::size_t k = 1; k < 10; k += 2) planted.push_back(777 * k - 1);
    // A branch whose last byte is the last byte of the image.
    planted.push_back(bytes.size() - 4);
    for (std::size_t at : planted) {
        // Encoded afresh for each origin, since a BL holds the distance to its target and not the
        // target's address.
        const EncodedBranch e =
            EncodeBranch(Arch::V7, BranchForm{Isa::Thumb, BranchOp::BL}, kAddress + at, kTarget);
        ASSERT_EQ(e.error, "");
        std::copy_n(e.bytes.begin(), 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The target with a neighbour two bytes to each side, so a destination that is off by one
    // halfword would show up as a wrong index.
    const std::vector<std::uint64_t> destinations = {0x80FFFFE, kTarget, 0x8100002};
    const std::vector<ScanHit> expected =
        HitsAmong(DecodeEveryPlace(Isa::Thumb, Arch::V7, kAddress, bytes, false), destinations);
    // Makes sure that every plant survived the ones written after it and is among the expected
    // hits, under index 1, the target's.
    for (std::size_t at : planted) {
        EXPECT_TRUE(std::find(expected.begin(), expected.end(), ScanHit{kAddress + at, 4, 1}) !=
                    expected.end())
            << "planted at " << at;
    }

    ScanRequest request;
    request.isa = Isa::Thumb;
    request.arch = Arch::V7;
    request.address = kAddress;
    request.bytes = bytes;
    request.destinations = destinations;
    std::vector<ScanHit> whole;
    ScanBranches(request, whole);
    EXPECT_EQ(whole, expected);
    // A count of 0 is tried as well and has to give the same hits.
    for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
        std::vector<ScanHit> hits;
        ScanBranchesInBlocks(request, threads, hits);
        EXPECT_EQ(hits, expected) << threads << " threads";
    }
    // Blocks of any length, odd ones too, each with three bytes to spare.
    for (std::size_t block : {std::size_t{777}, std::size_t{4094}, std::size_t{65538}}) {
        // Declared outside the loop over the pieces, so the comparison also needs ScanBranches to
        // add to the hits already there.
        std::vector<ScanHit> hits;
        for (std::size_t start = 0; start < bytes.size(); start += block) {
            ScanRequest part = request;
            part.address = kAddress + start;
            // A branch that begins on the block's last byte needs three more. With blocks of 777
            // the plant at offset 776 takes bytes 776 to 779, and the first piece ends just there,
            // at 780. The last piece is cut to what is left.
            part.bytes = std::span(bytes).subspan(start, std::min(block + 3, bytes.size() - start));
            // Keeps the spare bytes from being places of this piece. The place at offset 778 is
            // inside the first piece's spare bytes but belongs to the second, and would otherwise
            // be reported twice.
            part.placesEnd = block;
            ScanBranches(part, hits);
        }
        EXPECT_EQ(hits, expected) << "blocks of " << block;
    }
}

TEST(ScanInBlocks, SameHitsOnAnyThreadCountForWords) {
    for (Isa isa : {Isa::Arm, Isa::A64}) {
        const std::vector<std::uint8_t> bytes = RandomBytes((std::size_t{5} << 20) / 2, 0xA64);
        const Arch arch = isa == Isa::A64 ? Arch::V8 : Arch::V7;
        ScanRequest request;
        request.isa = isa;
        request.arch = arch;
        request.address = 0x10000;
        request.bytes = bytes;
        // Targets of branches from all over the image, so blocks meet hits.
        const std::vector<Landed> landed =
            DecodeEveryPlace(isa, arch, request.address, bytes, false);
        std::vector<std::uint64_t> destinations;
        // Takes every so many-th branch from first to last: 1000 of them give a step of 20 and
        // fifty picks. It needs at least 50 landed branches, as the step would otherwise be 0.
        for (std::size_t i = 0; i < landed.size(); i += landed.size() / 50)
            destinations.push_back(landed[i].destination);
        std::sort(destinations.begin(), destinations.end());
        destinations.erase(std::unique(destinations.begin(), destinations.end()),
                           destinations.end());
        request.destinations = destinations;
        const std::vector<ScanHit> expected = HitsAmong(landed, destinations);
        // The loop above makes at least fifty picks, and each picked branch is itself a hit, even
        // where several picks share one destination.
        ASSERT_GE(expected.size(), 50u);
        for (unsigned threads : {1u, 3u, 0u}) {
            std::vector<ScanHit> hits;
            ScanBranchesInBlocks(request, threads, hits);
            EXPECT_EQ(hits, expected) << IsaName(isa) << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace brantix
