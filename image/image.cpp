/*
 * Turns the bytes of a file into an Image, then answers questions about addresses in it and puts
 * failures into words. ReadImage settles which format it has, hands the bytes to one reader, and
 * keeps the filled Image only when that reader returns empty error words. The queries after it
 * take the Image as const: a Location found by FindBytes or Locate is what WriteRefusal expects,
 * and the code queries search states and regions by bisection, so both lists must stay sorted and
 * disjoint. Spans, segment pointers and code ranges borrow from the Image or the file's bytes,
 * which must outlive them. Range checks compare sizes or last addresses, because an exclusive end
 * at the top of the address space wraps to 0.
 */
#include "image.h"

#include <algorithm>
#include <cstring>

#include "hex.h"
#include "image_internal.h"
#include "text_util.h"

namespace brantix::image {
namespace detail {

// Digits come out lowest first and are then read back in reverse: 0x1A0 is stored as 0, A, 1 and
// returned as "1A0". The do-while runs once even for 0, so 0 gives "0", and 16 characters hold any
// 64-bit value.
std::string Hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[16];
    int n = 0;
    do {
        text[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out;
    while (n > 0) out += text[--n];
    return out;
}

std::string ValueHex(std::uint64_t value) {
    return "0x" + Hex(value);
}

// The exclusive end as text, including the one end 64 bits cannot hold. address + size is 2^64
// exactly when size - 1 equals ~address: for FFFFFFFFFFFFFFFF and size 1 both are 0. Size 0 is
// ruled out first, since its size - 1 wraps and would match address 0.
std::string EndHex(std::uint64_t address, std::uint64_t size) {
    if (size != 0 && size - 1 == ~address) return "10000000000000000";
    return Hex(address + size);
}

// Comparing neighbours in address order is enough: if each segment ends before the next begins, no
// two can meet. The result points into the caller's vector, so it holds only while that vector is
// unchanged.
std::optional<SegmentOverlap> FindSegmentOverlap(const std::vector<Segment>& segments) {
    std::vector<const Segment*> by_address;
    for (const Segment& s : segments) {
        // An empty segment covers no address, yet one lying inside another's range would be
        // reported as an overlap if it stayed in the list.
        if (s.memory_size != 0) by_address.push_back(&s);
    }
    std::stable_sort(by_address.begin(), by_address.end(),
                     [](const Segment* a, const Segment* b) { return a->address < b->address; });
    for (std::size_t i = 1; i < by_address.size(); ++i) {
        if (by_address[i - 1]->InMemory(by_address[i]->address)) {
            return SegmentOverlap{by_address[i - 1], by_address[i]};
        }
    }
    return std::nullopt;
}

std::string OverlapText(const SegmentOverlap& overlap) {
    const Segment& a = *overlap.lower;
    const Segment& b = *overlap.upper;
    return Cat(a.name, " (", Hex(a.address), "-", EndHex(a.address, a.memory_size), ") and ",
               b.name, " (", Hex(b.address), "-", EndHex(b.address, b.memory_size), ")");
}

}  // namespace detail

namespace {

using detail::Cat;
using detail::Dec;
using detail::EndHex;
using detail::Hex;

constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kNsoMagic[] = {'N', 'S', 'O', '0'};

// The size test comes first so that memcmp never reads past a file shorter than the magic.
bool StartsWith(std::span<const std::uint8_t> file, std::span<const std::uint8_t> magic) {
    return file.size() >= magic.size() && std::memcmp(file.data(), magic.data(), magic.size()) == 0;
}

// Makes the whole file one segment at base and returns empty words on success. The segment's
// content views the file's bytes; nothing is copied.
std::string ReadRaw(std::span<const std::uint8_t> file, std::uint64_t base, Image& image) {
    image.kind = ImageKind::Raw;
    // Must come before the next test, where size() - 1 would wrap for an empty file.
    if (file.empty()) return "the file is empty";
    // The last byte may be the last address: base + size may be 2^64.
    if (file.size() - 1 > ~base) {
        return Cat("the file (", Dec(file.size()), " bytes) at base ", Hex(base),
                   " runs past the end of the address space");
    }
    Segment s;
    s.name = "raw";
    s.address = base;
    s.content_size = file.size();
    s.memory_size = file.size();
    s.file_offset = 0;
    s.writable = true;
    // CodeRanges and CodePieces pass over segments that are not executable, so without this a raw
    // file would have no code at all.
    s.executable = true;
    s.content = file;
    image.segments.push_back(std::move(s));
    return {};
}

std::string SegmentList(const Image& image) {
    std::string list;
    for (const Segment& s : image.segments) {
        list += list.empty() ? "" : ", ";
        list += DescribeSegment(s);
    }
    return list;
}

}  // namespace

// The checks run from the outside in: a base on an ELF file, a choice the format lacks, a base on
// a format with its own addresses, and only then the read itself. Each refusal returns with image
// empty and both problem and error filled.
ImageResult ReadImage(std::span<const std::uint8_t> file, std::optional<std::uint64_t> base,
                      const ReadChoice& choice) {
    ImageResult result;
    Image image;
    if (StartsWith(file, kElfMagic) && base) {
        // Whether it would read without the base tells a misplaced option
        // from a broken file.
        result.problem.kind = ImageErrorKind::BaseWithElf;
        // A throwaway Image: only whether the reader succeeds matters, and the result carries no
        // image either way.
        Image plain;
        result.problem.elf_readable = detail::ReadElf(file, plain).empty();
        result.error = DescribeImageError(result.problem);
        return result;
    }
    std::string error;
    const bool macho = detail::IsMachO(file);
    // The DS test is skipped once the file is known as Mach-O, so macho and nds are never both
    // true and the tests below can treat them as alternatives.
    const bool nds = !macho && detail::IsNds(file);
    // A choice is refused here, before any parsing, so that asking for a slice or an overlay of a
    // file without them is an error and not silently ignored.
    if ((choice.slice && !macho) || ((choice.overlay || choice.arm7) && !nds)) {
        result.problem.kind = ImageErrorKind::ChoiceNotApplicable;
        result.problem.segment = choice.slice ? "slice" : choice.arm7 ? "arm7" : "overlay";
        result.error = DescribeImageError(result.problem);
        return result;
    }
    if ((macho || nds) && base) {
        result.problem.kind = macho ? ImageErrorKind::BaseWithMachO : ImageErrorKind::BaseWithNds;
        result.error = DescribeImageError(result.problem);
        return result;
    }
    // A magic commits the file to its reader: a damaged ELF or NSO ends as Unreadable and does not
    // fall back to raw. Raw is what remains when no format matches.
    if (StartsWith(file, kElfMagic)) {
        error = detail::ReadElf(file, image);
    } else if (StartsWith(file, kNsoMagic)) {
        error = detail::ReadNso(file, base.value_or(0), image);
    } else if (macho) {
        error = detail::ReadMachO(file, choice.slice, image);
    } else if (nds) {
        error = detail::ReadNds(file, choice, image);
    } else {
        error = ReadRaw(file, base.value_or(0), image);
    }
    // The readers report success as empty words. On failure the local image, perhaps partly
    // filled, is dropped and only the words are kept.
    if (error.empty()) {
        result.image = std::move(image);
    } else {
        result.problem.kind = ImageErrorKind::Unreadable;
        result.problem.detail = std::move(error);
        result.error = DescribeImageError(result.problem);
    }
    return result;
}

// Each kind reads only the fields its caller filled for it, so a new kind needs both its case here
// and the code that sets its fields.
std::string DescribeImageError(const ImageError& e) {
    switch (e.kind) {
        case ImageErrorKind::None:
            return {};
        case ImageErrorKind::BaseWithElf:
            return "a base address does not apply to an ELF file: its program headers give the "
                   "addresses";
        case ImageErrorKind::Unreadable:
            return e.detail;
        case ImageErrorKind::RunsPastContent: {
            std::string what = Hex(e.address);
            // The size is shown only when it says more than the address: four bytes at 1000 read
            // "1000+4", a single byte just "1000".
            if (e.size > 1) what += Cat("+", Dec(e.size));
            // A raw image is one segment: the file itself.
            const std::string holder =
                e.segment.empty() ? std::string("the file") : Cat(e.segment, "'s content");
            // last is inclusive, so EndHex with size 1 gives the exclusive end: 1FFF is shown as
            // 2000, and the top address as 2^64 instead of a wrapped 0.
            return Cat(what, " runs past the end of ", holder, " at ", EndHex(e.last, 1));
        }
        case ImageErrorKind::InBss:
            return Cat(Hex(e.address), " is in ", e.segment, "'s zero-filled memory (bss ",
                       Hex(e.begin), "-", EndHex(e.last, 1), "), which no byte of the file holds");
        case ImageErrorKind::BeforeBase:
            return Cat(Hex(e.address), " is before the file's base ", Hex(e.begin));
        case ImageErrorKind::PastFileEnd:
            return Cat(Hex(e.address), " is past the end of the file (", Hex(e.begin), "-",
                       EndHex(e.last, 1), ")");
        case ImageErrorKind::InNoSegment:
            return Cat(Hex(e.address), " is in no segment; the segments: ", e.detail);
        case ImageErrorKind::BaseWithMachO:
            return "a base address does not apply to a Mach-O file: its segment commands give "
                   "the addresses";
        case ImageErrorKind::BaseWithNds:
            return "a base address does not apply to a Nintendo DS ROM: its header gives the "
                   "addresses";
        case ImageErrorKind::ChoiceNotApplicable:
            // Tells the two messages apart by the exact word ReadImage puts in segment, so both
            // places must change together.
            return e.segment == "slice"
                       ? "a slice is chosen only in a fat Mach-O file"
                       : "an overlay or the ARM7 is chosen only in a Nintendo DS ROM";
        case ImageErrorKind::NotInChosenPart: {
            std::string text =
                Cat(Hex(e.address), " is not in the ", e.segment, " (", e.detail, ")");
            if (e.holders.empty()) return text + "; no part of the ROM holds it";
            return Cat(text, "; it lies in ", e.holders,
                       ": choose the part with --overlay ID or --arm7");
        }
    }
    return {};
}

// Optional parts appear only when they apply. A segment at 8000 with 1000 bytes of content, 2000
// of memory and file offset 1000, all hexadecimal, reads "LOAD[0] 8000-9000 (bss to A000) (file
// 1000)".
std::string DescribeSegment(const Segment& s) {
    std::string text = Cat(s.name, " ", Hex(s.address), "-", EndHex(s.address, s.content_size));
    if (s.memory_size != s.content_size)
        text += Cat(" (bss to ", EndHex(s.address, s.memory_size), ")");
    std::string where;
    if (s.file_offset) where = Cat("file ", Hex(*s.file_offset));
    if (s.module_offset) {
        if (!where.empty()) where += ", ";
        where += "module ";
        where += Hex(*s.module_offset);
    }
    if (s.compressed) where += where.empty() ? "compressed" : ", compressed";
    if (!where.empty()) text += Cat(" (", where, ")");
    return text;
}

// The first segment whose content holds the address decides. A range that runs past it is not
// found, even if another segment continues at the next address, because the result is one span
// over one content.
std::optional<Location> FindBytes(const Image& image, std::uint64_t address, std::uint64_t size) {
    // Filled where it is returned: a copy of a Location made field by
    // field stalls on reading it back whole.
    std::optional<Location> found;
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const Segment& s = image.segments[i];
        if (!s.InContent(address)) continue;
        const std::uint64_t skip = address - s.address;
        // InContent has shown that skip is below content_size, so the subtraction cannot wrap,
        // while address + size could. With 0x100 bytes of content and skip 0xFE, size 2 fits and
        // size 3 does not.
        if (size > s.content_size - skip) return found;
        Location& at = found.emplace();
        at.segment = i;
        at.address = address;
        // Offsets are carried over only where the segment has them, so a Location without a file
        // offset has bytes that do not lie plainly in the file.
        if (s.file_offset) at.file_offset = *s.file_offset + skip;
        if (s.module_offset) at.module_offset = *s.module_offset + skip;
        at.bytes =
            s.content.subspan(static_cast<std::size_t>(skip), static_cast<std::size_t>(size));
        return found;
    }
    return found;
}

// On a miss the reasons are tried from the most specific to the most general, and each branch
// returns, so a later one may rely on the earlier ones not applying.
LocateResult Locate(const Image& image, std::uint64_t address, std::uint64_t size) {
    LocateResult result;
    result.location = FindBytes(image, address, size);
    if (result.location) return result;
    ImageError& e = result.problem;
    e.address = address;
    e.size = size;
    // The first segment holding the address is the one FindBytes took.
    for (const Segment& s : image.segments) {
        if (!s.InContent(address)) continue;
        e.kind = ImageErrorKind::RunsPastContent;
        // Left empty for a raw image, which DescribeImageError takes as the sign to say "the
        // file".
        if (image.kind != ImageKind::Raw) e.segment = s.name;
        e.last = s.content_last();
        result.error = DescribeImageError(e);
        return result;
    }
    // Runs only after no segment's content holds the address, so an address in one segment's bss
    // and another's content is never blamed on the bss.
    for (const Segment& s : image.segments) {
        if (s.InMemory(address) && !s.InContent(address)) {
            e.kind = ImageErrorKind::InBss;
            e.segment = s.name;
            e.begin = s.address + s.content_size;  // below the address: no wrap
            e.last = s.memory_last();
            result.error = DescribeImageError(e);
            return result;
        }
    }
    if (image.kind == ImageKind::Raw && !image.segments.empty()) {
        const Segment& s = image.segments.front();
        // A raw segment has no bss, so the address is on one side of the file or the other. For
        // 0x100 bytes at 8000, 7FFF is before the base and 8100 is past the end.
        e.kind = address < s.address ? ImageErrorKind::BeforeBase : ImageErrorKind::PastFileEnd;
        e.begin = s.address;
        e.last = s.content_last();
        result.error = DescribeImageError(e);
        return result;
    }
    if (image.kind == ImageKind::Nds) {
        e.kind = ImageErrorKind::NotInChosenPart;
        e.segment = image.part;
        e.detail = SegmentList(image);
        // The parts share RAM, so several may hold the same address: the loop lists them all and
        // does not stop at the first.
        for (const Segment& s : image.other_parts) {
            if (!s.InContent(address)) continue;
            e.holders += e.holders.empty() ? "" : ", ";
            e.holders += DescribeSegment(s);
        }
        result.error = DescribeImageError(e);
        return result;
    }
    e.kind = ImageErrorKind::InNoSegment;
    e.detail = SegmentList(image);
    result.error = DescribeImageError(e);
    return result;
}

// The location must come from this same image, because its segment index is used without a check.
// A block of kind None still carries the address.
WriteBlock WriteRefusal(const Image& image, const Location& at) {
    WriteBlock block;
    block.address = at.address;
    const Segment& s = image.segments[at.segment];
    // Bytes of a DS part that exist only after decompression have no place in the ROM to write to,
    // so this is settled before any file offset is read.
    if (image.kind == ImageKind::Nds && (s.compressed || !at.file_offset)) {
        block.kind = WriteBlockKind::Compressed;
        block.what = s.name;
        return block;
    }
    // Outside a DS ROM a missing file offset also returns None, so None alone does not promise
    // that there is an offset to write at.
    if (!at.file_offset) return block;
    const std::uint64_t begin = *at.file_offset;
    const std::uint64_t end = begin + at.bytes.size();
    for (const SealedRange& r : image.sealed) {
        // Both ranges exclude their end. Against a sealed 4000-8000, four bytes at 3FFE touch it,
        // while four at 3FFC end exactly at 4000 and pass, as do bytes starting at 8000.
        if (begin < r.file_end && r.file_begin < end) {
            block.kind = WriteBlockKind::Sealed;
            block.offset = begin;
            block.what = r.what;
            return block;
        }
    }
    return block;
}

// upper_bound finds the first run that begins after address, so only the run before it can hold
// the address. With runs 1000-1010 and 1020-1030, 1008 takes the first run's state, while 1010 and
// 1018 fall in the gap and are Unknown.
CodeState StateAt(const Image& image, std::uint64_t address) {
    const auto after =
        std::upper_bound(image.states.begin(), image.states.end(), address,
                         [](std::uint64_t a, const StateRun& run) { return a < run.begin; });
    if (after == image.states.begin()) return CodeState::Unknown;
    const StateRun& run = *(after - 1);
    return address < run.end ? run.state : CodeState::Unknown;
}

namespace {

// The region holding address, if any.
const Region* RegionAt(const Image& image, std::uint64_t address) {
    // The same search as in StateAt, over the regions. The pointer returned leads into
    // image.regions.
    const auto after =
        std::upper_bound(image.regions.begin(), image.regions.end(), address,
                         [](std::uint64_t a, const Region& r) { return a < r.begin; });
    if (after == image.regions.begin()) return nullptr;
    const Region& region = *(after - 1);
    return address < region.end ? &region : nullptr;
}

bool IsHeader(const Region& region) {
    return region.kind == RegionKind::ElfHeader || region.kind == RegionKind::ProgramHeaders;
}

}  // namespace

std::string NotCodePlace(const NotCode& why) {
    switch (why.kind) {
        case NotCodeKind::Section:
            if (why.name.empty()) return "in a section that holds no instructions";
            return Join({"in ", Escaped(why.name), ", a section that holds no instructions"});
        case NotCodeKind::ElfHeader:
            return "in the file's ELF header";
        case NotCodeKind::ProgramHeaders:
            return "in the file's program header table";
        case NotCodeKind::OutsideSections:
            return "in no section of the file";
        case NotCodeKind::NotExecutable:
            return Join({"in ", why.name, ", a segment that is not executable"});
        case NotCodeKind::None:
            break;
    }
    return {};
}

// The order of the tests picks the reason given: a header or data section is named before the
// segment's permission is looked at, so a data section in a segment that is not executable is
// reported as the section.
NotCode WhyNotCode(const Image& image, std::uint64_t address) {
    NotCode why;
    // The other kinds have their own rules (an NSO's text, a Mach-O file's
    // sections as states).
    if (image.kind != ImageKind::Elf) return why;
    const Region* region = RegionAt(image, address);
    if (region != nullptr && IsHeader(*region)) {
        why.kind = region->kind == RegionKind::ElfHeader ? NotCodeKind::ElfHeader
                                                         : NotCodeKind::ProgramHeaders;
        return why;
    }
    if (region != nullptr && region->kind == RegionKind::DataSection) {
        why.kind = NotCodeKind::Section;
        why.name = region->name;
        return why;
    }
    const auto segment = std::find_if(image.segments.begin(), image.segments.end(),
                                      [&](const Segment& s) { return s.InContent(address); });
    // An address in no segment's content also gives None, so None means code only for addresses
    // the image is known to hold.
    if (segment == image.segments.end()) return why;
    if (!segment->executable) {
        why.kind = NotCodeKind::NotExecutable;
        why.name = segment->name;
        return why;
    }
    // Being in no region counts against an address only when the sections are known; without a
    // section table the regions are just the headers, and everything else may be code.
    if (region == nullptr && image.section_table) why.kind = NotCodeKind::OutsideSections;
    return why;
}

// Each range keeps a pointer into image.segments, so the segments must not change while the ranges
// are in use.
std::vector<CodeRange> CodeRanges(const Image& image) {
    std::vector<CodeRange> ranges;
    for (const Segment& s : image.segments) {
        if (!s.executable || s.content_size == 0) continue;
        const std::uint64_t end = detail::SaturatedEnd(s.address, s.content_size);
        if (image.kind != ImageKind::Elf) {
            ranges.push_back({&s, s.address, end});
            continue;
        }
        // With a section table, its code sections; without one, all but
        // the headers.
        std::uint64_t at = s.address;
        // Skips the regions that end at or before the segment's start. Searching by end works
        // because the regions are sorted and disjoint, which puts their ends in order too.
        auto region = std::upper_bound(
            image.regions.begin(), image.regions.end(), at,
            [](std::uint64_t a, const Region& r) { return a < r.end; });
        for (; region != image.regions.end() && region->begin < end; ++region) {
            // A region may reach beyond the segment on either side, so only the shared part is
            // used.
            const std::uint64_t from = std::max(at, region->begin);
            const std::uint64_t to = std::min(end, region->end);
            if (image.section_table) {
                if (region->kind == RegionKind::CodeSection) ranges.push_back({&s, from, to});
            } else {
                // Without a section table the regions are holes: the stretch before each is kept
                // and at jumps past it. In a segment 10000-11000 with headers at 10000-10040 and
                // 10040-10100, nothing is added in the loop and the tail 10100-11000 remains.
                if (at < from) ranges.push_back({&s, at, from});
                at = to;
            }
        }
        // With a section table at never moves from the segment's start, so this test on
        // section_table keeps the whole segment from being added as code.
        if (!image.section_table && at < end) ranges.push_back({&s, at, end});
    }
    // Segments come in header order, which need not be address order.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
    return ranges;
}

namespace detail {

// Cuts each executable segment's content at the edges of the state runs and fills the gaps with
// Unknown, so that every byte falls in a piece. For content 1000-10FF and a Thumb run 1010-1020
// the pieces, with inclusive ends, are 1000-100F Unknown, 1010-101F Thumb and 1020-10FF Unknown.
std::vector<CodePiece> CodePieces(const Image& image) {
    std::vector<const Segment*> code;
    for (const Segment& s : image.segments) {
        if (s.executable && s.content_size != 0) code.push_back(&s);
    }
    std::stable_sort(code.begin(), code.end(),
                     [](const Segment* a, const Segment* b) { return a->address < b->address; });
    std::vector<CodePiece> pieces;
    for (const Segment* s : code) {
        // By last addresses: the content may end at the top of the space.
        std::uint64_t at = s->address;
        const std::uint64_t last = s->content_last();
        auto run = std::upper_bound(image.states.begin(), image.states.end(), at,
                                    [](std::uint64_t a, const StateRun& r) { return a < r.begin; });
        // The search lands on the first run that begins after the segment's start; the run before
        // it may still reach into the segment and then has to come first.
        if (run != image.states.begin() && (run - 1)->end > at) --run;
        for (;; ++run) {
            // at is never past last here, since the loop stops once a run reaches last, so this
            // closing piece always has at least one byte.
            if (run == image.states.end() || run->begin > last) {
                pieces.push_back({s, at, last, CodeState::Unknown});
                break;
            }
            if (run->begin > at) pieces.push_back({s, at, run->begin - 1, CodeState::Unknown});
            const std::uint64_t from = std::max(at, run->begin);
            const std::uint64_t to = std::min(last, run->end - 1);  // a run is never empty
            pieces.push_back({s, from, to, run->state});
            // Leaving before the next step matters at the top of the address space, where to + 1
            // would wrap to 0 and start the segment over.
            if (to == last) break;
            at = to + 1;
        }
    }
    return pieces;
}

}  // namespace detail

std::vector<StateRun> CodeRuns(const Image& image) {
    std::vector<StateRun> runs;
    for (const detail::CodePiece& piece : detail::CodePieces(image)) {
        const std::uint64_t end = detail::SaturatedEnd(piece.begin, piece.last - piece.begin + 1);
        // A piece that is only the very last address has no exclusive end to hold it and would
        // become an empty run, so it is left out.
        if (piece.begin < end) runs.push_back({piece.begin, end, piece.state});
    }
    return runs;
}

std::string_view CodeStateName(CodeState state) {
    switch (state) {
        case CodeState::Unknown:
            return "unknown";
        case CodeState::Arm:
            return "arm";
        case CodeState::Thumb:
            return "thumb";
        case CodeState::A64:
            return "a64";
        case CodeState::Data:
            return "data";
    }
    return "unknown";
}

// Reports one problem at most: alignment is tested first, and a misaligned base returns before the
// address range is looked at.
PlacementProblem CheckPlacement(const Image& image, std::uint64_t read_at, std::uint64_t base,
                                bool given, Isa isa) {
    PlacementProblem problem;
    problem.base = base;
    problem.given = given;
    problem.isa = isa;
    // ELF, Mach-O and DS files give their own addresses.
    if (image.kind == ImageKind::Elf || image.kind == ImageKind::MachO ||
        image.kind == ImageKind::Nds)
        return problem;
    problem.unit = isa == Isa::Thumb ? 2 : 4;
    if (base % problem.unit != 0) {
        problem.kind = PlacementKind::NotAligned;
        return problem;
    }
    // The bytes from the base to the image's last address, bss included.
    std::uint64_t size = 0;
    for (const Segment& s : image.segments) {
        // Subtracting read_at gives offsets from the image's start, so an image read at 0 can be
        // tested for any other base. A segment at 5000 with 2000 bytes of memory, read at 0, makes
        // the size 7000. The maximum is needed because the last segment listed need not reach
        // highest.
        if (s.memory_size != 0) size = std::max(size, s.address - read_at + s.memory_size);
    }
    const std::uint64_t highest = isa == Isa::A64 ? UINT64_MAX : UINT32_MAX;
    // Written without base + size, which could wrap; base <= highest is tested first so that
    // highest - base cannot. In 32 bits at base FFFFF000, 0x1000 bytes fit exactly and one more
    // does not. An image without memory fits anywhere.
    if (size == 0 || (base <= highest && size - 1 <= highest - base)) return problem;
    problem.kind = PlacementKind::PastAddresses;
    problem.size = size;
    problem.highest = highest;
    problem.module = image.kind == ImageKind::Nso;
    return problem;
}

std::string DescribePlacement(const PlacementProblem& p) {
    const std::string named =
        p.given ? Cat("--base ", HexText(p.base)) : std::string("the default base 0");
    switch (p.kind) {
        case PlacementKind::None:
            return {};
        case PlacementKind::NotAligned: {
            const std::uint64_t below = p.base - p.base % p.unit;
            std::string nearest = HexText(below);
            // The multiple above is offered only if it can be held: for base 0x1002 and unit 4
            // both 0x1000 and 0x1004 are given, while for the top few addresses only the one below
            // is.
            if (below <= UINT64_MAX - p.unit) nearest += Cat(" or ", HexText(below + p.unit));
            return Cat(named, " is not a multiple of ", Dec(p.unit), ", the size of ",
                       IsaName(p.isa), "'s instructions: give ", nearest);
        }
        case PlacementKind::PastAddresses:
            return Cat(named, ": the ", p.module ? "module's" : "file's", " ", Dec(p.size),
                       " bytes would run past the end of ", IsaName(p.isa), "'s addresses (",
                       HexText(p.highest), ")");
    }
    return {};
}

// Only the A64 side of each is compared, so Arm and Thumb count as one machine: an Arm image
// accepts Thumb and refuses A64, and an A64 image accepts A64 alone.
bool IsaOfMachine(const Image& image, Isa isa) {
    return !image.default_isa || (isa == Isa::A64) == (*image.default_isa == Isa::A64);
}

}  // namespace brantix::image
