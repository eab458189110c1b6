// The LZ4 block decoder against liblz4: what LZ4_compress_default (and its
// fast and high-compression kin) write decodes to the same bytes, and a
// block liblz4 decodes to exactly its size is never refused here.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <random>
#include <string>
#include <vector>

#include "image.h"
#include "lz4_block.h"
#include "nso_writer.h"

namespace brantix::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// AgreesOnMutatedBlocks casts round % 5 to this type, so it must keep five values numbered from 0.
enum class Shape { Random, Zeros, ShortPattern, Text, SparseCode };

// Takes the generator by reference, so each call continues the same sequence and a fixed seed
// gives the same inputs on every run. Only Random and SparseCode draw from it.
Bytes Make(Shape shape, std::size_t n, std::mt19937& rng) {
    Bytes v(n);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string words = "branch link exchange thumb arm offset segment module ";
    for (std::size_t i = 0; i < n; ++i) {
        switch (shape) {
            case Shape::Random:
                v[i] = static_cast<std::uint8_t>(byte(rng));
                break;
            case Shape::Zeros:
                v[i] = 0;
                break;
            case Shape::ShortPattern:
                v[i] = static_cast<std::uint8_t>("ABC"[i % 3]);
                break;
            case Shape::Text:
                // Steps through the words by 7 and slips by one more every 13 bytes, so stretches
                // recur without the whole being a plain short cycle.
                v[i] = static_cast<std::uint8_t>(words[(i * 7 + i / 13) % words.size()]);
                break;
            case Shape::SparseCode:
                // Every fourth byte is fixed. The others are 0 unless a first draw is below 40,
                // about one in six, and then a second draw gives the value.
                v[i] = (i % 4 == 3) ? 0x94
                                    : (byte(rng) < 40 ? static_cast<std::uint8_t>(byte(rng)) : 0);
                break;
        }
    }
    return v;
}

enum class Compressor { Default, Fast, High };

Bytes Compress(const Bytes& input, Compressor how) {
    // LZ4_compressBound is the worst case for this input size, so running out of room is no reason
    // for a compressor to fail.
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))) + 16);
    // liblz4's HC compressor reads through a null pointer of an empty vector.
    static const char kNothing = 0;
    const char* src = input.empty() ? &kNothing : reinterpret_cast<const char*>(input.data());
    auto* dst = reinterpret_cast<char*>(out.data());
    const int n = static_cast<int>(input.size());
    const int cap = static_cast<int>(out.size());
    int size = 0;
    switch (how) {
        case Compressor::Default:
            size = LZ4_compress_default(src, dst, n, cap);
            break;
        case Compressor::Fast:
            size = LZ4_compress_fast(src, dst, n, cap, 16);
            break;
        case Compressor::High:
            size = LZ4_compress_HC(src, dst, n, cap, LZ4HC_CLEVEL_MAX);
            break;
    }
    // The compressors return 0 on failure, which becomes an empty block. A real block has at least
    // its token byte, so callers can tell the two apart.
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return out;
}

TEST(Lz4Oracle, DecodesWhatLiblz4Writes) {
    std::mt19937 rng(17);
    // clang-format off
    const std::size_t sizes[] = {0, 1, 4, 12, 13, 15, 16, 255, 270, 4096, 65535, 65536, 65537 + 70000, 1 << 20};
    // clang-format on
    std::size_t cases = 0;
    // The sizes sit at the format's edges: 12 and 13 around the shortest input LZ4 will look for
    // matches in, 15 and 270 (15 + 255) where lengths need another byte, and 65535 and 65536
    // around the farthest offset 16 bits can hold.
    for (const Shape shape :
         {Shape::Random, Shape::Zeros, Shape::ShortPattern, Shape::Text, Shape::SparseCode}) {
        for (const std::size_t n : sizes) {
            const Bytes input = Make(shape, n, rng);
            for (const Compressor how : {Compressor::Default, Compressor::Fast, Compressor::High}) {
                const Bytes block = Compress(input, how);
                // Holds for n = 0 as well, since empty input still compresses to a token.
                ASSERT_FALSE(block.empty());
                const Lz4Result r = DecompressLz4Block(block, n);
                ASSERT_EQ(r.error, "") << static_cast<int>(shape) << " " << n;
                ASSERT_EQ(r.bytes, input) << static_cast<int>(shape) << " " << n;
                ++cases;
            }
        }
    }
    // Five shapes, fourteen sizes and three compressors: 210 cases, so an added size or shape has
    // to be counted here too.
    EXPECT_EQ(cases, 5u * 14u * 3u);
}

// Broken blocks: a byte changed, the end cut, a wrong size asked. Whatever
// liblz4's safe decoder reads to exactly the size is read here to the same
// bytes, and nothing is read here that it refuses.
TEST(Lz4Oracle, AgreesOnMutatedBlocks) {
    std::mt19937 rng(99);
    std::size_t both = 0, refused = 0, zero_offset = 0;
    for (int round = 0; round < 20000; ++round) {
        const Shape shape = static_cast<Shape>(round % 5);
        // At least one byte, at most 600; the block is then never empty and can be indexed below.
        const Bytes input = Make(shape, 1 + rng() % 600, rng);
        // Even rounds use High and odd ones Default. With round % 4 below, replaced bytes and
        // wrong sizes fall on High blocks, cuts and flipped bits on Default ones.
        Bytes block = Compress(input, round % 2 ? Compressor::Default : Compressor::High);
        std::size_t size = input.size();
        switch (round % 4) {
            case 0:
                // The new byte may equal the old one, which leaves the block valid; the comparison
                // below handles either outcome.
                block[rng() % block.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                // The new length is below the old, so at least one byte goes and the block may
                // become empty.
                block.resize(rng() % block.size());
                break;
            case 2:
                // Ranges from 0 to twice the true size, and may hit the true size.
                size = rng() % (2 * input.size() + 1);
                break;
            case 3:
                // Flips exactly one bit, so this round's block always differs from the original.
                block[rng() % block.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
        }
        const Lz4Result ours = DecompressLz4Block(block, size);
        // The spare byte gives data() real storage even when size is 0; liblz4 is still told size
        // as its limit.
        Bytes theirs(size + 1);
        // An empty block counts as refused without asking liblz4.
        const int n = block.empty() ? -1
                                    : LZ4_decompress_safe(
                                          reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(theirs.data()),
                                          static_cast<int>(block.size()), static_cast<int>(size));
        // A negative n is an error, and a smaller one means the block ended early. Both count as
        // refusals, because DecompressLz4Block must fill exactly the size asked.
        const bool liblz4_exact = n >= 0 && static_cast<std::size_t>(n) == size;
        if (liblz4_exact && ours.error.find("a match offset of 0") != std::string::npos) {
            // liblz4 copies an offset of 0 from the byte it is writing; the
            // format forbids it, and a module carrying one is refused here.
            ++zero_offset;
        } else if (liblz4_exact) {
            // Drops the spare byte so that the two vectors can be compared whole.
            theirs.resize(size);
            ASSERT_EQ(ours.error, "") << "round " << round;
            ASSERT_EQ(ours.bytes, theirs) << "round " << round;
            ++both;
        } else {
            ASSERT_NE(ours.error, "") << "round " << round << ": liblz4 gave " << n;
            ++refused;
        }
    }
    // Both kinds of block were met.
    EXPECT_GT(both, 1000u);
    EXPECT_GT(refused, 1000u);
    // Keeps the exemption for offset 0 rare, under 1% of the 20000 rounds, so it cannot hide a
    // wider disagreement.
    EXPECT_LT(zero_offset, 200u);
}

TEST(Lz4Oracle, NsoSegmentsCompressedByLiblz4) {
    std::mt19937 rng(5);
    fixtures::NsoFile nso;
    nso.segments[0] = {Make(Shape::SparseCode, 0x12344, rng), 0, {}};
    nso.segments[1] = {Make(Shape::Text, 0x8000, rng), 0x13000, {}};
    nso.segments[2] = {Make(Shape::Zeros, 0x2000, rng), 0x1B000, {}};
    // Segments 0 and 2 get a compressed block while segment 1 is left without one, so a single
    // file covers both forms.
    nso.segments[0].stored = Compress(nso.segments[0].memory, Compressor::Default);
    nso.segments[2].stored = Compress(nso.segments[2].memory, Compressor::High);
    const Bytes file = fixtures::WriteNso(nso);
    // Addresses below are this base plus the offset in the module.
    const ImageResult read = ReadImage(file, 0x7100000000);
    ASSERT_TRUE(read.image) << read.error;
    for (std::size_t i = 0; i < 3; ++i) {
        const Segment& s = read.image->segments[i];
        // Only segment 1 was written uncompressed.
        EXPECT_EQ(s.compressed, i != 1);
        EXPECT_EQ(Bytes(s.content.begin(), s.content.end()), nso.segments[i].memory) << i;
    }
    // 0x12340 + 4 is 0x12344, the size of segment 0, so these are its last four bytes and the
    // slice up to end() below is exactly as long.
    const LocateResult at = Locate(*read.image, 0x7100012340, 4);
    ASSERT_TRUE(at.location) << at.error;
    EXPECT_EQ(Bytes(at.location->bytes.begin(), at.location->bytes.end()),
              Bytes(nso.segments[0].memory.begin() + 0x12340, nso.segments[0].memory.end()));
    // The bytes come from decompressed memory and have no place of their own in the file; the
    // module offset still identifies them.
    EXPECT_FALSE(at.location->file_offset);
    EXPECT_EQ(at.location->module_offset, 0x12340u);
}

}  // namespace
}  // namespace brantix::image
