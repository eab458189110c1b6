// The LZ4 block decoder on blocks written by hand from the sequence layout:
// what each form decodes to, and each hostile block refused with its reason.
#include "lz4_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brantix::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters only, with no terminating NUL.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// out is both the expected bytes and, through its length, the size asked of the decoder.
struct GoodRow {
    const char* name;
    Bytes block;
    Bytes out;
};

Bytes Repeat(std::uint8_t byte, std::size_t n) {
    // Parentheses matter: braces would mean a list of two elements, not n copies of byte.
    return Bytes(n, byte);
}

// Joins the parts of a block in order, so a row can show token, literals, offset and length bytes
// separately.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A token's high half is the literal count and its low half the match length less 4; 15 in either
// means more length bytes follow, up to the first below 255. So 0x13, "A", offset 1 is one literal
// and a match of 3 + 4 = 7, eight A's in all. The closing 0x00 is a last sequence with no
// literals. The table is built on the first call and lives to the end of the program, so the
// reference stays valid.
const std::vector<GoodRow>& GoodRows() {
    // clang-format off
    static const std::vector<GoodRow> rows = {
        {"literals only", Cat({{0x50}, Text("hello")}), Text("hello")},
        {"no literals at all", {0x00}, {}},
        {"literal length 15", Cat({{0xF0, 0x00}, Repeat('a', 15)}), Repeat('a', 15)},
        {"literal length 15+255+3", Cat({{0xF0, 0xFF, 0x03}, Repeat('b', 273)}), Repeat('b', 273)},
        {"match repeating one byte", Cat({{0x13}, Text("A"), {0x01, 0x00}, {0x00}}), Text("AAAAAAAA")},
        {"match repeating two bytes", Cat({{0x22}, Text("AB"), {0x02, 0x00}, {0x10}, Text("!")}), Text("ABABABAB!")},
        {"match far back", Cat({{0x40}, Text("WXYZ"), {0x04, 0x00}, {0x20}, Text("..")}), Text("WXYZWXYZ..")},
        {"match length 15+4", Cat({{0x1F}, Text("z"), {0x01, 0x00}, {0x00}, {0x00}}), Repeat('z', 20)},
        {"match length 15+255+1+4", Cat({{0x1F}, Text("q"), {0x01, 0x00}, {0xFF, 0x01}, {0x00}}), Repeat('q', 1 + 15 + 255 + 1 + 4)},
        {"match with no literals", Cat({{0x10}, Text("k"), {0x01, 0x00}, {0x00}, {0x01, 0x00}, {0x00}}), Repeat('k', 9)},
    };
    // clang-format on
    return rows;
}

TEST(Lz4Block, DecodesEachForm) {
    for (const GoodRow& row : GoodRows()) {
        const Lz4Result r = DecompressLz4Block(row.block, row.out.size());
        EXPECT_EQ(r.error, "") << row.name;
        EXPECT_EQ(r.bytes, row.out) << row.name;
    }
}

// error is a part of the message, not the whole, so a row can leave out the text around it.
struct BadRow {
    const char* name;
    Bytes block;
    std::size_t out_size;
    const char* error;
};

// out_size is chosen so that the intended check is the one that fires. "match overrun" writes 1
// byte and then needs 4 more with room for 3 in total. "ends on a match" produces exactly the 5
// bytes asked and is still refused, since a block must close with literals. The ratio row asks for
// 765 bytes, above the 2 * 255 = 510 its block could ever give.
const std::vector<BadRow>& BadRows() {
    // clang-format off
    static const std::vector<BadRow> rows = {
        {"empty block", {}, 0, "the LZ4 block is empty"},
        {"offset 0", Cat({{0x10}, Text("A"), {0x00, 0x00}, {0x00}}), 5, "a match offset of 0 at block byte 2"},
        {"offset past output", Cat({{0x10}, Text("A"), {0x02, 0x00}, {0x00}}), 5, "a match offset of 2 reaches before the 1 bytes written"},
        {"offset with nothing written", {0x00, 0x01, 0x00, 0x00}, 4, "reaches before the 0 bytes written"},
        {"offset cut off", Cat({{0x10}, Text("A"), {0x01}}), 5, "a match offset is cut off by the end of the block"},
        {"literal run past input", Cat({{0x50}, Text("AB")}), 5, "a literal run of 5 bytes runs past the end of the block"},
        {"literal length cut off", {0xF0}, 20, "a literal length runs past the block or the output"},
        {"literal length unending", Cat({{0xF0}, Repeat(0xFF, 64)}), 100, "a literal length runs past the block or the output"},
        {"match length cut off", Cat({{0x1F}, Text("A"), {0x01, 0x00}}), 40, "a match length runs past the block or the output"},
        {"match length bytes cut off", Cat({{0x1F}, Text("A"), {0x01, 0x00, 0xFF}}), 400, "a match length runs past the block or the output"},
        {"literal overrun", Cat({{0x30}, Text("ABC")}), 2, "a literal run of 3 bytes runs past the output's 2 bytes"},
        {"match overrun", Cat({{0x10}, Text("A"), {0x01, 0x00}, {0x00}}), 3, "a match of 4 bytes runs past the output's 3 bytes"},
        {"underrun", Cat({{0x20}, Text("AB")}), 3, "the LZ4 block decompresses to 2 bytes, not 3"},
        {"ends on a match", Cat({{0x10}, Text("A"), {0x01, 0x00}}), 5, "the LZ4 block ends on a match"},
        {"bytes after the output is full", Cat({{0x20}, Text("AB"), {0x01, 0x00}, {0x10}, Text("C")}), 6, "a literal run of 1 bytes runs past the output's 6 bytes"},
        {"more than 255 times the block", {0x00, 0x00}, 2 * 255 + 255, "an LZ4 block of 2 bytes cannot decompress to 765"},
        {"huge literal length", Cat({{0xF0}, Repeat(0xFF, 300), {0x00}}), 1000, "a literal length runs past the block or the output"},
    };
    // clang-format on
    return rows;
}

TEST(Lz4Block, RefusesHostileBlocks) {
    for (const BadRow& row : BadRows()) {
        const Lz4Result r = DecompressLz4Block(row.block, row.out_size);
        // A refused block must leave no partial output, even when the fault comes after some bytes
        // were decoded.
        EXPECT_TRUE(r.bytes.empty()) << row.name;
        EXPECT_NE(r.error.find(row.error), std::string::npos) << row.name << ": " << r.error;
    }
}

}  // namespace
}  // namespace brantix::image
