// ReadImage, Locate, the code states and the LZ4 decoder on any bytes: no
// crash, and every offset the room hands out lies inside the file, every
// byte view inside the file or the decompressed segment it names.
//
// The first byte picks the mode; the rest is the file:
//   0 as it is, no base   1 as it is, base 0x7100000000
//   2 forced to start "\x7FELF"   3 forced to start "NSO0"
//   4 an LZ4 block: 3 bytes of output size, then the block
//   5 forced to start as a thin arm64 Mach-O   6 as a thin 32-bit ARM one
//   7 forced to start as a fat Mach-O; its first byte chooses no slice,
//     arm64 or armv7
//   8 a DS ROM: its first byte chooses the ARM9, the ARM7 or overlay n - 2;
//     the rest padded to a header and its CRC-16 made to hold
//   9 a binary for the BLZ decoder
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "image.h"
#include "blz.h"
#include "lz4_block.h"

namespace {

namespace img = brantix::image;
using brantix::fuzz::Expect;

// An empty view passes whatever its pointer is, since an empty span may hold null or point
// anywhere. A caller that wants proof of "not inside" therefore has to exempt empty views itself,
// as CheckImage does for decompressed segments. An inner view may end exactly where the outer one
// does.
bool Inside(std::span<const std::uint8_t> outer, std::span<const std::uint8_t> inner) {
    if (inner.empty()) return true;
    return inner.data() >= outer.data() &&
           inner.data() + inner.size() <= outer.data() + outer.size();
}

// Ties the forms of one Locate answer together: the segment index, the byte view and the file
// offset must all name the same bytes. A refusal with an error is accepted as it is, so this
// doesn't prove that an address should have been found.
void CheckLocate(const img::Image& image, std::span<const std::uint8_t> file, std::uint64_t address,
                 std::uint64_t size) {
    const img::LocateResult at = img::Locate(image, address, size);
    // Comparing the two as booleans fails on both mixed cases: a location along with an error, and
    // neither of them.
    Expect(at.location.has_value() != !at.error.empty(), [] { return "a result and an error"; });
    if (!at.location) return;
    const img::Location& l = *at.location;
    // Has to come before the next line, which indexes the segments with it.
    Expect(l.segment < image.segments.size(), [] { return "segment index out of range"; });
    const img::Segment& s = image.segments[l.segment];
    Expect(l.bytes.size() == size, [] { return "the bytes are not the size asked"; });
    Expect(Inside(s.content, l.bytes), [] { return "bytes outside their segment's content"; });
    // The lower bound is tested first because address - s.address would wrap below it. With 16
    // bytes of content at 0x1000, 2 bytes at 0x100E give 14 + 2 = 16 and pass, while 4 bytes give
    // 18 and fail.
    Expect(address >= s.address && address - s.address + size <= s.content_size,
           [] { return "located outside the segment"; });
    (void)img::WriteRefusal(image, l);
    if (l.file_offset) {
        // Written as a subtraction so that a huge offset can't overflow a sum; the first half
        // keeps that subtraction from wrapping.
        Expect(*l.file_offset <= file.size() && size <= file.size() - *l.file_offset,
               [] { return "a file offset past the file"; });
        // Compares pointers, not contents: the view must be the file's own bytes at that offset,
        // and an equal copy would fail.
        Expect(l.bytes.data() == file.data() + *l.file_offset || size == 0,
               [] { return "the bytes are not at the file offset"; });
    }
}

// Reads the file, checks the segments, then probes Locate around their edges before checking the
// state runs and code runs. The order matters, since CheckLocate relies on the segments' content
// views. A refused file ends the check early and is a valid outcome.
void CheckImage(std::span<const std::uint8_t> file, std::optional<std::uint64_t> base,
                const img::ReadChoice& choice = {}) {
    const img::ImageResult read = img::ReadImage(file, base, choice);
    Expect(read.image.has_value() != !read.error.empty(), [] { return "an image and an error"; });
    if (!read.image) return;
    const img::Image& image = *read.image;
    for (const img::Segment& s : image.segments) {
        Expect(s.content.size() == s.content_size, [] { return "content size differs"; });
        Expect(s.content_size <= s.memory_size, [] { return "content past memory"; });
        // memory_last() is compared instead of an exclusive end, which would become 0 for a
        // segment that reaches the top of the 64-bit space. An empty segment has no last byte to
        // compare.
        Expect(s.memory_size == 0 || s.memory_last() >= s.address,
               [] { return "a segment wraps"; });
        if (s.file_offset) {
            Expect(*s.file_offset <= file.size() && s.content_size <= file.size() - *s.file_offset,
                   [&] { return "segment " + s.name + " past the file"; });
            Expect(s.content.data() == file.data() + *s.file_offset || s.content.empty(),
                   [] { return "content not at its offset"; });
        } else {
            // Without a file offset the bytes must come from decompression, so they have to live
            // in memory apart from the file. The emptiness test is needed below because Inside
            // accepts every empty view.
            Expect(s.compressed || s.content.empty(), [] { return "no offset, not compressed"; });
            Expect(!Inside(file, s.content) || s.content.empty(),
                   [] { return "decompressed bytes inside the file"; });
        }
        // Sizes above 1 make requests straddle an edge: 4 bytes at content_last() reach 3 past the
        // content, so CheckLocate fails if Locate still answers from this segment.
        for (const std::uint64_t size : {1u, 2u, 4u}) {
            CheckLocate(image, file, s.address, size);
            // One past the end, where there is an address past it.
            if (s.content_size != 0) {
                CheckLocate(image, file, s.content_last(), size);
                if (s.content_last() != UINT64_MAX)
                    CheckLocate(image, file, s.content_last() + 1, size);
            }
            // A second edge where content_size is below memory_size. The guard on UINT64_MAX keeps
            // the + 1 from wrapping to address 0.
            if (s.memory_size != 0 && s.memory_last() != UINT64_MAX)
                CheckLocate(image, file, s.memory_last() + 1, size);
        }
    }
    // Builds an address from the file's last 8 bytes, the final byte ending up highest: a 3-byte
    // file 34 12 00 gives 0x1234. This lets the input reach addresses that the segment edges
    // don't, and the masked call below keeps it within 32 bits.
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < 8 && i < file.size(); ++i) {
        tail = tail << 8 | file[file.size() - 1 - i];
    }
    CheckLocate(image, file, tail, 4);
    CheckLocate(image, file, tail & 0xFFFFFFFF, 2);

    for (std::size_t i = 0; i < image.states.size(); ++i) {
        const img::StateRun& r = image.states[i];
        Expect(r.begin < r.end, [] { return "an empty state run"; });
        // Ends are exclusive, so runs may touch but not overlap, and this also holds them to
        // address order.
        Expect(i == 0 || image.states[i - 1].end <= r.begin, [] { return "state runs overlap"; });
        Expect(img::StateAt(image, r.begin) == r.state && img::StateAt(image, r.end - 1) == r.state,
               [] { return "StateAt disagrees with its run"; });
    }
    const std::vector<img::StateRun> runs = img::CodeRuns(image);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Expect(runs[i].begin < runs[i].end, [] { return "an empty code run"; });
        Expect(i == 0 || runs[i - 1].end <= runs[i].begin, [] { return "code runs overlap"; });
        // Asks for a whole run at once, which takes Locate past the small sizes used above. The
        // size is above zero because begin < end was just checked.
        CheckLocate(image, file, runs[i].begin, runs[i].end - runs[i].begin);
    }
}

// Overwrites the first bytes instead of inserting them, so the remaining bytes keep their offsets.
// A shorter input is grown with zeros first: 5 bytes under an 8-byte start become an 8-byte file.
std::vector<std::uint8_t> WithStart(std::span<const std::uint8_t> rest,
                                    std::span<const std::uint8_t> start) {
    std::vector<std::uint8_t> file(rest.begin(), rest.end());
    if (file.size() < start.size()) file.resize(start.size());
    std::copy(start.begin(), start.end(), file.begin());
    return file;
}

// Bitwise CRC-16 that takes the lowest bit first, with 0xA001 as the reflected polynomial and
// 0xFFFF as the starting value. The bit shifted out decides whether the polynomial is applied.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ b);
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

}  // namespace

// The remainder of the first byte picks the mode, so 12 runs the same mode as 2. Modes that force
// a start work on a copy, because the fuzzer's buffer must not be changed. A broken rule aborts
// inside Expect, so the return value carries no result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 10) {
        case 0:
            CheckImage(rest, std::nullopt);
            break;
        case 1:
            CheckImage(rest, 0x7100000000);
            break;
        case 2:
        case 3: {
            std::vector<std::uint8_t> file(rest.begin(), rest.end());
            // The literal is split because a hex escape takes as many hex digits as follow: in one
            // piece, the E of ELF would be read as part of the number.
            const char* magic = data[0] % 10 == 2 ? "\x7F"
                                                   "ELF"
                                                 : "NSO0";
            for (std::size_t i = 0; i < 4; ++i) {
                if (i < file.size())
                    file[i] = static_cast<std::uint8_t>(magic[i]);
                else
                    file.push_back(static_cast<std::uint8_t>(magic[i]));
            }
            CheckImage(file, std::nullopt);
            break;
        }
        case 5: {
            static constexpr std::uint8_t kThin64[] = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0, 0, 0x01};
            CheckImage(WithStart(rest, kThin64), std::nullopt);
            break;
        }
        case 6: {
            static constexpr std::uint8_t kThin32[] = {0xCE, 0xFA, 0xED, 0xFE, 0x0C, 0, 0, 0};
            CheckImage(WithStart(rest, kThin32), std::nullopt);
            break;
        }
        case 7: {
            // The choice byte is taken off before the magic is laid over the rest, so it needs one
            // byte to be there.
            if (rest.empty()) return 0;
            static constexpr std::uint8_t kFat[] = {0xCA, 0xFE, 0xBA, 0xBE};
            img::ReadChoice choice;
            if (rest[0] % 3 == 1) choice.slice = "arm64";
            if (rest[0] % 3 == 2) choice.slice = "armv7";
            CheckImage(WithStart(rest.subspan(1), kFat), std::nullopt, choice);
            break;
        }
        case 8: {
            if (rest.empty()) return 0;
            std::vector<std::uint8_t> file(rest.begin() + 1, rest.end());
            // Padding comes before the CRC, since first(0x15E) and the two writes after it need
            // those bytes to exist.
            if (file.size() < 0x160) file.resize(0x160);
            // Covers the 0x15E bytes before the field and is stored low byte first. Left to
            // chance, a 16-bit CRC would match about once in 65536 inputs.
            const std::uint16_t crc = Crc16(std::span(file).first(0x15E));
            file[0x15E] = static_cast<std::uint8_t>(crc);
            file[0x15F] = static_cast<std::uint8_t>(crc >> 8);
            img::ReadChoice choice;
            if (rest[0] == 1) choice.arm7 = true;
            // Values from 2 up map to overlays from 0 up: 5 asks for overlay 3. A value of 0
            // leaves the choice at its defaults.
            if (rest[0] >= 2) choice.overlay = rest[0] - 2u;
            CheckImage(file, std::nullopt, choice);
            break;
        }
        case 9: {
            const img::BlzResult r = img::DecompressBlz(rest);
            // The footer's size increase is unsigned, so a successful result can't be shorter than
            // its input.
            Expect(r.error.empty() ? r.bytes.size() >= rest.size() : r.bytes.empty(),
                   [] { return "a BLZ result both or neither"; });
            break;
        }
        default: {
            // Three bytes cap the output size at 0xFFFFFF, just under 16 MiB, which bounds what
            // one input can make the decoder allocate. The bytes 00 10 00 ask for 4096.
            if (rest.size() < 3) return 0;
            const std::size_t out =
                rest[0] | std::size_t{rest[1]} << 8 | std::size_t{rest[2]} << 16;
            const img::Lz4Result r = img::DecompressLz4Block(rest.subspan(3), out);
            Expect(r.error.empty() ? r.bytes.size() == out : r.bytes.empty(),
                   [] { return "an LZ4 result both or neither"; });
            break;
        }
    }
    return 0;
}
