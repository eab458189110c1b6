// A Nintendo DS ROM for the tests of every room that reads images, its
// code from GNU as (ARM9 as ARMv5TE, ARM7 as ARMv4T) placed by the header
// layout (nds_writer.h). Host only: the assembler runs as a program.
//
//   ARM9     RAM 0x02000000, ROM 0x4000: a B at 0, module parameters at
//            0x100, ARM and Thumb code at 0x800 (BL, BLX), zeros from
//            0x4800, then code at 0x5000 (BL, BEQ, BLX) to 0x5100.
//            Compressed: the bytes from 0x4800 on are BLZ.
//   ARM7     RAM 0x02380000: BL, B, BX.
//   overlay 0, 1 and 5 (ARM9), all at RAM 0x02100000: ARM code; overlay 5
//            compressed from 0x100 on, with 0x40 bytes of bss.
#pragma once

#include <string>

#include "nds_writer.h"

namespace brantix::image::fixtures {

struct NdsFixture {
    NdsLayout layout;
    NdsRom rom;
    std::string path;   // the ROM written to dir
    std::string error;  // empty when made
};

// dir/NAME.nds; compress_arm9 for the ARM9 compressed from 0x4800.
NdsFixture BuildNdsRom(const std::string& dir, const std::string& name, bool compress_arm9);

// GNU as and objcopy: source assembled at 0, as flat bytes.
std::vector<std::uint8_t> AssembleFlat(const std::string& dir, const std::string& name,
                                       const std::string& source, const std::string& march,
                                       std::string& error);

}  // namespace brantix::image::fixtures
