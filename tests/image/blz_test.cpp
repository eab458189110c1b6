// The BLZ decoder on streams the test's compressor makes from the format
// (nds_writer.h): back to the bytes exactly; and footers and tokens that
// lie refused with the reason, never read or written outside the buffers.
#include "blz.h"

#include <gtest/gtest.h>

#include <random>

#include "nds_writer.h"

namespace brantix::image {
namespace {

using fixtures::CompressBlz;

std::vector<std::uint8_t> Sample(std::size_t size, unsigned seed) {
    // Runs of words from a few kinds, as code and tables repeat.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) {
        const unsigned kind = random() % 4;
        const std::size_t run = 1 + random() % 40;
        for (std::size_t i = 0; i < run && bytes.size() < size; ++i) {
            bytes.push_back(kind == 0   ? 0
                            : kind == 1 ? static_cast<std::uint8_t>(random())
                                        : static_cast<std::uint8_t>(kind * 17 + i % 4));
        }
    }
    return bytes;
}

TEST(Blz, DecodesWhatTheFormatsCompressorMakes) {
    struct Row {
        std::size_t size, head;
        unsigned seed;
    };
    // clang-format off
    const Row rows[] = {
        {64, 0, 1}, {4096, 0, 2}, {4096, 1000, 3}, {20000, 16, 4}, {3, 0, 5},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<std::uint8_t> plain = Sample(row.size, row.seed);
        if (row.size == 3) plain.assign(64, 0x41);  // one long run: distance 3 copies itself
        const auto packed = CompressBlz(plain, row.head);
        ASSERT_EQ(packed.error, "");
        ASSERT_LT(packed.bytes.size(), plain.size());
        const BlzResult out = DecompressBlz(packed.bytes);
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.bytes, plain);
        EXPECT_GE(packed.head, row.head);
        EXPECT_EQ(out.footer.compressed_length, packed.bytes.size() - packed.head);
    }
}

TEST(Blz, LyingFootersAndStreamsAreRefused) {
    const std::vector<std::uint8_t> plain = Sample(4096, 7);
    const auto packed = CompressBlz(plain, 100);
    ASSERT_EQ(packed.error, "");
    const std::size_t end = packed.bytes.size();
    using Bytes = std::vector<std::uint8_t>;
    struct Row {
        const char* name;
        void (*mutate)(Bytes&, std::size_t);
        const char* error;
    };
    const Row rows[] = {
        {"too short for a footer", [](Bytes& b, std::size_t) { b.resize(7); },
         "its BLZ footer (8 bytes) does not fit in its 7 bytes"},
        {"compressed length past the binary",
         [](Bytes& b, std::size_t e) {
             b[e - 6] = 0xFF;
             b[e - 7] = 0xFF;
             b[e - 8] = 0xFF;
         },
         "gives a compressed length of 16777215, more than its"},
        {"footer shorter than itself", [](Bytes& b, std::size_t e) { b[e - 5] = 4; },
         "gives a footer length of 4, less than the footer's own 8 bytes"},
        {"footer longer than the stretch",
         [](Bytes& b, std::size_t e) {
             b[e - 8] = 4;
             b[e - 7] = 0;
             b[e - 6] = 0;
         },
         "shorter than the footer"},
        {"size increase past what the stream makes",
         [](Bytes& b, std::size_t e) { b[e - 1] = 0x7F; }, "compressed bytes can make"},
        {"size increase one byte short", [](Bytes& b, std::size_t e) { --b[e - 4]; },
         "its BLZ stream"},
        {"stretch starting inside the stream",
         [](Bytes& b, std::size_t e) { b[e - 8] = static_cast<std::uint8_t>(b[e - 8] - 1); },
         "its BLZ stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = packed.bytes;
        row.mutate(bytes, end);
        const BlzResult out = DecompressBlz(bytes);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_NE(out.error.find(row.error), std::string::npos) << out.error;
    }
    // A match whose distance reaches above the output's end: token 0x0FFF
    // (length 3, distance 4098), its flag, then the footer.
    Bytes far = {0xFF, 0x0F, 0x80};
    fixtures::Put32(far, 3, 11 | 8u << 24);
    fixtures::Put32(far, 7, 0);
    const BlzResult out = DecompressBlz(far);
    EXPECT_NE(out.error.find("past the output's end"), std::string::npos) << out.error;
}

}  // namespace
}  // namespace brantix::image
