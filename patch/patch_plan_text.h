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
// What a report line shows but its veneer's part, for a front end that
// keeps many lines compact until they are shown (and reads their old
// bytes late, in the file's order): `now` decodes `bytes` (but a filler).
struct ReportFields {
    BranchPlace place;  // the branch's state and origin
    OffsetKind offset_kind = OffsetKind::File;
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> old_bytes;
    std::span<const std::uint8_t> bytes;
    BranchMatch now;
    bool filled = false;
};
ReportFields FieldsOf(const CheckedBranch& checked);
// The line written at `out`, which has room for ReportLineRoom(fields)
// characters; the end.
std::size_t ReportLineRoom(const ReportFields& fields);
char* PutReportLine(char* out, const ReportFields& fields);

// "line 1 at 7100000010 and line 2 at 7100000012 both write
// 7100000012..7100000013 (ips32 offsets 112..113)": the addresses the
// lines named, then the offsets in `kind`'s count; addresses in isa's width.
std::string DescribeOverlap(const Overlap& overlap, Isa isa, OffsetKind kind);

// "file", "module", "ips32", "pchtxt".
std::string_view OffsetName(OffsetKind kind);

// "ARM", "Thumb", else the state's own name ("a64", "data").
std::string_view StateWord(image::CodeState state);

}  // namespace brantix::patch
