// Writes the image tests' own files into a folder for the page's tests:
// the mixed ARM and AArch64 ELF files of GNU as and ld, an NSO module with
// an LZ4 text segment holding two branches, the Mach-O files of clang and
// ld64.lld (arm64, armv7 and a fat file of both) and two DS ROMs (one with
// its ARM9 partly BLZ-compressed).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "elf_fixture.h"
#include "macho_fixture.h"
#include "nds_fixture.h"
#include "nso_writer.h"

namespace fixtures = brantix::image::fixtures;

namespace {

bool Put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_fixtures FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const fixtures::ElfFixture& elf : {fixtures::MixedArmElf(dir), fixtures::MixedA64Elf(dir)}) {
        if (!elf.error.empty()) {
            std::fprintf(stderr, "page_fixtures: %s\n", elf.error.c_str());
            return 1;
        }
    }
    fixtures::NsoFile nso;
    nso.segments[0] = {std::vector<std::uint8_t>(0x1000, 0x1F), 0x0, {}};
    // A NOP at module 0x10, then B and BL back to it at 0x20 and 0x30.
    const std::vector<std::vector<std::uint8_t>> words = {
        {0x1F, 0x20, 0x03, 0xD5}, {0xFC, 0xFF, 0xFF, 0x17}, {0xF8, 0xFF, 0xFF, 0x97}};
    for (std::size_t i = 0; i < words.size(); ++i)
        std::copy(words[i].begin(), words[i].end(),
                  nso.segments[0].memory.begin() + static_cast<std::ptrdiff_t>(0x10 * (i + 1)));
    nso.segments[0].stored = fixtures::LiteralBlock(nso.segments[0].memory);
    nso.segments[1] = {std::vector<std::uint8_t>(0x800, 2), 0x1000, {}};
    nso.segments[2] = {std::vector<std::uint8_t>(0x400, 3), 0x2000, {}};
    nso.bss_size = 0x300;
    for (unsigned i = 0; i < 20; ++i) nso.module_id[i] = static_cast<std::uint8_t>(0xA0 + i);
    if (!Put(dir + "/main.nso", fixtures::WriteNso(nso))) {
        std::fprintf(stderr, "page_fixtures: cannot write %s/main.nso\n", dir.c_str());
        return 1;
    }
    const fixtures::MachOFixture arm64 = fixtures::BuildMachO(dir, fixtures::MachOArch::Arm64);
    const fixtures::MachOFixture armv7 = fixtures::BuildMachO(dir, fixtures::MachOArch::Armv7);
    const fixtures::MachOFixture fat = fixtures::BuildFat(dir, "fat.macho", {armv7.path, arm64.path});
    const fixtures::NdsFixture plain = fixtures::BuildNdsRom(dir, "plain", false);
    const fixtures::NdsFixture packed = fixtures::BuildNdsRom(dir, "packed", true);
    for (const std::string& error : {arm64.error, armv7.error, fat.error, plain.error, packed.error}) {
        if (!error.empty()) {
            std::fprintf(stderr, "page_fixtures: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
