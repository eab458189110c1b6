// Mach-O: a thin file's header and load commands (segments for addresses,
// sections and symbols for code states), or a fat file's table of slices,
// one of which is read as a thin file at its offset. Every count and
// offset is checked against the slice before a field behind it is read.
#include <algorithm>
#include <string_view>
#include <vector>

#include "image_internal.h"

namespace brantix::image::detail {
namespace {

constexpr std::uint32_t kMagic32 = 0xFEEDFACE;
constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kTypeExecute = 2;       // MH_EXECUTE
constexpr std::uint32_t kTypeDylib = 6;         // MH_DYLIB
constexpr std::uint32_t kTypeBundle = 8;        // MH_BUNDLE
constexpr std::uint32_t kFlagPie = 0x200000;    // MH_PIE
constexpr std::uint32_t kCigam32 = 0xCEFAEDFE;  // the magics read in the other byte order
constexpr std::uint32_t kCigam64 = 0xCFFAEDFE;
constexpr std::uint32_t kFatMagic = 0xCAFEBABE;
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;

constexpr std::uint32_t kCpuArm = 12;
constexpr std::uint32_t kCpuArm64 = 0x0100000C;
constexpr std::uint32_t kCpuArm64_32 = 0x0200000C;

constexpr std::uint32_t kLcSegment = 0x1;
constexpr std::uint32_t kLcSymtab = 0x2;
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcCodeSignature = 0x1D;
constexpr std::uint32_t kLcEncryptionInfo = 0x21;
constexpr std::uint32_t kLcEncryptionInfo64 = 0x2C;

constexpr std::uint32_t kProtRead = 1;
constexpr std::uint32_t kProtWrite = 2;
constexpr std::uint32_t kProtExecute = 4;
constexpr std::uint32_t kSectionInstructions = 0x80000000 | 0x00000400;  // PURE_ or SOME_
constexpr std::uint16_t kArmThumbDef = 0x0008;
constexpr std::uint8_t kStab = 0xE0;
constexpr std::uint8_t kTypeMask = 0x0E;
constexpr std::uint8_t kTypeSection = 0x0E;

// A CPU's name as a slice is chosen by.
std::string CpuName(std::uint32_t type, std::uint32_t subtype) {
    const std::uint32_t sub = subtype & 0x00FFFFFF;  // the top byte holds capability bits
    struct Name {
        std::uint32_t type, sub;
        std::string_view name;
    };
    // clang-format off
    static constexpr Name kNames[] = {
        {kCpuArm64, 0, "arm64"},    {kCpuArm64, 1, "arm64v8"},  {kCpuArm64, 2, "arm64e"},
        {kCpuArm64_32, 1, "arm64_32"},
        {kCpuArm, 0, "arm"},        {kCpuArm, 5, "armv4t"},     {kCpuArm, 6, "armv6"},
        {kCpuArm, 7, "armv5"},      {kCpuArm, 9, "armv7"},      {kCpuArm, 10, "armv7f"},
        {kCpuArm, 11, "armv7s"},    {kCpuArm, 12, "armv7k"},    {kCpuArm, 13, "armv8"},
        {kCpuArm, 14, "armv6m"},    {kCpuArm, 15, "armv7m"},    {kCpuArm, 16, "armv7em"},
        {7, 3, "i386"},             {0x01000007, 3, "x86_64"},  {0x01000007, 8, "x86_64h"},
        {18, 0, "ppc"},             {0x01000012, 0, "ppc64"},
    };
    // clang-format on
    for (const Name& n : kNames) {
        if (n.type == type && n.sub == sub) return std::string(n.name);
    }
    if (type == kCpuArm64) return Cat("arm64 (subtype ", Dec(sub), ")");
    if (type == kCpuArm) return Cat("arm (subtype ", Dec(sub), ")");
    return Cat("cputype ", ValueHex(type), " subtype ", Dec(sub));
}

bool IsArmCpu(std::uint32_t type) {
    return type == kCpuArm || type == kCpuArm64 || type == kCpuArm64_32;
}

// A fixed-size name field, cut at its first NUL; bytes no message should
// carry shown as '?'.
std::string FieldName(std::span<const std::uint8_t> bytes) {
    std::string name;
    for (const std::uint8_t c : bytes) {
        if (c == 0) break;
        name += (c > 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return name;
}

struct MachSection {
    std::uint64_t addr = 0, size = 0;
    std::uint32_t flags = 0;
    std::size_t segment = 0;  // index in the image's segments
};

struct SymbolStart {
    std::size_t section = 0;  // 0-based
    std::uint64_t address = 0;
    CodeState state = CodeState::Arm;
};

// Executable segments: data but for their instruction sections; those in
// the image's one state (A64), or in 32-bit ARM each function's state from
// its symbol to the next one's (the rest Unknown: the command's default).
std::vector<StateRun> MachStates(const Image& image, const std::vector<MachSection>& sections,
                                 std::vector<SymbolStart> starts, bool a64) {
    std::vector<StateRun> runs;
    for (std::size_t si = 0; si < image.segments.size(); ++si) {
        const Segment& seg = image.segments[si];
        if (!seg.executable || seg.content_size == 0) continue;
        std::vector<const MachSection*> code;
        for (const MachSection& s : sections) {
            if (s.segment == si && (s.flags & kSectionInstructions) != 0 && s.size != 0)
                code.push_back(&s);
        }
        std::stable_sort(code.begin(), code.end(), [](const MachSection* a, const MachSection* b) {
            return a->addr < b->addr;
        });
        std::uint64_t at = seg.address;
        for (const MachSection* s : code) {
            const std::uint64_t top = SaturatedEnd(seg.address, seg.content_size);
            const std::uint64_t begin = std::clamp(s->addr, seg.address, top);
            const std::uint64_t end = std::clamp(SaturatedEnd(s->addr, s->size), seg.address, top);
            if (begin > at) runs.push_back({at, begin, CodeState::Data});
            if (a64) runs.push_back({begin, end, CodeState::A64});
            at = std::max(at, end);
        }
        const std::uint64_t top = SaturatedEnd(seg.address, seg.content_size);
        if (at < top) runs.push_back({at, top, CodeState::Data});
    }
    if (!a64) {
        std::stable_sort(
            starts.begin(), starts.end(), [](const SymbolStart& a, const SymbolStart& b) {
                return a.section != b.section ? a.section < b.section : a.address < b.address;
            });
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const SymbolStart& start = starts[i];
            if (i > 0 && starts[i - 1].section == start.section &&
                starts[i - 1].address == start.address) {
                continue;  // of the symbols at one address, the first decides
            }
            const MachSection& section = sections[start.section];
            std::uint64_t end = section.addr + section.size;
            for (std::size_t next = i + 1; next < starts.size(); ++next) {
                if (starts[next].section != start.section) break;
                if (starts[next].address != start.address) {
                    end = std::min(end, starts[next].address);
                    break;
                }
            }
            if (start.address < end) runs.push_back({start.address, end, start.state});
        }
    }
    return Disjoint(std::move(runs));
}

struct Thin {
    std::span<const std::uint8_t> file;  // the whole file
    std::uint64_t base = 0;              // the slice's offset in it
    std::uint64_t size = 0;              // the slice's size
    bool fat = false;
    std::uint32_t U32(std::uint64_t o) const {
        return static_cast<std::uint32_t>(Load(file, base + o, 4, false));
    }
    std::uint64_t U64(std::uint64_t o) const { return Load(file, base + o, 8, false); }
    std::uint64_t Word(std::uint64_t o, bool wide) const { return wide ? U64(o) : U32(o); }
    // "the slice's " or "the file's ": who a field belongs to in messages.
    std::string_view Whose() const { return fat ? "the slice" : "the file"; }
};

std::string ReadThin(const Thin& t, std::optional<std::uint32_t> fat_cpu, Image& image) {
    if (t.size < 28) {
        return Cat("the Mach-O header (28 bytes) is cut off by the end of ", t.Whose(), " (",
                   Dec(t.size), " bytes)");
    }
    const std::uint32_t magic = t.U32(0);
    if (magic == kCigam32 || magic == kCigam64) {
        return "the Mach-O file is big-endian, which no ARM Mach-O file is";
    }
    if (magic != kMagic32 && magic != kMagic64) {
        return Cat("the fat file's slice at ", Hex(t.base), " is not a Mach-O file (magic ",
                   ValueHex(magic), ")");
    }
    const bool wide = magic == kMagic64;
    const std::uint64_t header = wide ? 32 : 28;
    if (t.size < header) {
        return Cat("the 64-bit Mach-O header (32 bytes) is cut off by the end of ", t.Whose(), " (",
                   Dec(t.size), " bytes)");
    }
    const std::uint32_t cpu = t.U32(4);
    const std::uint32_t subtype = t.U32(8);
    image.slice = CpuName(cpu, subtype);
    if (!IsArmCpu(cpu)) return Cat("the Mach-O file is for ", image.slice, ", not ARM");
    if (fat_cpu && *fat_cpu != cpu) {
        return Cat("the fat file's slice at ", Hex(t.base), " is listed as ", CpuName(*fat_cpu, 0),
                   " but holds ", image.slice);
    }
    if (wide != (cpu == kCpuArm64)) {
        return Cat("a Mach-O file for ", image.slice, " has the ", cpu == kCpuArm64 ? "64" : "32",
                   "-bit header, but this one has the ", wide ? "64" : "32", "-bit one");
    }
    image.default_isa = cpu == kCpuArm ? Isa::Arm : Isa::A64;
    image.elf64 = wide;
    const std::uint32_t filetype = t.U32(12);
    image.position_independent = filetype == kTypeDylib || filetype == kTypeBundle ||
                                 (filetype == kTypeExecute && (t.U32(24) & kFlagPie) != 0);

    const std::uint64_t ncmds = t.U32(16);
    const std::uint64_t sizeofcmds = t.U32(20);
    if (sizeofcmds > t.size - header) {
        return Cat("the Mach-O load commands (", Dec(sizeofcmds),
                   " bytes after the header) run "
                   "past the end of ",
                   t.Whose(), " (", Dec(t.size), " bytes)");
    }
    const std::uint64_t commands_end = header + sizeofcmds;
    const std::uint64_t space = wide ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
    std::vector<MachSection> sections;
    std::uint64_t symoff = 0, nsyms = 0;
    std::uint64_t at = header;
    for (std::uint64_t i = 0; i < ncmds; ++i) {
        const std::string which = Cat("load command ", Dec(i));
        if (commands_end - at < 8) {
            return Cat(which, " lies past the ", Dec(sizeofcmds),
                       " bytes of load commands the header gives");
        }
        const std::uint32_t cmd = t.U32(at);
        const std::uint64_t cmdsize = t.U32(at + 4);
        if (cmdsize < 8 || cmdsize % 4 != 0) {
            return Cat(which, " has a size of ", Dec(cmdsize),
                       " bytes; a load command is at least 8 bytes, in whole words");
        }
        if (cmdsize > commands_end - at) {
            return Cat(which, " (", Dec(cmdsize), " bytes at ", Hex(at),
                       ") runs past the end of the load commands at ", Hex(commands_end));
        }
        const auto need = [&](std::uint64_t bytes, std::string_view what) -> std::string {
            if (cmdsize >= bytes) return {};
            return Cat(which, " (", what, ") is ", Dec(cmdsize), " bytes, less than the ",
                       Dec(bytes), " it needs");
        };
        if (cmd == kLcSegment || cmd == kLcSegment64) {
            const bool seg64 = cmd == kLcSegment64;
            const std::string_view what = seg64 ? "LC_SEGMENT_64" : "LC_SEGMENT";
            if (seg64 != wide) {
                return Cat(which, " is ", what, " in a ", wide ? "64" : "32", "-bit file");
            }
            const std::uint64_t fixed = seg64 ? 72 : 56;
            const std::uint64_t record = seg64 ? 80 : 68;
            if (std::string e = need(fixed, what); !e.empty()) return e;
            const unsigned w = seg64 ? 8 : 4;
            Segment s;
            s.name = FieldName(t.file.subspan(static_cast<std::size_t>(t.base + at + 8), 16));
            s.address = t.Word(at + 24, seg64);
            s.memory_size = t.Word(at + 24 + w, seg64);
            const std::uint64_t fileoff = t.Word(at + 24 + 2 * w, seg64);
            s.content_size = t.Word(at + 24 + 3 * w, seg64);
            const std::uint32_t initprot = t.U32(at + 24 + 4 * w + 4);
            const std::uint64_t nsects = t.U32(at + 24 + 4 * w + 8);
            if (nsects > (cmdsize - fixed) / record) {
                return Cat(which, " (", what, " ", s.name, ") lists ", Dec(nsects),
                           " sections, more than its ", Dec(cmdsize), " bytes hold");
            }
            s.readable = (initprot & kProtRead) != 0;
            s.writable = (initprot & kProtWrite) != 0;
            s.executable = (initprot & kProtExecute) != 0;
            if (s.content_size > s.memory_size) {
                return Cat("segment ", s.name, "'s file size ", Dec(s.content_size),
                           " exceeds its memory size ", Dec(s.memory_size));
            }
            if (!Fits(t.size, fileoff, s.content_size)) {
                return Cat("segment ", s.name, " (", t.fat ? "slice " : "file ", Hex(fileoff), "+",
                           Hex(s.content_size), ") runs past the end of ", t.Whose(), " (",
                           Dec(t.size), " bytes)");
            }
            if (s.address > space || s.memory_size > space - s.address + (wide ? 0 : 1)) {
                return Cat("segment ", s.name, " (", Hex(s.address), "+", Hex(s.memory_size),
                           ") runs past the end of the address space");
            }
            if (s.content_size != 0) {
                s.file_offset = t.base + fileoff;
                s.content = t.file.subspan(static_cast<std::size_t>(*s.file_offset),
                                           static_cast<std::size_t>(s.content_size));
            }
            const std::size_t index = image.segments.size();
            for (std::uint64_t k = 0; k < nsects; ++k) {
                const std::uint64_t r = at + fixed + k * record;
                MachSection sec;
                sec.addr = t.Word(r + 32, seg64);
                sec.size = t.Word(r + 32 + w, seg64);
                sec.flags = t.U32(r + 32 + 2 * w + 16);
                sec.segment = index;
                sections.push_back(sec);
            }
            image.segments.push_back(std::move(s));
        } else if (cmd == kLcSymtab) {
            if (std::string e = need(24, "LC_SYMTAB"); !e.empty()) return e;
            symoff = t.U32(at + 8);
            nsyms = t.U32(at + 12);
            const std::uint64_t entry = wide ? 16 : 12;
            if (symoff > t.size || nsyms > (t.size - symoff) / entry) {
                return Cat("the symbol table (", Dec(nsyms), " entries at ", Hex(symoff),
                           ") runs past the end of ", t.Whose(), " (", Dec(t.size), " bytes)");
            }
        } else if (cmd == kLcEncryptionInfo || cmd == kLcEncryptionInfo64) {
            if (std::string e = need(20, "LC_ENCRYPTION_INFO"); !e.empty()) return e;
            const std::uint32_t cryptid = t.U32(at + 16);
            if (cryptid != 0) {
                return Cat("the ", image.slice, " code is encrypted (LC_ENCRYPTION_INFO cryptid ",
                           Dec(cryptid),
                           "): no byte of it can be read or patched; decrypt it "
                           "first");
            }
        } else if (cmd == kLcCodeSignature) {
            if (std::string e = need(16, "LC_CODE_SIGNATURE"); !e.empty()) return e;
            image.code_signature = true;
        }
        at += cmdsize;
    }
    if (image.segments.empty()) {
        return "the Mach-O file has no segment command to place its addresses";
    }
    if (const auto overlap = FindSegmentOverlap(image.segments)) {
        return Cat("segments ", OverlapText(*overlap), " overlap in memory");
    }

    // Clip each instruction section to its segment's content first: the
    // states describe file bytes only.
    for (MachSection& s : sections) {
        const Segment& seg = image.segments[s.segment];
        const std::uint64_t top = SaturatedEnd(seg.address, seg.content_size);
        const std::uint64_t begin = std::clamp(s.addr, seg.address, top);
        const std::uint64_t end =
            std::clamp(s.addr + std::min(s.size, space - s.addr), seg.address, top);
        s.addr = begin;
        s.size = end - begin;
    }
    std::vector<SymbolStart> starts;
    if (cpu == kCpuArm) {
        for (std::uint64_t i = 0; i < nsyms; ++i) {
            const std::uint64_t e = symoff + i * 12;
            const auto type = static_cast<std::uint8_t>(Load(t.file, t.base + e + 4, 1, false));
            const auto sect = static_cast<std::uint8_t>(Load(t.file, t.base + e + 5, 1, false));
            const auto desc = static_cast<std::uint16_t>(Load(t.file, t.base + e + 6, 2, false));
            const std::uint64_t value = t.U32(e + 8);
            if ((type & kStab) != 0 || (type & kTypeMask) != kTypeSection) continue;
            if (sect == 0 || sect > sections.size()) continue;
            const MachSection& section = sections[sect - 1u];
            if ((section.flags & kSectionInstructions) == 0) continue;
            const std::uint64_t address = value & ~std::uint64_t{1};
            // __mh_execute_header and the like: a symbol outside its section starts no code.
            if (address < section.addr || address - section.addr >= section.size) continue;
            starts.push_back({sect - 1u, address,
                              (desc & kArmThumbDef) != 0 ? CodeState::Thumb : CodeState::Arm});
        }
    }
    image.states = MachStates(image, sections, std::move(starts), cpu != kCpuArm);
    image.state_source = StateSource::MachOSections;
    return {};
}

struct Slice {
    std::uint32_t cpu = 0, subtype = 0;
    std::uint64_t offset = 0, size = 0;
    std::string name;
};

std::string SliceList(const std::vector<Slice>& slices) {
    std::string list;
    for (const Slice& s : slices) {
        list += list.empty() ? "" : ", ";
        list += Cat(s.name, " (file ", Hex(s.offset), ")");
    }
    return list;
}

// A fat file's table: every slice, and where the table ends.
std::string ReadSliceTable(std::span<const std::uint8_t> file, std::vector<Slice>& all,
                           std::uint64_t& table_end) {
    const bool wide = Load(file, 0, 4, true) == kFatMagic64;
    const std::uint64_t entry = wide ? 32 : 20;
    if (file.size() < 8) return "the fat Mach-O header is cut off by the end of the file";
    const std::uint64_t count = Load(file, 4, 4, true);
    if (count > (file.size() - 8) / entry) {
        return Cat("the fat file's table of ", Dec(count),
                   " slices runs past the end of the file (", Dec(file.size()), " bytes)");
    }
    table_end = 8 + count * entry;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = 8 + i * entry;
        Slice s;
        s.cpu = static_cast<std::uint32_t>(Load(file, e, 4, true));
        s.subtype = static_cast<std::uint32_t>(Load(file, e + 4, 4, true));
        s.offset = Load(file, e + 8, wide ? 8 : 4, true);
        s.size = Load(file, e + (wide ? 16 : 12), wide ? 8 : 4, true);
        s.name = CpuName(s.cpu, s.subtype);
        all.push_back(s);
    }
    return {};
}

}  // namespace

bool IsMachO(std::span<const std::uint8_t> file) {
    if (file.size() < 4) return false;
    const auto le = static_cast<std::uint32_t>(Load(file, 0, 4, false));
    const auto be = static_cast<std::uint32_t>(Load(file, 0, 4, true));
    return le == kMagic32 || le == kMagic64 || be == kMagic32 || be == kMagic64 ||
           be == kFatMagic || be == kFatMagic64;
}

std::string ReadMachO(std::span<const std::uint8_t> file, const std::optional<std::string>& slice,
                      Image& image) {
    image.kind = ImageKind::MachO;
    const auto be = static_cast<std::uint32_t>(Load(file, 0, 4, true));
    if (be != kFatMagic && be != kFatMagic64) {
        const Thin thin{file, 0, file.size(), false};
        if (std::string e = ReadThin(thin, std::nullopt, image); !e.empty()) return e;
        if (slice && *slice != image.slice) {
            return Cat("the file is a thin Mach-O file for ", image.slice, ": it holds no slice ",
                       *slice);
        }
        return {};
    }
    std::vector<Slice> all, arm;
    std::uint64_t table_end = 0;
    if (std::string e = ReadSliceTable(file, all, table_end); !e.empty()) return e;
    for (const Slice& s : all) {
        if (IsArmCpu(s.cpu)) arm.push_back(s);
    }
    if (all.empty()) return "the fat Mach-O file lists no slice";
    const Slice* chosen = nullptr;
    if (slice) {
        for (const Slice& s : all) {
            if (s.name == *slice) {
                if (chosen != nullptr) {
                    return Cat("the fat file holds two slices named ", *slice, ", at ",
                               Hex(chosen->offset), " and ", Hex(s.offset));
                }
                chosen = &s;
            }
        }
        if (chosen == nullptr) {
            return Cat("the fat file holds no slice ", *slice, "; its slices: ", SliceList(all));
        }
        if (!IsArmCpu(chosen->cpu)) return Cat("slice ", *slice, " holds no ARM code");
    } else if (arm.size() == 1) {
        chosen = &arm.front();
    } else if (arm.empty()) {
        return Cat("the fat file holds no ARM slice; its slices: ", SliceList(all));
    } else {
        return Cat("the fat file holds ", Dec(arm.size()), " ARM slices: ", SliceList(arm),
                   "; choose one with --slice");
    }
    if (chosen->offset < table_end && chosen->size != 0) {
        return Cat("slice ", chosen->name, " (file ", Hex(chosen->offset),
                   ") starts inside the fat header");
    }
    if (!Fits(file.size(), chosen->offset, chosen->size)) {
        return Cat("slice ", chosen->name, " (file ", Hex(chosen->offset), "+", Hex(chosen->size),
                   ") runs past the end of the file (", Dec(file.size()), " bytes)");
    }
    const Thin thin{file, chosen->offset, chosen->size, true};
    image.slice_offset = chosen->offset;
    if (std::string e = ReadThin(thin, chosen->cpu, image); !e.empty()) {
        return Cat("slice ", chosen->name, " (file ", Hex(chosen->offset), "): ", e);
    }
    image.slice = chosen->name;
    return {};
}

}  // namespace brantix::image::detail

namespace brantix::image {

std::vector<std::string> FatArmSlices(std::span<const std::uint8_t> file) {
    std::vector<std::string> names;
    if (file.size() < 4) return names;
    const auto be = static_cast<std::uint32_t>(detail::Load(file, 0, 4, true));
    if (be != detail::kFatMagic && be != detail::kFatMagic64) return names;
    std::vector<detail::Slice> all;
    std::uint64_t table_end = 0;
    if (!detail::ReadSliceTable(file, all, table_end).empty()) return names;
    for (const detail::Slice& s : all) {
        if (detail::IsArmCpu(s.cpu)) names.push_back(s.name);
    }
    return names;
}

}  // namespace brantix::image
