// The image room (image/): reading images and choosing where to search
// them (code_search.h). It includes the core only, and no file I/O.
//
// Reading the images patch and find work on: a raw file placed at a base
// address, an ELF file through its PT_LOAD program headers, a Switch NSO
// module through its segment table (LZ4 segments decompressed), a Mach-O
// file (thin, or one slice of a fat file) through its segment commands, or
// a Nintendo DS ROM through its header and overlay tables (BLZ-compressed
// parts decompressed). Pure: the
// whole file comes in as bytes, a mapping goes out; no file I/O.
//
// Every offset and count read from a header is checked against the file's
// size before it is used, and every failure is an error value: a kind with
// its values (ImageError), and its words as DescribeImageError makes them.
//
// An Image points into the bytes it was read from (plain segments) and owns
// the decompressed ones: keep the file's bytes alive as long as the Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "branch_forms.h"

namespace brantix::image {

enum class ImageKind : std::uint8_t { Raw, Elf, Nso, MachO, Nds };

// What the bytes at an address are, as far as the file's symbols say.
// Unknown: no symbol covers it (the command's --isa or default applies).
enum class CodeState : std::uint8_t { Unknown, Arm, Thumb, A64, Data };

// Where the code states came from: ARM ($a/$t/$d) or AArch64 ($x/$d)
// mapping symbols in .symtab; else, in a 32-bit ARM ELF, STT_FUNC symbols
// (bit 0 of the value set: Thumb); in a Mach-O file, its sections (data
// where a section holds no instructions) and in 32-bit ARM its symbols'
// Thumb flag; else none.
enum class StateSource : std::uint8_t { None, MappingSymbols, FunctionSymbols, MachOSections };

struct Segment {
    std::string name;                // "LOAD[0]" (ELF), "text"/"rodata"/"data" (NSO), "raw"
    std::uint64_t address = 0;       // first byte in memory
    std::uint64_t content_size = 0;  // bytes the file holds (ELF p_filesz)
    std::uint64_t memory_size = 0;   // >= content_size; the rest is zero-filled (bss)
    std::optional<std::uint64_t> file_offset;    // where the content lies plainly in the file
    std::optional<std::uint64_t> module_offset;  // NSO: offset in the loaded module
    bool readable = true;
    bool writable = false;
    bool executable = false;
    bool compressed = false;  // NSO: content decompressed from an LZ4 block; DS: from BLZ
    std::span<const std::uint8_t> content;  // content_size bytes: the file's or decompressed

    // A segment may end at the top of the address space (a raw file's last
    // byte at FFFFFFFFFFFFFFFF), where an exclusive end would wrap to 0: the
    // helpers work from the sizes and the last address.
    bool InContent(std::uint64_t a) const { return a >= address && a - address < content_size; }
    bool InMemory(std::uint64_t a) const { return a >= address && a - address < memory_size; }
    // The last address the file's bytes / the memory hold; for a size above 0.
    std::uint64_t content_last() const { return address + (content_size - 1); }
    std::uint64_t memory_last() const { return address + (memory_size - 1); }
};

// A stretch [begin, end) of addresses in one state.
struct StateRun {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    CodeState state = CodeState::Unknown;
    friend bool operator==(const StateRun&, const StateRun&) = default;
};

// A stretch of the file patch must leave as it is, and why.
struct SealedRange {
    std::uint64_t file_begin = 0;
    std::uint64_t file_end = 0;
    std::string what;  // "the secure area (ROM 0x4000-0x8000)"
};

// What an ELF file loads at a stretch of addresses, beside its segments.
enum class RegionKind : std::uint8_t {
    CodeSection,     // an allocated section of instructions (SHF_EXECINSTR)
    DataSection,     // an allocated section of anything else (.rodata, .dynsym, .data)
    ElfHeader,       // the file's own header
    ProgramHeaders,  // the program header table
};

struct Region {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // exclusive: an ELF's loaded bytes end below 2^64
    RegionKind kind = RegionKind::DataSection;
    std::string name;  // a section's, as the section table names it; may be empty
};

struct Image {
    ImageKind kind = ImageKind::Raw;
    std::optional<Isa> default_isa;  // ELF e_machine ARM: Arm, AArch64: A64; NSO: A64; raw: none
    std::optional<Arch> default_arch;  // DS: ARM9 V5 (ARMv5TE), ARM7 V4T
    bool big_endian = false;         // ELF EI_DATA: the headers' and data's byte order
    bool code_big_endian = false;    // instructions too: a big-endian ARM ELF without EF_ARM_BE8
    bool elf64 = false;
    // Loaded at an address of the loader's choosing, so code may hold no
    // absolute address of its own: an NSO, an ELF shared object or PIE
    // (ET_DYN), a Mach-O dylib, bundle or MH_PIE executable.
    bool position_independent = false;
    std::vector<Segment> segments;  // in header order
    std::string build_id;           // NSO: the 32-byte module ID as 64 upper-case hex digits
    StateSource state_source = StateSource::None;
    std::vector<StateRun> states;  // sorted, disjoint, none empty; gaps are Unknown
    // ELF: [value, value + size) of every function symbol with a size, as
    // read (bit 0 of a Thumb one cleared); what free space must stay out of.
    std::vector<StateRun> functions;
    // ELF: its allocated sections with bytes in the file (when it has a
    // section table) and its headers, where a segment loads them; sorted,
    // disjoint (the headers win an overlap). What is code comes from here.
    std::vector<Region> regions;
    bool section_table = false;  // regions hold the file's sections

    // Mach-O: the slice read ("arm64"), where it starts in the file (0 for
    // a thin file), and whether a code signature covers it.
    std::string slice;
    std::uint64_t slice_offset = 0;
    bool code_signature = false;

    // DS: the part chosen ("ARM9", "ARM7", "overlay 3"); the parts not
    // chosen, which share its RAM, name who holds an address it does not;
    // file ranges a patch must not write.
    std::string part;
    std::vector<std::uint64_t> overlay_ids;  // the ARM9 overlays a choice may name, in table order
    std::vector<Segment> other_parts;
    std::vector<SealedRange> sealed;

    Image() = default;
    Image(Image&&) = default;
    Image& operator=(Image&&) = default;
    // Segments view the owned buffers: a copy would view the original's.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Decompressed NSO segments; vectors keep their buffers when moved.
    std::vector<std::vector<std::uint8_t>> owned;
};

enum class ImageErrorKind : std::uint8_t {
    None,
    // Reading.
    BaseWithElf,  // a base given for an ELF file; elf_readable: it reads without one
    Unreadable,   // the file's own fault (raw, ELF, NSO or its LZ4), in `detail`
    // Locating.
    RunsPastContent,  // address, size, last, segment ("" for a raw file: the file itself)
    InBss,            // address, segment, begin, last
    BeforeBase,       // address, begin (the base)
    PastFileEnd,      // address, begin, last (the file's addresses)
    InNoSegment,      // address, detail (the segments, listed)
    // Reading Mach-O and DS files.
    BaseWithMachO,        // a base given for a Mach-O file
    BaseWithNds,          // a base given for a DS ROM
    ChoiceNotApplicable,  // segment: "slice", "overlay" or "arm7" for a file without them
    // Locating in a DS ROM.
    NotInChosenPart,  // address, segment (the part chosen), detail (its segments), holders
};

struct ImageError {
    ImageErrorKind kind = ImageErrorKind::None;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t begin = 0;
    std::uint64_t last = 0;  // the range's last address: its end may be 2^64
    std::string segment;
    std::string detail;
    std::string holders;  // NotInChosenPart: the other parts holding the address, listed
    bool elf_readable = false;
};

// The error's words, one form per kind.
std::string DescribeImageError(const ImageError& error);

struct ImageResult {
    std::optional<Image> image;
    ImageError problem;  // kind None when read
    std::string error;   // its words; empty when read
};

// Which part of a file to read, where a file holds several.
struct ReadChoice {
    std::optional<std::string> slice;       // a fat Mach-O's slice: "arm64", "armv7", ...
    std::optional<std::uint64_t> overlay;   // a DS ROM's ARM9 overlay, by ID
    bool arm7 = false;                      // a DS ROM's ARM7 binary
};

// ELF by its magic (7F 'E' 'L' 'F'), NSO by "NSO0", Mach-O by its thin or
// fat magic, a DS ROM by a header whose CRC-16 and ARM9/ARM7 fields hold,
// else raw. base places a raw file's first byte (default 0) and an NSO's
// module offset 0 (default 0); ELF, Mach-O and DS files give their own
// addresses, so a base with one is an error. A choice that does not apply
// to the file is an error.
ImageResult ReadImage(std::span<const std::uint8_t> file, std::optional<std::uint64_t> base,
                      const ReadChoice& choice = {});

// The ARM slices of a fat Mach-O file by the names ReadChoice::slice takes,
// in its table's order; empty for any other file or an unreadable table.
std::vector<std::string> FatArmSlices(std::span<const std::uint8_t> file);

struct Location {
    std::size_t segment = 0;  // index in Image::segments
    std::uint64_t address = 0;
    std::optional<std::uint64_t> file_offset;    // where the bytes lie plainly in the file
    std::optional<std::uint64_t> module_offset;  // NSO
    std::span<const std::uint8_t> bytes;         // the size bytes there, in file order
};

struct LocateResult {
    std::optional<Location> location;
    ImageError problem;  // kind None when located
    std::string error;   // its words; empty when located
};

// The size bytes at address, all in one segment's content. Errors say why:
// before a raw file's base or past its end, in bss, in no segment (listing
// them), or running past a segment's content.
LocateResult Locate(const Image& image, std::uint64_t address, std::uint64_t size);

// Locate's location, without the words of why there is none: for a caller
// that asks for every line of a large set and words only its failures.
std::optional<Location> FindBytes(const Image& image, std::uint64_t address, std::uint64_t size);

// Why the bytes at a located address may not be written in the file
// itself: a DS part's bytes decompressed from BLZ, or a sealed range.
enum class WriteBlockKind : std::uint8_t { None, Compressed, Sealed };
struct WriteBlock {
    WriteBlockKind kind = WriteBlockKind::None;
    std::uint64_t address = 0;
    std::uint64_t offset = 0;  // Sealed: the file offset
    std::string what;          // Compressed: the part; Sealed: the range ("the secure area ...")
};
WriteBlock WriteRefusal(const Image& image, const Location& at);

// The state the file's symbols give address; Unknown where none does.
CodeState StateAt(const Image& image, std::uint64_t address);

// The executable segments' content cut into runs of one state each, in
// address order, covering every such byte: find searches each run in its
// state (Unknown: the command's ISA) and skips Data. A run that reaches the
// top of the address space ends at FFFFFFFFFFFFFFFF (its exclusive end
// cannot be held); the search itself covers that last byte too.
std::vector<StateRun> CodeRuns(const Image& image);

// What may be code, where patch writes branches and --cave auto takes
// free space: each executable segment's content; in an ELF only its
// executable sections there, or, without a section table, all of it but
// the file's headers. find still searches the executable segments whole.
// Why an address is not code, by that rule; None where it is.
enum class NotCodeKind : std::uint8_t {
    None,
    Section,          // name: a section that holds no instructions
    ElfHeader,        // the ELF header
    ProgramHeaders,   // the program header table
    OutsideSections,  // in an executable segment, but in no section
    NotExecutable,    // name: a segment no code runs from
};
struct NotCode {
    NotCodeKind kind = NotCodeKind::None;
    std::string name;
};
// address is one the image's segments hold (FindBytes found it).
NotCode WhyNotCode(const Image& image, std::uint64_t address);
// Where such an address is, said after "is": "in .rodata, a section that
// holds no instructions"; empty for None.
std::string NotCodePlace(const NotCode& why);

// The stretches [begin, end) that may be code, by that rule, in address
// order. A stretch ending at the top of the address space leaves out its
// last byte, which no end can hold.
struct CodeRange {
    const Segment* segment = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};
std::vector<CodeRange> CodeRanges(const Image& image);

// "LOAD[0] 0x8000-0x9000 (file 0x1000)", "text 0x7100000000-0x7100001000
// (module 0x0, compressed)": a segment as the errors list it.
std::string DescribeSegment(const Segment& segment);

std::string_view CodeStateName(CodeState state);

// Where a base puts a raw file or an NSO: a multiple of the instruction
// set's instruction size, and the image's last byte (bss included) within
// its addresses. ELF, Mach-O and DS files give their own addresses and
// always fit.
enum class PlacementKind : std::uint8_t { None, NotAligned, PastAddresses };

struct PlacementProblem {
    PlacementKind kind = PlacementKind::None;
    std::uint64_t base = 0;
    bool given = false;  // typed by the user, else the default 0
    Isa isa = Isa::Arm;
    std::uint64_t unit = 4;     // NotAligned: the instruction size
    std::uint64_t size = 0;     // PastAddresses: bytes from the base to the last one
    std::uint64_t highest = 0;  // PastAddresses: the instruction set's last address
    bool module = false;        // an NSO: the module's bytes, not the file's
};

// `image` was read at base `read_at` (0 when it could not be read at `base`).
PlacementProblem CheckPlacement(const Image& image, std::uint64_t read_at, std::uint64_t base,
                                bool given, Isa isa);
std::string DescribePlacement(const PlacementProblem& problem);

// Whether an instruction set given for the image is one of its machine's:
// A32 and Thumb are not AArch64 code, nor the other way round. True where
// the image names no machine (raw).
bool IsaOfMachine(const Image& image, Isa isa);  // "unknown", "arm", "thumb", "a64", "data"

}  // namespace brantix::image
