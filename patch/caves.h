// Free space for veneers: a range the user names, checked against the
// image (free now, in an executable segment's file bytes, code by the rule
// patch writes branches by, not data, one state), or the space `--cave
// auto` may take with no one using it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "veneer_plan.h"

namespace brantix::patch {

enum class CaveProblemKind : std::uint8_t {
    None,
    Empty,          // begin, end: nothing in it
    NotInFile,      // at: no segment's file bytes hold it whole
    NotExecutable,  // at, segment: in a segment no code runs from
    NotCode,        // at, not_code: an ELF's headers, a data section, no section
    NotFree,        // at, value: a byte neither the cave's first nor 0x00 or 0xFF
    IsData,         // at: $d in the file's mapping symbols
    TwoStates,      // at, state: code of two states
    Overlaps,       // other: the index of an earlier cave sharing a byte
};

struct CaveProblem {
    CaveProblemKind kind = CaveProblemKind::None;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t at = 0;
    std::uint8_t value = 0;
    std::string segment;
    image::NotCode not_code;
    image::CodeState state = image::CodeState::Unknown;
    std::size_t other = 0;
};

struct CheckedCave {
    CaveProblem problem;  // kind None: cave holds it
    Cave cave;
};

// [begin, end) against the image; earlier are the caves already taken.
CheckedCave CheckCave(const image::Image& image, std::uint64_t begin, std::uint64_t end,
                      const std::vector<Cave>& earlier);

// Which rule --cave auto followed.
enum class AutoRule : std::uint8_t {
    FileEnd,       // raw: the run of 0x00 or 0xFF that ends the file
    FreeInCode,    // ELF: runs of 16 or more in code, outside every function
    TextEnd,       // NSO: the run that ends the text segment
    NoneForKind,   // Mach-O, DS ROM: no rule yet, so none is taken
};

struct AutoCaves {
    AutoRule rule = AutoRule::FileEnd;
    std::vector<Cave> caves;  // none found: empty
};

// The space no code or data can be using. A run that ends a file or text
// starts 16 bytes in, on a 16-byte boundary: a zero word just past the
// last code may be its literal. In an ELF's code a run between functions
// is guarded so on each side, unless a function symbol or the edge of the
// code bounds it there (a function ends where it starts, one starts where
// it ends), or the file's mapping symbols mark its data: a stripped file
// names no local function, literal pool or table.
AutoCaves FindAutoCaves(const image::Image& image);

inline constexpr std::uint64_t kAutoCaveMinimum = 16;

}  // namespace brantix::patch
