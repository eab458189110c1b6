// The report of `patch`, shown once every line has passed. A plain
// branch's line is kept as a few fields and made as it is written out, its
// old bytes read then in the file's order (ReadOldBytes): read as each line
// is checked, a large set in a random order waits on a page of the image
// for nearly every line, and a million lines' text is memory the system
// must clear. Other lines (veneers, a filler, the caves found) are kept as
// text, in blocks: one string as large would copy itself each time it
// grows. The text holds a mark where each kept line goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "block_threads.h"
#include "image.h"
#include "large_block.h"
#include "patch_plan.h"
#include "patch_plan_text.h"
#include "patch_set.h"

namespace brantix::cli {

class ReportText {
   public:
    void Append(std::string_view text);
    // The report line of a checked branch whose record is the set's
    // `record`-th added.
    void Add(const patch::CheckedBranch& checked, std::size_t record);
    // The kept lines' old bytes, from the image, in the order of the set's
    // offsets, on `threads`.
    void ReadOldBytes(const patch::PatchSet& set, const image::Image& image,
                      std::span<const std::uint8_t> file, patch::OffsetKind kind,
                      WorkThreads& threads);
    // Written once ReadOldBytes has read the old bytes; `set` as there.
    // The lines are made on `threads`.
    void WriteTo(std::ostream& out, const patch::PatchSet& set, WorkThreads& threads) const;

   private:
    static constexpr std::size_t kFirst = std::size_t{64} << 10;
    // Never in the report's words, which are printable.
    static constexpr char kLineMark = '\0';
    // A plain branch writes 2 or 4 bytes.
    static constexpr std::size_t kOldMost = 4;
    using Word = std::array<std::uint8_t, kOldMost>;
    struct Block {
        patch::LargeArray<char> bytes;
        std::size_t size = 0;
        std::size_t room = 0;
    };
    // A kept line: its record (which holds the origin) and how its bytes
    // decode; 8 bytes, so that a block is one huge page.
    struct Kept {
        std::uint32_t record;
        Isa isa;
        Arch arch;
        bool big_endian;
        std::uint8_t size;
    };
    static_assert(patch::kLargePage % sizeof(Kept) == 0);
    static constexpr std::size_t kKeptBlock = patch::kLargePage / sizeof(Kept);
    class Made;

    // Where `count` more characters go.
    char* Room(std::size_t count);
    Kept& NextKept();
    Kept& KeptAt(std::size_t at) const { return kept_[at / kKeptBlock][at % kKeptBlock]; }
    // What the at-th kept line shows.
    patch::ReportFields FieldsAt(std::size_t at, const patch::PatchSet& set) const;

    std::vector<Block> blocks_;
    std::vector<patch::LargeArray<Kept>> kept_;  // blocks that never move
    std::size_t keptCount_ = 0;
    patch::LargeArray<Word> old_;  // by the records' order of adding
    patch::OffsetKind kind_ = patch::OffsetKind::File;
};

}  // namespace brantix::cli
