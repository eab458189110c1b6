// ELF: the PT_LOAD program headers for addresses, .symtab and .dynsym for
// code states. Each header's offset and count is checked against the file
// before a field behind it is read.
#include <algorithm>
#include <string_view>
#include <vector>

#include "image_internal.h"

namespace brantix::image::detail {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kMachineAArch64 = 183;
constexpr std::uint16_t kTypeShared = 3;  // ET_DYN: a shared object or PIE
constexpr std::uint32_t kLoad = 1;
constexpr std::uint32_t kSymtab = 2;
constexpr std::uint32_t kDynsym = 11;
constexpr std::uint64_t kSectionAlloc = 0x2;
constexpr std::uint64_t kSectionExec = 0x4;
constexpr std::uint16_t kPhnumInSection0 = 0xFFFF;    // PN_XNUM
constexpr std::uint16_t kShIndexInSection0 = 0xFFFF;  // SHN_XINDEX
constexpr std::uint32_t kArmBe8 = 0x00800000;

// The fields' offsets in the 32- and 64-bit forms of each header.
struct Layout {
    unsigned word;  // 4 or 8: addresses, offsets and sizes
    unsigned ehsize, phoff, shoff, flags, phentsize, phnum, shentsize, shnum, shstrndx;
    unsigned ph_size, ph_type, ph_flags, ph_offset, ph_vaddr, ph_filesz, ph_memsz;
    unsigned sh_size_of, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info,
        sh_entsize;
    unsigned sym_size, sym_value, sym_size_field, sym_info, sym_shndx;
};

// clang-format off
constexpr Layout kElf32 = {4, 52, 28, 32, 36, 42, 44, 46, 48, 50,
                           32, 0, 24, 4, 8, 16, 20,
                           40, 4, 8, 12, 16, 20, 24, 28, 36,
                           16, 4, 8, 12, 14};
constexpr Layout kElf64 = {8, 64, 32, 40, 48, 54, 56, 58, 60, 62,
                           56, 0, 4, 8, 16, 32, 40,
                           64, 4, 8, 16, 24, 32, 40, 44, 56,
                           24, 8, 16, 4, 6};
// clang-format on

struct Reader {
    std::span<const std::uint8_t> file;
    const Layout& at;
    bool big;
    std::uint64_t U8(std::uint64_t o) const { return Load(file, o, 1, big); }
    std::uint64_t U16(std::uint64_t o) const { return Load(file, o, 2, big); }
    std::uint64_t U32(std::uint64_t o) const { return Load(file, o, 4, big); }
    std::uint64_t Word(std::uint64_t o) const { return Load(file, o, at.word, big); }
};

// A table of count entries of entsize bytes at offset, all inside the file.
std::string CheckTable(const Reader& r, std::string_view what, std::uint64_t offset,
                       std::uint64_t count, std::uint64_t entsize, std::uint64_t min_entsize) {
    if (count == 0) return {};
    if (entsize < min_entsize) {
        return Cat(what, " entries are ", Dec(entsize), " bytes, less than the ", Dec(min_entsize),
                   " an entry needs");
    }
    // count is at most 32 bits wide and entsize 16 or 64: the product of a
    // 64-bit count is what overflows, so it is divided, not multiplied.
    if (offset > r.file.size() || count > (r.file.size() - offset) / entsize) {
        return Cat(what, " (", Dec(count), " entries of ", Dec(entsize), " bytes at ", Hex(offset),
                   ") runs past the end of the file (", Dec(r.file.size()), " bytes)");
    }
    return {};
}

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0, addr = 0, offset = 0, size = 0, entsize = 0;
    std::uint32_t link = 0;
};

struct Symbol {
    std::uint64_t value = 0, size = 0;
    std::uint8_t info = 0;
    std::uint16_t shndx = 0;
    std::string_view name;
};

std::string ReadSymbols(const Reader& r, const std::vector<Section>& sections, std::size_t index,
                        std::vector<Symbol>& out) {
    const Section& table = sections[index];
    const std::string what = Cat("symbol table in section ", Dec(index));
    if (table.entsize == 0) return Cat(what, " gives no entry size");
    if (std::string e = CheckTable(r, what, table.offset, table.size / table.entsize, table.entsize,
                                   r.at.sym_size);
        !e.empty()) {
        return e;
    }
    if (table.link >= sections.size()) {
        return Cat(what, " names string table ", Dec(table.link), ", past the ",
                   Dec(sections.size()), " sections");
    }
    const Section& strings = sections[table.link];
    if (!Fits(r.file.size(), strings.offset, strings.size)) {
        return Cat("string table in section ", Dec(table.link), " runs past the end of the file");
    }
    const auto text = std::string_view(reinterpret_cast<const char*>(r.file.data()), r.file.size())
                          .substr(static_cast<std::size_t>(strings.offset),
                                  static_cast<std::size_t>(strings.size));
    const std::uint64_t count = table.size / table.entsize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = table.offset + i * table.entsize;
        Symbol s;
        const std::uint64_t name = r.U32(e);
        s.value = r.Word(e + r.at.sym_value);
        s.size = r.Word(e + r.at.sym_size_field);
        s.info = static_cast<std::uint8_t>(r.U8(e + r.at.sym_info));
        s.shndx = static_cast<std::uint16_t>(r.U16(e + r.at.sym_shndx));
        if (name >= text.size()) {
            if (name != 0) {
                return Cat(what, ": symbol ", Dec(i), "'s name lies past its string table");
            }
        } else {
            const auto at = static_cast<std::size_t>(name);  // below the text's size
            const std::size_t end = text.find('\0', at);
            if (end == std::string_view::npos) {
                return Cat(what, ": symbol ", Dec(i), "'s name runs past its string table");
            }
            s.name = text.substr(at, end - at);
        }
        out.push_back(s);
    }
    return {};
}

// "$a", "$a.anything": the state a mapping symbol starts, if it is one.
std::optional<CodeState> MappingState(std::string_view name, std::uint16_t machine) {
    if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return {};
    switch (name[1]) {
        case 'd':
            return CodeState::Data;
        case 'a':
            return machine == kMachineArm ? std::optional(CodeState::Arm) : std::nullopt;
        case 't':
            return machine == kMachineArm ? std::optional(CodeState::Thumb) : std::nullopt;
        case 'x':
            return machine == kMachineAArch64 ? std::optional(CodeState::A64) : std::nullopt;
        default:
            return {};
    }
}

}  // namespace

// Sorted by start, each run cut where the one before it ends (the first
// word wins an overlap), empty ones dropped, touching ones of one state
// joined.
std::vector<StateRun> Disjoint(std::vector<StateRun> runs) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const StateRun& a, const StateRun& b) { return a.begin < b.begin; });
    std::vector<StateRun> out;
    for (StateRun run : runs) {
        if (!out.empty()) run.begin = std::max(run.begin, out.back().end);
        if (run.begin >= run.end) continue;
        if (!out.empty() && out.back().end == run.begin && out.back().state == run.state) {
            out.back().end = run.end;
        } else {
            out.push_back(run);
        }
    }
    return out;
}

namespace {

// Each mapping symbol holds until the next one of its section, or the
// section's end.
std::vector<StateRun> MappingRuns(const std::vector<Symbol>& symtab,
                                  const std::vector<Section>& sections, std::uint16_t machine) {
    struct Mark {
        std::uint16_t section;
        std::uint64_t value;
        CodeState state;
    };
    std::vector<Mark> marks;
    for (const Symbol& s : symtab) {
        const bool local_notype = (s.info >> 4) == 0 && (s.info & 0xF) == 0;
        if (!local_notype || s.shndx == 0 || s.shndx >= sections.size()) continue;
        if ((sections[s.shndx].flags & kSectionAlloc) == 0) continue;
        if (const auto state = MappingState(s.name, machine)) {
            marks.push_back({s.shndx, s.value, *state});
        }
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
        return a.section != b.section ? a.section < b.section : a.value < b.value;
    });
    std::vector<StateRun> runs;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Section& section = sections[marks[i].section];
        std::uint64_t end =
            section.size > ~section.addr ? ~std::uint64_t{0} : section.addr + section.size;
        if (i + 1 < marks.size() && marks[i + 1].section == marks[i].section) {
            end = std::min(end, marks[i + 1].value);
        }
        runs.push_back({marks[i].value, end, marks[i].state});
    }
    return Disjoint(std::move(runs));
}

// Without mapping symbols, a function's state (bit 0 of its value set:
// Thumb) holds from its address to the next function's in its section, or
// the section's end, as a disassembler reads a stripped file: its size
// would leave the local functions a stripped file has no symbol for, and
// the literal pools between functions, in no state at all.
std::vector<StateRun> FunctionRuns(const std::vector<Symbol>& symbols,
                                   const std::vector<Section>& sections) {
    struct Start {
        std::uint16_t section;
        std::uint64_t address;
        CodeState state;
    };
    std::vector<Start> starts;
    for (const Symbol& s : symbols) {
        if ((s.info & 0xF) != 2 || s.shndx == 0 || s.shndx >= sections.size()) continue;
        if ((sections[s.shndx].flags & (kSectionAlloc | kSectionExec)) !=
            (kSectionAlloc | kSectionExec)) {
            continue;
        }
        starts.push_back({s.shndx, s.value & ~std::uint64_t{1},
                          (s.value & 1) != 0 ? CodeState::Thumb : CodeState::Arm});
    }
    // Stable: of the symbols at one address, the first in the tables decides.
    std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
        return a.section != b.section ? a.section < b.section : a.address < b.address;
    });
    std::vector<StateRun> runs;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Start& start = starts[i];
        if (i > 0 && starts[i - 1].section == start.section &&
            starts[i - 1].address == start.address) {
            continue;
        }
        const Section& section = sections[start.section];
        std::uint64_t end =
            section.size > ~section.addr ? ~std::uint64_t{0} : section.addr + section.size;
        for (std::size_t next = i + 1; next < starts.size(); ++next) {
            if (starts[next].section != start.section) break;
            if (starts[next].address != start.address) {
                end = std::min(end, starts[next].address);
                break;
            }
        }
        const std::uint64_t begin = std::max(start.address, section.addr);
        if (begin < end) runs.push_back({begin, end, start.state});
    }
    return Disjoint(std::move(runs));
}

// Whether an allocated section with bytes in the file lies in segment s:
// its first byte inside the segment's file bytes and its address inside the
// segment's memory. Without a readable section table it cannot be told, and
// is taken to.
bool HoldsASection(const Reader& r, std::uint64_t shoff, std::uint64_t shnum,
                   std::uint64_t shentsize, const Segment& s) {
    constexpr std::uint32_t kNoBits = 8;
    if (shnum == 0 || !CheckTable(r, "", shoff, shnum, shentsize, r.at.sh_size_of).empty())
        return true;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        const std::uint64_t size = r.Word(h + r.at.sh_size);
        if ((r.Word(h + r.at.sh_flags) & kSectionAlloc) == 0 || size == 0 ||
            r.U32(h + r.at.sh_type) == kNoBits) {
            continue;
        }
        const std::uint64_t offset = r.Word(h + r.at.sh_offset);
        const std::uint64_t addr = r.Word(h + r.at.sh_addr);
        if (offset >= *s.file_offset && offset - *s.file_offset < s.content_size &&
            s.InMemory(addr))
            return true;
    }
    return false;
}

// A section's name from the section name table; empty where the table or
// the name is not whole: the name only labels messages.
std::string SectionName(const Reader& r, const std::vector<Section>& sections,
                        std::uint64_t shstrndx, std::uint32_t name) {
    if (shstrndx == 0 || shstrndx >= sections.size()) return {};
    const Section& table = sections[static_cast<std::size_t>(shstrndx)];
    if (!Fits(r.file.size(), table.offset, table.size) || name >= table.size) return {};
    const auto text = std::string_view(reinterpret_cast<const char*>(r.file.data()), r.file.size())
                          .substr(static_cast<std::size_t>(table.offset + name),
                                  static_cast<std::size_t>(table.size - name));
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(0, end));
}

// Where the segments load file bytes [offset, offset + size): each piece
// as a region of kind.
void AddLoaded(const Image& image, std::uint64_t offset, std::uint64_t size, RegionKind kind,
               std::vector<Region>& out) {
    for (const Segment& s : image.segments) {
        const std::uint64_t from = std::max(offset, *s.file_offset);
        const std::uint64_t to = std::min(offset + size, *s.file_offset + s.content_size);
        if (from < to) {
            const std::uint64_t at = s.address + (from - *s.file_offset);
            out.push_back({at, at + (to - from), kind, {}});
        }
    }
}

// The headers, and the allocated sections holding file bytes cut around
// them: a byte of the headers is never code.
void ReadRegions(const Reader& r, const std::vector<Section>& sections, std::uint64_t shstrndx,
                 std::uint64_t phoff, std::uint64_t phsize, Image& image) {
    constexpr std::uint32_t kNoBits = 8;
    std::vector<Region> regions;
    AddLoaded(image, 0, r.at.ehsize, RegionKind::ElfHeader, regions);
    if (phsize != 0) AddLoaded(image, phoff, phsize, RegionKind::ProgramHeaders, regions);
    const std::size_t headers = regions.size();
    for (const Section& section : sections) {
        if ((section.flags & kSectionAlloc) == 0 || section.type == kNoBits || section.size == 0)
            continue;
        // An ELF's addresses end below 2^64 (ReadElf checks its segments);
        // a section claiming more is cut there.
        const std::uint64_t end =
            section.size > ~section.addr ? ~std::uint64_t{0} : section.addr + section.size;
        regions.push_back({section.addr, end,
                           (section.flags & kSectionExec) != 0 ? RegionKind::CodeSection
                                                               : RegionKind::DataSection,
                           SectionName(r, sections, shstrndx, section.name)});
    }
    image.section_table = regions.size() > headers;
    // Each list sorted and cut where the one before ends (the first wins),
    // then the sections cut around the headers: one pass each, as a hostile
    // file may hold many.
    const auto disjoint = [](std::vector<Region> list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Region& a, const Region& b) { return a.begin < b.begin; });
        std::vector<Region> out;
        for (Region& region : list) {
            if (!out.empty()) region.begin = std::max(region.begin, out.back().end);
            if (region.begin < region.end) out.push_back(std::move(region));
        }
        return out;
    };
    const std::vector<Region> header_regions = disjoint(
        {regions.begin(), regions.begin() + static_cast<std::ptrdiff_t>(headers)});
    std::vector<Region> out = header_regions;
    std::size_t h = 0;
    for (Region& section :
         disjoint({regions.begin() + static_cast<std::ptrdiff_t>(headers), regions.end()})) {
        while (h < header_regions.size() && header_regions[h].end <= section.begin) ++h;
        std::uint64_t at = section.begin;
        for (std::size_t k = h; k < header_regions.size() && header_regions[k].begin < section.end;
             ++k) {
            if (at < header_regions[k].begin) {
                out.push_back(section);
                out.back().begin = at;
                out.back().end = header_regions[k].begin;
            }
            at = std::max(at, header_regions[k].end);
        }
        if (at < section.end) {
            section.begin = at;
            out.push_back(std::move(section));
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    image.regions = std::move(out);
}

std::string ReadSections(const Reader& r, std::uint16_t machine, std::uint64_t shoff,
                         std::uint64_t shnum, std::uint64_t shentsize, std::uint64_t shstrndx,
                         std::uint64_t phoff, std::uint64_t phsize, Image& image) {
    if (std::string e =
            CheckTable(r, "the section header table", shoff, shnum, shentsize, r.at.sh_size_of);
        !e.empty()) {
        return e;
    }
    std::vector<Section> sections;
    sections.reserve(static_cast<std::size_t>(shnum));
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        Section s;
        s.name = static_cast<std::uint32_t>(r.U32(h));
        s.type = static_cast<std::uint32_t>(r.U32(h + r.at.sh_type));
        s.flags = r.Word(h + r.at.sh_flags);
        s.addr = r.Word(h + r.at.sh_addr);
        s.offset = r.Word(h + r.at.sh_offset);
        s.size = r.Word(h + r.at.sh_size);
        s.link = static_cast<std::uint32_t>(r.U32(h + r.at.sh_link));
        s.entsize = r.Word(h + r.at.sh_entsize);
        sections.push_back(s);
    }
    ReadRegions(r, sections, shstrndx, phoff, phsize, image);
    std::vector<Symbol> symtab, dynsym;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::vector<Symbol>* into = sections[i].type == kSymtab   ? &symtab
                                    : sections[i].type == kDynsym ? &dynsym
                                                                  : nullptr;
        if (into == nullptr) continue;
        if (std::string e = ReadSymbols(r, sections, i, *into); !e.empty()) return e;
    }
    for (const std::vector<Symbol>* table : {&symtab, &dynsym}) {
        for (const Symbol& sym : *table) {
            if ((sym.info & 0xF) != 2 || sym.size == 0 || sym.shndx == 0) continue;
            const std::uint64_t begin = sym.value & ~std::uint64_t{1};
            const std::uint64_t end = sym.size > ~begin ? ~std::uint64_t{0} : begin + sym.size;
            image.functions.push_back({begin, end, CodeState::Unknown});
        }
    }
    image.states = MappingRuns(symtab, sections, machine);
    if (!image.states.empty()) {
        image.state_source = StateSource::MappingSymbols;
    } else if (machine == kMachineArm) {
        symtab.insert(symtab.end(), dynsym.begin(), dynsym.end());
        image.states = FunctionRuns(symtab, sections);
        if (!image.states.empty()) image.state_source = StateSource::FunctionSymbols;
    }
    return {};
}

}  // namespace

std::string ReadElf(std::span<const std::uint8_t> file, Image& image) {
    image.kind = ImageKind::Elf;
    if (file.size() < 6) return "the ELF header is cut off by the end of the file";
    const std::uint8_t cls = file[4], data = file[5];
    if (cls != 1 && cls != 2)
        return Cat("the ELF class ", Dec(cls), " is neither 32- (1) nor 64-bit (2)");
    if (data != 1 && data != 2) {
        return Cat("the ELF data encoding ", Dec(data),
                   " is neither little- (1) nor big-endian (2)");
    }
    image.elf64 = cls == 2;
    image.big_endian = data == 2;
    const Layout& at = image.elf64 ? kElf64 : kElf32;
    const Reader r{file, at, image.big_endian};
    if (file.size() < at.ehsize) {
        return Cat("the ELF header (", Dec(at.ehsize),
                   " bytes) is cut off by the end of the file (", Dec(file.size()), " bytes)");
    }
    // Another machine's code would be searched and patched as ARM's.
    const auto machine = static_cast<std::uint16_t>(r.U16(18));
    if (machine != kMachineArm && machine != kMachineAArch64) {
        return Cat("the file is not an ARM or AArch64 ELF file (machine ", Dec(machine), ")");
    }
    if (image.elf64 != (machine == kMachineAArch64)) {
        return machine == kMachineArm
                   ? "an ARM ELF file (machine 40) is 32-bit (ELFCLASS32), but this one is 64-bit"
                   : "an AArch64 ELF file (machine 183) is 64-bit (ELFCLASS64), but this one is "
                     "32-bit";
    }
    image.default_isa = machine == kMachineArm ? Isa::Arm : Isa::A64;
    image.position_independent = r.U16(16) == kTypeShared;
    image.code_big_endian =
        image.big_endian && machine == kMachineArm && (r.U32(at.flags) & kArmBe8) == 0;

    const std::uint64_t phoff = r.Word(at.phoff);
    const std::uint64_t shoff = r.Word(at.shoff);
    const std::uint64_t phentsize = r.U16(at.phentsize);
    const std::uint64_t shentsize = r.U16(at.shentsize);
    std::uint64_t phnum = r.U16(at.phnum);
    std::uint64_t shnum = r.U16(at.shnum);
    std::uint64_t shstrndx = r.U16(at.shstrndx);
    // Counts too large for the header's 16 bits live in section header 0.
    if (shoff != 0 && (phnum == kPhnumInSection0 || shnum == 0 || shstrndx == kShIndexInSection0)) {
        if (std::string e = CheckTable(r, "section header 0", shoff, 1, shentsize, at.sh_size_of);
            !e.empty()) {
            return e;
        }
        if (phnum == kPhnumInSection0) phnum = r.U32(shoff + at.sh_info);
        if (shnum == 0) shnum = r.Word(shoff + at.sh_size);
        if (shstrndx == kShIndexInSection0) shstrndx = r.U32(shoff + at.sh_link);
    }
    if (shoff == 0) shnum = 0;

    if (std::string e =
            CheckTable(r, "the program header table", phoff, phnum, phentsize, at.ph_size);
        !e.empty()) {
        return e;
    }
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t h = phoff + i * phentsize;
        if (r.U32(h + at.ph_type) != kLoad) continue;
        Segment s;
        s.name = Cat("LOAD[", Dec(image.segments.size()), "]");
        const std::uint64_t flags = r.U32(h + at.ph_flags);
        s.executable = (flags & 1) != 0;
        s.writable = (flags & 2) != 0;
        s.readable = (flags & 4) != 0;
        const std::uint64_t offset = r.Word(h + at.ph_offset);
        s.address = r.Word(h + at.ph_vaddr);
        s.content_size = r.Word(h + at.ph_filesz);
        s.memory_size = r.Word(h + at.ph_memsz);
        if (s.content_size > s.memory_size) {
            return Cat(s.name, "'s file size ", Dec(s.content_size), " exceeds its memory size ",
                       Dec(s.memory_size));
        }
        if (!Fits(file.size(), offset, s.content_size)) {
            return Cat(s.name, " (file ", Hex(offset), "+", Hex(s.content_size),
                       ") runs past the end of the file (", Dec(file.size()), " bytes)");
        }
        // The end must be an address too: below 2^32 (or at it) for a 32-bit
        // file, below 2^64 for a 64-bit one, so that end - begin never wraps.
        const std::uint64_t room = image.elf64 ? ~s.address : (std::uint64_t{1} << 32) - s.address;
        if (s.memory_size > room) {
            return Cat(s.name, " (", Hex(s.address), "+", Hex(s.memory_size),
                       ") runs past the end of the address space");
        }
        s.file_offset = offset;
        s.content = file.subspan(static_cast<std::size_t>(offset),
                                 static_cast<std::size_t>(s.content_size));
        image.segments.push_back(std::move(s));
    }
    // lld puts the ELF and program headers in a read-only PT_LOAD of their
    // own at the image base, and a -Ttext at that base puts the code's
    // PT_LOAD on the same page. The loader maps the segments in header
    // order, so the later one replaces the headers there. A segment at file
    // offset 0 that holds no section (by readelf's rule: a section's bytes
    // and addresses both inside it) is that one, and is left out when a
    // later segment overlaps it. Any other overlap stands.
    const auto overlaps = [](const Segment& a, const Segment& b) {
        return b.InMemory(a.address) || a.InMemory(b.address);
    };
    for (std::size_t i = 0; i < image.segments.size();) {
        const Segment& s = image.segments[i];
        const bool later_overlaps = std::any_of(
            image.segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, image.segments.end(),
            [&](const Segment& later) { return overlaps(s, later); });
        if (later_overlaps && !s.executable && s.file_offset == 0 &&
            s.memory_size == s.content_size && !HoldsASection(r, shoff, shnum, shentsize, s)) {
            image.segments.erase(image.segments.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // The loaders want segments ascending and apart anyway.
    if (const auto overlap = FindSegmentOverlap(image.segments)) {
        return Cat(OverlapText(*overlap), " overlap in memory");
    }
    if (image.segments.empty()) {
        return "the ELF file has no PT_LOAD segment to place its addresses (an object file? link "
               "it first)";
    }
    return ReadSections(r, machine, shoff, shnum, shentsize, shstrndx, phoff, phnum * phentsize,
                        image);
}

}  // namespace brantix::image::detail
