// The planner's words: one form per problem kind and the report line of a
// checked branch, made where they are shown, by every front end alike.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "patch_plan.h"

namespace brantix::patch {

// image_name: the image as the front end names it (the CLI: its quoted path).
std::string DescribeSetupProblem(const SetupProblem& problem, std::string_view image_name);

// Text the user typed stands escaped in it.
std::string DescribeProblem(const Problem& problem);

// "8000 file 0: 00000000 -> 3FC000EB (BL 9004)": where, the old bytes and
// what they decode to, the new bytes and their branch.
std::string ReportLine(const CheckedBranch& checked);
// The same appended to `report` (no line end), for a front end that
// gathers many.
void AppendReportLine(std::string& report, const CheckedBranch& checked);
// The line but its veneer's part written at `out`, which has room for
// ReportLineRoom(checked) characters; the end. For a front end that keeps
// its own buffers; a line with a veneer goes through AppendReportLine.
std::size_t ReportLineRoom(const CheckedBranch& checked);
char* PutReportLine(char* out, const CheckedBranch& checked);
// The same line in three parts, for a front end that reads the old bytes
// later (a large set in a random order reads them in the file's order):
// before the old bytes ("8000 file 0: "), the old bytes `old` and the
// branch they are, if any (PutReportOld, in ReportOldRoom(old.size())),
// and the rest.
char* PutReportHead(char* out, const CheckedBranch& checked);
// The room a decoded branch takes at most: a mnemonic, its operands, two
// blanks and an address.
inline constexpr std::size_t kDecodedRoom = kFormTextRoom + kFormTextRoom + 2 + 16;
constexpr std::size_t ReportOldRoom(std::size_t size) { return 2 * size + 3 + kDecodedRoom; }
char* PutReportOld(char* out, const OldBytesPlace& place, std::span<const std::uint8_t> old);
char* PutReportTail(char* out, const CheckedBranch& checked);

// "line 1 at 7100000010 and line 2 at 7100000012 both write
// 7100000012..7100000013 (ips32 offsets 0x112..0x113)": the addresses the
// lines named, then the offsets in `kind`'s count; addresses in isa's width.
std::string DescribeOverlap(const Overlap& overlap, Isa isa, OffsetKind kind);

// "file", "module", "ips32", "pchtxt".
std::string_view OffsetName(OffsetKind kind);

// "ARM", "Thumb", else the state's own name ("a64", "data").
std::string_view StateWord(image::CodeState state);

}  // namespace brantix::patch
