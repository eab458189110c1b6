/*
 * Builds an ELF file in one byte vector, front to back: ELF header, program headers, patterned
 * content, symbol and string tables, then section headers. Writer carries that vector together
 * with the class and byte order, and its fields go through Put, which grows the vector on demand.
 * Section headers are first collected as plain values, because their table is placed only after
 * the symbol tables have found their offsets; its position and count are then filled into the ELF
 * header at the front. A file with no sections and no symbols is returned right after the content,
 * with those fields still zero.
 */
#include "elf_writer.h"

namespace brantix::image::fixtures {

void Put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned width,
         std::uint64_t value, bool big_endian) {
    const auto at = static_cast<std::size_t>(offset);
    // Growing fills the gap with zeros and leaves existing bytes alone, so a field may be written
    // beyond the current end.
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (unsigned i = 0; i < width; ++i) {
        // Byte i takes the bits its position stands for: 0x1234 at width 2 gives 12 34 in
        // big-endian (shifts 8, 0) and 34 12 in little-endian (shifts 0, 8). Bits of value above
        // the width are dropped.
        const unsigned shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
        bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

ElfHeaderFields HeaderFields(bool elf64) {
    // Filled by position, so the order must follow the struct's members; the last value is the
    // byte width of an address-sized field.
    return elf64 ? ElfHeaderFields{32, 40, 54, 56, 58, 60, 8}
                 : ElfHeaderFields{28, 32, 42, 44, 46, 48, 4};
}

namespace {

struct Writer {
    std::vector<std::uint8_t> bytes;
    bool elf64, big;
    void At(std::uint64_t offset, unsigned width, std::uint64_t value) {
        Put(bytes, offset, width, value, big);
    }
    void Word(std::uint64_t offset, std::uint64_t value) { At(offset, elf64 ? 8 : 4, value); }
    // Returns the padded size, which is the offset where the next table starts.
    std::uint64_t Align(unsigned to) {
        while (bytes.size() % to != 0) bytes.push_back(0);
        return bytes.size();
    }
};

// A string table under construction. It begins with one NUL, so offset 0 is the empty name; adding
// "f" and then "go" returns 1 and 3. Equal names are stored again, not shared.
struct Strings {
    std::vector<std::uint8_t> text{0};
    std::uint32_t Add(const std::string& s) {
        if (s.empty()) return 0;
        const auto at = static_cast<std::uint32_t>(text.size());
        text.insert(text.end(), s.begin(), s.end());
        text.push_back(0);
        return at;
    }
};

// One section header, kept as values until the table's place is known. The brace lists in WriteElf
// depend on this member order.
struct Header {
    std::uint32_t type = 0;
    std::uint64_t flags = 0, addr = 0, offset = 0, size = 0;
    std::uint32_t link = 0;
    std::uint64_t entsize = 0;
};

}  // namespace

std::vector<std::uint8_t> WriteElf(const ElfFile& file, ElfLayout* layout) {
    Writer w{{}, file.elf64, file.big_endian};
    const ElfHeaderFields f = HeaderFields(file.elf64);
    const unsigned ehsize = file.elf64 ? 64 : 52;
    const unsigned phentsize = file.elf64 ? 56 : 32;
    const unsigned shentsize = file.elf64 ? 64 : 40;
    const unsigned symsize = file.elf64 ? 24 : 16;
    w.bytes.assign(ehsize, 0);
    const std::uint8_t ident[] = {0x7F,
                                  'E',
                                  'L',
                                  'F',
                                  static_cast<std::uint8_t>(file.elf64 ? 2 : 1),
                                  static_cast<std::uint8_t>(file.big_endian ? 2 : 1),
                                  1};
    for (unsigned i = 0; i < sizeof ident; ++i) w.bytes[i] = ident[i];
    w.At(16, 2, 2);  // ET_EXEC
    w.At(18, 2, file.machine);
    w.At(20, 4, 1);
    w.At(file.elf64 ? 48 : 36, 4, file.flags);
    w.At(file.elf64 ? 52 : 40, 2, ehsize);

    // ELF uses offset 0 to say there is no program header table.
    const std::uint64_t phoff = file.segments.empty() ? 0 : ehsize;
    w.Word(f.phoff, phoff);
    w.At(f.phentsize, 2, phentsize);
    w.At(f.phnum, 2, file.segments.size());
    w.bytes.resize(ehsize + phentsize * file.segments.size());
    std::uint64_t end = w.bytes.size();
    for (std::size_t i = 0; i < file.segments.size(); ++i) {
        const ElfSegment& s = file.segments[i];
        const std::uint64_t h = phoff + i * phentsize;
        w.At(h, 4, s.type);
        // The two classes order the fields differently: p_flags is the second word in ELF64 but
        // comes after the sizes in ELF32. The address is written twice, as virtual and as
        // physical.
        if (file.elf64) {
            w.At(h + 4, 4, s.flags);
            w.At(h + 8, 8, s.offset);
            w.At(h + 16, 8, s.vaddr);
            w.At(h + 24, 8, s.vaddr);
            w.At(h + 32, 8, s.filesz);
            w.At(h + 40, 8, s.memsz);
        } else {
            w.At(h + 4, 4, s.offset);
            w.At(h + 8, 4, s.vaddr);
            w.At(h + 12, 4, s.vaddr);
            w.At(h + 16, 4, s.filesz);
            w.At(h + 20, 4, s.memsz);
            w.At(h + 24, 4, s.flags);
        }
        // The content loop only appends, so a segment that starts at offset 0 has the headers as
        // its first bytes and the pattern after them.
        end = std::max(end, s.offset + s.filesz);
    }
    end = std::max(end, file.min_size);
    // Content: each byte of a segment is the low byte of its file offset, so
    // a test sees which bytes it got.
    while (w.bytes.size() < end) w.bytes.push_back(static_cast<std::uint8_t>(w.bytes.size()));

    if (layout != nullptr) layout->phoff = phoff;
    if (file.sections.empty() && file.symtab.empty() && file.dynsym.empty()) return w.bytes;

    // Entry 0 is the null section ELF requires, which makes file.sections[0] section 1, the
    // default shndx of a symbol.
    std::vector<Header> headers(1);
    for (const ElfSection& s : file.sections) {
        headers.push_back({1, s.flags, s.addr, s.offset, s.size, 0, 0});
    }
    // 0 can mean "no symtab" because index 0 is the null section.
    std::size_t symtab_index = 0;
    // Appends one symbol table and its own string table, then their two headers in that order. An
    // empty list adds nothing.
    const auto add_table = [&](const std::vector<ElfSymbol>& symbols, std::uint32_t type) {
        if (symbols.empty()) return;
        Strings names;
        std::vector<std::uint32_t> at;
        for (const ElfSymbol& s : symbols) at.push_back(names.Add(s.name));
        const std::uint64_t table = w.Align(8);
        w.bytes.resize(static_cast<std::size_t>(table) +
                       symsize * (symbols.size() + 1));  // entry 0 stays null
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const ElfSymbol& s = symbols[i];
            const std::uint64_t e = table + symsize * (i + 1);
            w.At(e, 4, at[i]);
            if (file.elf64) {
                w.At(e + 4, 1, s.info);
                w.At(e + 6, 2, s.shndx);
                w.At(e + 8, 8, s.value);
                w.At(e + 16, 8, s.size);
            } else {
                w.At(e + 4, 4, s.value);
                w.At(e + 8, 4, s.size);
                w.At(e + 12, 1, s.info);
                w.At(e + 14, 2, s.shndx);
            }
        }
        const std::uint64_t text = w.bytes.size();
        w.bytes.insert(w.bytes.end(), names.text.begin(), names.text.end());
        // The symbol table's header is pushed first, so its strings land one further on: with one
        // section, headers holds 2, the symbols become section 2 and link is 3.
        const auto strtab = static_cast<std::uint32_t>(headers.size() + 1);
        if (type == 2) symtab_index = headers.size();
        headers.push_back({type, 0x2, 0, table, symsize * (symbols.size() + 1), strtab, symsize});
        headers.push_back({3, 0, 0, text, names.text.size(), 0, 0});
    };
    add_table(file.symtab, 2);
    add_table(file.dynsym, 11);

    const std::uint64_t shoff = w.Align(8);
    w.bytes.resize(static_cast<std::size_t>(shoff) + shentsize * headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const Header& h = headers[i];
        const std::uint64_t e = shoff + shentsize * i;
        w.At(e + 4, 4, h.type);
        if (file.elf64) {
            w.At(e + 8, 8, h.flags);
            w.At(e + 16, 8, h.addr);
            w.At(e + 24, 8, h.offset);
            w.At(e + 32, 8, h.size);
            w.At(e + 40, 4, h.link);
            w.At(e + 56, 8, h.entsize);
        } else {
            w.At(e + 8, 4, h.flags);
            w.At(e + 12, 4, h.addr);
            w.At(e + 16, 4, h.offset);
            w.At(e + 20, 4, h.size);
            w.At(e + 24, 4, h.link);
            w.At(e + 36, 4, h.entsize);
        }
    }
    w.Word(f.shoff, shoff);
    w.At(f.shentsize, 2, shentsize);
    // The count includes the null entry.
    w.At(f.shnum, 2, headers.size());
    if (layout != nullptr) {
        layout->shoff = shoff;
        layout->symtab_header = symtab_index == 0 ? 0 : shoff + shentsize * symtab_index;
    }
    return w.bytes;
}

}  // namespace brantix::image::fixtures
