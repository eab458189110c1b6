// Small ELF files written in the tests from the header layouts, so a table
// row can say exactly which field is off. Not a linker: segments are placed
// where the row says and the tables go after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brantix::image::fixtures {

struct ElfSegment {
    std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0;
    std::uint32_t flags = 5;  // R+X
    std::uint32_t type = 1;   // PT_LOAD
};

// An allocated section symbols can name (index 1 is the first of these).
struct ElfSection {
    std::uint64_t addr = 0, size = 0;
    std::uint64_t flags = 0x6;  // SHF_ALLOC | SHF_EXECINSTR
    std::uint64_t offset = 0;   // sh_offset
};

struct ElfSymbol {
    std::string name;
    std::uint64_t value = 0, size = 0;
    std::uint8_t info = 0;  // (binding << 4) | type; 0: local, no type
    std::uint16_t shndx = 1;
};

struct ElfFile {
    bool elf64 = false;
    bool big_endian = false;
    std::uint16_t machine = 40;
    std::uint32_t flags = 0;  // e_flags
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symtab, dynsym;
    std::uint64_t min_size = 0;  // the file is at least this long
};

// Where the writer put things, for rows that then break a field.
struct ElfLayout {
    std::uint64_t phoff = 0, shoff = 0;
    std::uint64_t symtab_header = 0;  // offset of .symtab's section header, 0 if none
};

std::vector<std::uint8_t> WriteElf(const ElfFile& file, ElfLayout* layout = nullptr);

// Writes value into bytes at offset in the file's byte order.
void Put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, unsigned width,
         std::uint64_t value, bool big_endian);

// Field offsets in the ELF header, 32- and 64-bit.
struct ElfHeaderFields {
    unsigned phoff, shoff, phentsize, phnum, shentsize, shnum, word;
};
ElfHeaderFields HeaderFields(bool elf64);

}  // namespace brantix::image::fixtures
