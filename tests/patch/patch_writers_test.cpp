/*
 * Tests the IPS, IPS32 and IPSwitch text writers by building a set of pieces, writing it, and
 * reading the output back with the independent readers. The round trips compare effects rather
 * than encodings: patched bytes must arrive, and an extra byte must equal the file's own, since a
 * writer may start a record one byte early to avoid an offset that reads as the end mark. Separate
 * tests pin exact output, error messages and the loader file name. One synthetic file, computed
 * from offsets, ties the helpers together: the set's bytes, the writers' view of the file and the
 * final comparison must agree on it.
 */
#include "patch_writers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patch_readers.h"

namespace brantix::patch {
namespace {

using testing::ReadPatch;
using testing::ReadRecord;

// A file of any size without holding it: each byte a function of its offset.
std::uint8_t FileByte(std::uint64_t offset) {
    // The cast keeps the low eight bits, so offsets past 4 GiB work too. Neighbouring offsets
    // differ by 7, so a byte taken from one place too early or too late does not match.
    return static_cast<std::uint8_t>(offset * 7 + 3);
}
// The form the IPS writers ask the file in: an offset in, a byte out, or nullopt where the file
// has none. Here there is a byte at any offset, so cases near 4 GiB need no buffer.
std::optional<std::uint8_t> AnyFile(std::uint64_t offset) {
    return FileByte(offset);
}

struct Piece {
    std::uint64_t offset;
    std::size_t size;
};

// Each record's bytes differ from the file's, so a byte left unwritten or
// written from the wrong place shows.
PatchSet MakeSet(const std::vector<Piece>& pieces) {
    // Lines are numbered from 1 in the order the pieces are given, not by offset; the error tables
    // name lines by this count.
    PatchSet set;
    int line = 0;
    for (const Piece& piece : pieces) {
        std::vector<std::uint8_t> bytes(piece.size);
        for (std::size_t i = 0; i < piece.size; ++i) {
            // The complement differs from the file's byte in all eight bits, and the XOR flips at
            // most bit 4 back, so the difference is 0xFF or 0xEF and never zero. The flip follows
            // the place within the piece, which keeps the data from being a function of the offset
            // alone.
            bytes[i] = static_cast<std::uint8_t>(~FileByte(piece.offset + i) ^ (i & 0x10));
        }
        set.Add(piece.offset, std::move(bytes), ++line);
    }
    return set;
}

// The patch as read changes exactly the patched bytes to their new values;
// any other byte it writes is the file's own.
void ExpectSameEffect(const PatchSet& set, const ReadPatch& read, const std::string& name) {
    // A fatal failure leaves only this helper; the calling loop goes on with its next statement,
    // so one broken case does not hide the rest.
    ASSERT_EQ(read.error, "") << name;
    EXPECT_EQ(read.warnings, "") << name;
    // Expected bytes are laid out by offset, so it does not matter how the writer joined or split
    // the records.
    std::map<std::uint64_t, std::uint8_t> wanted;
    for (const PatchRecord& record : set.records()) {
        for (std::size_t i = 0; i < record.bytes.size(); ++i)
            wanted[record.offset + i] = record.bytes[i];
    }
    std::map<std::uint64_t, std::uint8_t> written;
    for (const ReadRecord& record : read.records) {
        // In IPS a size of zero introduces an RLE record and the size field has 16 bits, so a
        // plain record holds 1 to 0xFFFF bytes. The same bound is applied to the text format.
        EXPECT_FALSE(record.bytes.empty()) << name;
        EXPECT_LE(record.bytes.size(), 0xFFFFu) << name;
        for (std::size_t i = 0; i < record.bytes.size(); ++i) {
            const std::uint64_t at = record.offset + i;
            // Records are replayed in file order and a later one replaces an earlier one, as a
            // patcher would do.
            written[at] = record.bytes[i];
            if (!wanted.contains(at)) {
                EXPECT_EQ(record.bytes[i], FileByte(at)) << name << ": extra byte at " << at;
            }
        }
    }
    for (const auto& [at, value] : wanted) {
        // Must stop here when the byte is missing: the operator[] below would otherwise insert a
        // zero and compare that.
        ASSERT_TRUE(written.contains(at)) << name << ": byte at " << at << " not written";
        EXPECT_EQ(written[at], value) << name << ": byte at " << at;
    }
}

// The record starts in file order. ExpectSameEffect ignores where records are cut, so the tables
// check that through this.
std::vector<std::uint64_t> Starts(const ReadPatch& read) {
    std::vector<std::uint64_t> starts;
    for (const ReadRecord& record : read.records) starts.push_back(record.offset);
    return starts;
}

// One layout of pieces and the record starts the writer must choose for it. The starts are IPS
// offsets; the IPS32 test moves both lists by the same amount. Example: a piece at kMark must
// start at kMark - 1, with one file byte in front.
struct IpsCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::uint64_t> starts;  // the records as read
};

// An IPS offset is three bytes, big-endian, so a record at this offset begins with the letters E,
// O, F and a reader stops there. Only a start is affected: a record that merely runs across the
// mark is left as it is.
constexpr std::uint64_t kMark = 0x454F46;      // "EOF" as an offset
constexpr std::uint64_t kMark32 = 0x45454F46;  // "EEOF"

// clang-format off
const IpsCase kIpsCases[] = {
    {"one record",                 {{0x10, 4}},                           {0x10}},
    {"offset zero",                {{0, 1}},                              {0}},
    {"given out of order",         {{0x200, 2}, {0x100, 2}},              {0x100, 0x200}},
    {"touching records",           {{0x100, 2}, {0x102, 2}},              {0x100, 0x102}},
    {"at the end mark",            {{kMark, 4}},                          {kMark - 1}},
    {"ending on the end mark",     {{kMark - 4, 4}, {kMark, 4}},          {kMark - 4}},
    {"a byte short of the mark",   {{kMark - 5, 4}, {kMark, 4}},          {kMark - 5, kMark - 1}},
    {"ending before the mark",     {{kMark - 4, 3}},                      {kMark - 4}},
    {"across the end mark",        {{kMark - 2, 4}},                      {kMark - 2}},
    {"just after the end mark",    {{kMark + 1, 4}},                      {kMark + 1}},
    {"last offset",                {{0xFFFFFF, 4}},                       {0xFFFFFF}},
    {"longest record",             {{0x100, 0xFFFF}},                     {0x100}},
    {"split in two",               {{0x100, 0x10000}},                    {0x100, 0x100 + 0xFFFF}},
    {"split in three",             {{0, 0x20000}},                        {0, 0xFFFF, 0x1FFFE}},
    {"split on the end mark",      {{kMark - 0xFFFF, 0x100}},             {kMark - 0xFFFF}},
    {"cut moved off the mark",     {{kMark - 0xFFFF, 0x10010}},           {kMark - 0xFFFF, kMark - 1}},
    {"long one on the mark",       {{kMark, 0x10000}},                    {kMark - 1, kMark - 1 + 0xFFFF}},
    {"joined then split",          {{kMark - 0xFFF0, 0xFFF0}, {kMark, 0x20}}, {kMark - 0xFFF0, kMark + 0xF}},
    {"joined, cut off the mark",   {{kMark - 0xFFFF, 0xFFFF}, {kMark, 0x20}}, {kMark - 0xFFFF, kMark - 1}},
};
// clang-format on

TEST(IpsWriterTest, ReadBackAsWritten) {
    // The joined cases show where cuts fall. 0xFFF0 + 0x20 bytes from kMark - 0xFFF0 make 0x10010
    // in one run; a full 0xFFFF puts the next start at kMark + 0xF. Begun at kMark - 0xFFFF
    // instead, a full record would put it on kMark, so it is expected at kMark - 1.
    for (const IpsCase& c : kIpsCases) {
        const PatchSet set = MakeSet(c.pieces);
        const PatchFile file = WriteIps(set, AnyFile);
        ASSERT_EQ(file.error, "") << c.name;
        const ReadPatch read = testing::ReadIps(file.bytes);
        ExpectSameEffect(set, read, c.name);
        EXPECT_EQ(Starts(read), c.starts) << c.name;
    }
}

TEST(IpsWriterTest, Ips32ReadBackAsWritten) {
    // The same layouts moved to the IPS32 end mark, and the 16 MiB line
    // crossed as IPS32 allows.
    for (const IpsCase& c : kIpsCases) {
        std::vector<Piece> pieces = c.pieces;
        std::vector<std::uint64_t> starts = c.starts;
        // Near means within 0x20000 of the mark, more than the longest piece beside it, so layouts
        // that depend on the mark keep their distance to it.
        const bool near_mark =
            c.pieces.front().offset + 0x20000 > kMark && c.pieces.front().offset < kMark + 0x20000;
        // Near the mark the shift is 0x45454F46 - 0x454F46 = 0x45000000, which turns kMark - 1
        // into kMark32 - 1. Elsewhere it is 0x1000000, so a piece at 0x10 lands at 0x1000010, out
        // of reach for plain IPS.
        const std::uint64_t shift = near_mark ? kMark32 - kMark : 0x1000000;
        for (Piece& piece : pieces) piece.offset += shift;
        for (std::uint64_t& start : starts) start += shift;
        const PatchSet set = MakeSet(pieces);
        const PatchFile file = WriteIps32(set, AnyFile);
        ASSERT_EQ(file.error, "") << c.name;
        const ReadPatch read = testing::ReadIps32(file.bytes);
        ExpectSameEffect(set, read, c.name);
        EXPECT_EQ(Starts(read), starts) << c.name;
    }
}

// Pins what a round trip cannot: header, big-endian fields and end mark. The records are added
// high offset first and must come out ascending. The two formats differ here in header, offset
// width (three bytes or four) and end mark.
TEST(IpsWriterTest, ExactBytes) {
    PatchSet set;
    set.Add(0x123456, {0xAA, 0xBB}, 1);
    set.Add(0x10, {0x01}, 2);
    const std::vector<std::uint8_t> ips = {'P',  'A',  'T',  'C',  'H',  0x00, 0x00,
                                           0x10, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56,
                                           0x00, 0x02, 0xAA, 0xBB, 'E',  'O',  'F'};
    EXPECT_EQ(WriteIps(set, AnyFile).bytes, ips);
    const std::vector<std::uint8_t> ips32 = {'I',  'P',  'S',  '3',  '2',  0x00, 0x00, 0x00,
                                             0x10, 0x00, 0x01, 0x01, 0x00, 0x12, 0x34, 0x56,
                                             0x00, 0x02, 0xAA, 0xBB, 'E',  'E',  'O',  'F'};
    EXPECT_EQ(WriteIps32(set, AnyFile).bytes, ips32);
    // An empty set still gives a well-formed patch: header and end mark with nothing between.
    const std::vector<std::uint8_t> empty = {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'};
    EXPECT_EQ(WriteIps(PatchSet(), AnyFile).bytes, empty);
}

TEST(IpsWriterTest, CarriesTheFileByteFromASpan) {
    std::vector<std::uint8_t> image(kMark + 8, 0x5A);
    // Only this byte differs from the 0x5A fill, so the result shows that the carried byte came
    // from exactly kMark - 1.
    image[kMark - 1] = 0xC3;
    PatchSet set;
    set.Add(kMark, {0x01, 0x02}, 1);
    // The written bytes are a temporary that lives until the end of this statement; the ReadPatch
    // owns its records' bytes, so it can be used afterwards.
    const ReadPatch read = testing::ReadIps(WriteIps(set, OriginalFrom(image)).bytes);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].bytes, (std::vector<std::uint8_t>{0xC3, 0x01, 0x02}));
}

// Also used for the pchtxt errors, where the choice between the two IPS writers does not apply.
struct IpsErrorCase {
    const char* name;
    bool ips32;
    std::vector<Piece> pieces;
    const char* error;  // the start of the message
};

// Stands for a file with no byte to offer at any offset, so a writer that needs one has to report
// it.
const auto kNoFile = [](std::uint64_t) -> std::optional<std::uint8_t> { return std::nullopt; };

// clang-format off
const IpsErrorCase kIpsErrorCases[] = {
    {"past 16 MiB",           false, {{0x10, 1}, {0x1000000, 1}},  "line 2: offset 1000000 is past the 16 MiB limit of IPS"},
    {"far past 16 MiB",       false, {{0x80000000, 4}},            "line 1: offset 80000000 is past the 16 MiB limit of IPS"},
    {"split past 16 MiB",     false, {{0xFFFF00, 0x10000}},        "line 1: offset 100FEFF is past the 16 MiB limit of IPS"},
    {"past 4 GiB",            true,  {{0x100000000, 1}},           "line 1: offset 100000000 is past the 4 GiB limit of IPS32"},
    {"overlap",               false, {{0x10, 4}, {0x12, 1}},       "line 1 and line 2 both write 12"},
    {"overlap in IPS32",      true,  {{0x10, 4}, {0x13, 4}},       "line 1 and line 2 both write 13"},
};
// clang-format on

TEST(IpsWriterTest, Errors) {
    // The limit is on where a record starts, not where it ends: 4 bytes at 0xFFFFFF are accepted
    // above. The split case fails because its second record would start at 0xFFFF00 + 0xFFFF =
    // 0x100FEFF, an offset the caller never gave.
    for (const IpsErrorCase& c : kIpsErrorCases) {
        const PatchSet set = MakeSet(c.pieces);
        const PatchFile file = c.ips32 ? WriteIps32(set, AnyFile) : WriteIps(set, AnyFile);
        EXPECT_TRUE(file.error.starts_with(c.error)) << c.name << ": " << file.error;
        // A failed write returns no bytes at all, so a partial patch cannot be mistaken for a
        // whole one.
        EXPECT_TRUE(file.bytes.empty()) << c.name;
    }
}

TEST(IpsWriterTest, EndMarkWithoutTheByteBeforeIsAnError) {
    const PatchSet set = MakeSet({{kMark, 2}});
    EXPECT_EQ(WriteIps(set, kNoFile).error,
              "line 1: offset 454F46 reads as the end mark EOF, and the file has no byte at "
              "454F45 to start a byte earlier");
    EXPECT_NE(WriteIps32(MakeSet({{kMark32, 2}}), kNoFile).error.find("EEOF"), std::string::npos);
    // Joined to the record before, it needs no byte of the file.
    EXPECT_EQ(WriteIps(MakeSet({{kMark - 2, 2}, {kMark, 2}}), kNoFile).error, "");
}

// The ID is given as raw bytes and expected as 64 upper-case digits, filled with zeros on the
// right when it is shorter than 32 bytes.
struct PchtxtCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::uint8_t> build_id;
    const char* build_id_text;
};

const char* const kZeros = "0000000000000000000000000000000000000000000000000000000000000000";

// clang-format off
const PchtxtCase kPchtxtCases[] = {
    {"one line",            {{0x1234, 4}},                  {0xAB, 0xCD},  "ABCD000000000000000000000000000000000000000000000000000000000000"},
    {"no build ID",         {{0, 4}},                       {},            kZeros},
    {"full build ID",       {{0x10, 1}, {0x8, 2}},          std::vector<std::uint8_t>(32, 0x9F), "9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F9F"},
    {"none",                {},                             {0x01},        "0100000000000000000000000000000000000000000000000000000000000000"},
    {"highest offset",      {{0xFFFFFEFF, 4}},              {},            kZeros},
    {"long record split",   {{0x100, 0x10001}},             {},            kZeros},
    {"end mark offsets",    {{kMark, 4}, {kMark32, 4}},     {},            kZeros},
};
// clang-format on

TEST(PchtxtWriterTest, ReadWithIpswitchRules) {
    // The highest offset accepted is 0xFFFFFEFF, since adding the 0x100 shift gives 0xFFFFFFFF,
    // the last 32-bit value. The record of 0x10001 bytes has to be split over lines to pass the
    // size bound in ExpectSameEffect.
    for (const PchtxtCase& c : kPchtxtCases) {
        const PatchSet set = MakeSet(c.pieces);
        const PatchFile file = WritePchtxt(set, c.build_id);
        ASSERT_EQ(file.error, "") << c.name;
        ReadPatch read = testing::ReadPchtxt(file.bytes);
        EXPECT_EQ(read.build_id, c.build_id_text) << c.name;
        EXPECT_EQ(read.offset_shift, 0x100u) << c.name;
        // The lines carry module offsets; the reader's shift makes them the
        // loader's. Take it off to compare with what was asked.
        for (ReadRecord& record : read.records) record.offset -= 0x100;
        ExpectSameEffect(set, read, c.name);
    }
}

// Offsets are printed without the shift, which the flag line leaves to the reader: 0x10 appears as
// 00000010. Lines ascend by offset although 0x4B8 was added first, and hex digits come out in
// upper case.
TEST(PchtxtWriterTest, ExactText) {
    PatchSet set;
    set.Add(0x4B8, {0x06, 0x00, 0x00, 0x14}, 1);
    set.Add(0x10, {0xab}, 2);
    const std::vector<std::uint8_t> id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const PatchFile file = WritePchtxt(set, id);
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()),
              "@nsobid-0123456789ABCDEF000000000000000000000000000000000000000000000000\n"
              "@flag offset_shift 0x100\n"
              "@enabled\n"
              "00000010 AB\n"
              "000004B8 06000014\n"
              "@stop\n");
}

// clang-format off
const IpsErrorCase kPchtxtErrorCases[] = {
    {"past 32 bits with the shift", false, {{0xFFFFFF00, 1}},      "line 1: offset FFFFFF00 is past what an IPSwitch line reaches (FFFFFEFF"},
    {"past 32 bits",                false, {{0x100000000, 1}},     "line 1: offset 100000000 is past what an IPSwitch line reaches"},
    {"overlap",                     false, {{0x10, 4}, {0x10, 1}}, "line 1 and line 2 both write 10"},
};
// clang-format on

TEST(PchtxtWriterTest, Errors) {
    for (const IpsErrorCase& c : kPchtxtErrorCases) {
        const PatchFile file = WritePchtxt(MakeSet(c.pieces), {});
        // Only the start is compared, as the messages go on; the first expected text stops inside
        // an open parenthesis.
        EXPECT_TRUE(file.error.starts_with(c.error)) << c.name << ": " << file.error;
        EXPECT_TRUE(file.bytes.empty()) << c.name;
    }
    // The ID's length is checked even when there is nothing to patch.
    EXPECT_EQ(WritePchtxt(PatchSet(), std::vector<std::uint8_t>(33)).error,
              "a build ID is at most 32 bytes (64 hex digits), not 33");
}

// The loader looks a module's IPS32 patch up by its build ID; the NSO's
// 32 bytes end in zeros when the ID is shorter, and those are left off.
TEST(Ips32LoaderNameTest, BuildIdWithoutTrailingZeroBytes) {
    // Completes a 20-byte ID, 40 digits, to the full 64.
    const std::string zeros24(24, '0');
    const struct {
        std::string id;
        std::string name;
    } cases[] = {
        {"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3" + zeros24,
         "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3.ips"},
        {"ab00cd00" + zeros24, "AB00CD.ips"},
        {"10" + std::string(62, '0'), "10.ips"},
        {"0100", "01.ips"},
        {"A00", "A00.ips"},  // not whole bytes: taken as it is
        {std::string(64, 'F'), std::string(64, 'F') + ".ips"},
        {std::string(64, '0'), ""},
        {"", ""},
    };
    // Zeros go off in whole bytes from the end: "10" followed by zeros stays "10", not "1". A zero
    // byte inside is kept, and letters are raised, so ab00cd00 with its padding becomes AB00CD.
    for (const auto& c : cases) EXPECT_EQ(Ips32LoaderName(c.id), c.name) << c.id;
}

// The readers themselves: they must catch what the writers are tested for.
TEST(PatchReadersTest, CatchTheFaultsTheyAreFor) {
    // A record at 0x454F46 reads as the end: the patch stops there.
    const std::vector<std::uint8_t> at_mark = {'P',  'A',  'T',  'C',  'H', 0x45, 0x4F,
                                               0x46, 0x00, 0x01, 0x99, 'E', 'O',  'F'};
    const ReadPatch cut = testing::ReadIps(at_mark);
    // The offset bytes 45 4F 46 end the patch before its size is read, so the record is lost and
    // the rest counts as trailing bytes.
    EXPECT_TRUE(cut.records.empty());
    EXPECT_NE(cut.warnings.find("bytes after the end mark"), std::string::npos);
    const std::vector<std::uint8_t> rle = {'P', 'A',  'T', 'C', 'H', 0, 0, 1,    0,   0,   0,
                                           3,   0x7E, 0,   0,   0,   0, 1, 0x11, 'E', 'O', 'F'};
    const ReadPatch rle_read = testing::ReadIps(rle);
    // The first record has offset 1, size 0, then count 3 and value 7E, which expands to three
    // bytes. The second lies at offset 0, below the first, hence the order warning.
    EXPECT_NE(rle_read.warnings.find("RLE record"), std::string::npos);
    EXPECT_NE(rle_read.warnings.find("out of order"), std::string::npos);
    EXPECT_EQ(rle_read.records.at(0).bytes, (std::vector<std::uint8_t>{0x7E, 0x7E, 0x7E}));
    // The record announces 5 bytes and the file ends after one.
    const std::vector<std::uint8_t> truncated = {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 5, 1};
    EXPECT_NE(testing::ReadIps(truncated).error, "");
    // The patch line has seven offset digits where eight are required, which is an error and not
    // just a warning.
    const std::string text = "@nsobid-00\n@flag offset_shift 010\n@enabled\n0000001 AB\n@stop\n";
    EXPECT_NE(testing::ReadPchtxt({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
                  .error,
              "");
    const std::string octal =
        "@nsobid-00\n@flag offset_shift 010\n@enabled\n00000001 ab\n\n@stop\n";
    const ReadPatch octal_read =
        testing::ReadPchtxt({reinterpret_cast<const std::uint8_t*>(octal.data()), octal.size()});
    // With base 0 a leading zero means octal, so 010 is 8, and the line's offset 1 becomes 1 + 8 =
    // 9. The reader returns offsets with the shift already added, which is why the writer test
    // subtracts it.
    EXPECT_EQ(octal_read.offset_shift, 8u);
    EXPECT_EQ(octal_read.records.at(0).offset, 9u);
    // Both oddities leave the record readable, so they are reported as warnings; ExpectSameEffect
    // requires that the writers cause none.
    EXPECT_NE(octal_read.warnings.find("blank line"), std::string::npos);
    EXPECT_NE(octal_read.warnings.find("lower case"), std::string::npos);
}

}  // namespace
}  // namespace brantix::patch
