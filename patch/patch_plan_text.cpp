/*
 * Turns the planner's findings into text: setup problems, problems of a single branch, overlaps
 * between patch lines, and the report line of a checked branch. The Describe functions pick their
 * wording by kind and join the pieces into a string. Report lines go another way: FieldsOf gathers
 * what a line shows, ReportLineRoom bounds its length, and PutReportLine writes through a bare
 * pointer that checks no limit. The bound must therefore come from the same fields before the
 * writing starts, and text added to the writer must be counted in the bound. AppendReportLine runs
 * these steps in order, then adds the veneer's part.
 */
#include "patch_plan_text.h"

#include <algorithm>

#include "address_text.h"
#include "bits.h"
#include "hex.h"
#include "text_util.h"
#include "veneer_text.h"

namespace brantix::patch {

namespace {

// Copies without a terminator or a check of the room left, and returns the new end so that calls
// can nest: the innermost text is written first.
char* Put(char* out, std::string_view text) {
    for (const char c : text) *out++ = c;
    return out;
}

// "BL 8001236", "TBNZ W5 #3 8000100", as decode prints a branch.
char* PutDecoded(char* out, const BranchMatch& match, Isa isa) {
    out = PutFormMnemonic(out, match.form);
    *out = ' ';
    // Operands are tried one past the blank. If the form has none, out stays on that blank and the
    // Put below writes its own over it, so "BL" gets one blank before its address and not two.
    char* const operands = out + 1;
    if (char* end = PutFormOperands(operands, match.form); end != operands) out = end;
    return PutAddressText(Put(out, " "), isa, match.destination);
}


// The room PutDecoded needs at most: a mnemonic, its operands, two blanks
// and an address.
constexpr std::size_t kDecodedRoom = kFormTextRoom + kFormTextRoom + 2 + 16;

// A range's exclusive end from its last address, as the messages show
// ranges: one past the top of the address space is 10000000000000000.
std::string EndText(Isa isa, std::uint64_t last) {
    // last + 1 would wrap to 0 for the top address, so that one case is spelled out as a 17-digit
    // text.
    return last == UINT64_MAX ? std::string("10000000000000000") : AddressText(isa, last + 1);
}

}  // namespace

std::string DescribeOverlap(const Overlap& overlap, Isa isa, OffsetKind kind) {
    const bool firstLow = overlap.first.line <= overlap.second.line;
    const PatchRecord& low = firstLow ? overlap.first : overlap.second;
    const PatchRecord& high = firstLow ? overlap.second : overlap.first;
    const std::uint64_t from = std::max(low.offset, high.offset);
    // RecordEnd is exclusive, so one is taken off to get the last shared offset.
    const std::uint64_t to = std::min(RecordEnd(low), RecordEnd(high)) - 1;
    // The shared bytes' addresses, counted from the record that holds them
    // at its start.
    const PatchRecord& start = low.offset == from ? low : high;
    const std::uint64_t address = start.address + (from - start.offset);
    // A single shared byte is shown as one number, not as a range with equal ends.
    auto range = [](const std::string& a, const std::string& b) {
        return a == b ? a : Join({a, "..", b});
    };
    return Join({"line ", std::to_string(low.line), " at ", AddressText(isa, low.address),
                 " and line ", std::to_string(high.line), " at ", AddressText(isa, high.address),
                 " both write ",
                 range(AddressText(isa, address), AddressText(isa, address + (to - from))), " (",
                 OffsetName(kind), " ", from == to ? "offset " : "offsets ",
                 range(HexText(from), HexText(to)), ")"});
}

// The views point at string literals, so they stay valid after the call. ReportLineRoom counts the
// length of this word, so a longer name needs no change there.
std::string_view OffsetName(OffsetKind kind) {
    switch (kind) {
        case OffsetKind::File:
            return "file";
        case OffsetKind::Module:
            return "module";
        case OffsetKind::Ips32Module:
            return "ips32";
        case OffsetKind::PchtxtFile:
            return "pchtxt";
    }
    return "file";
}

std::string_view StateWord(image::CodeState state) {
    switch (state) {
        case image::CodeState::Arm:
            return "ARM";
        case image::CodeState::Thumb:
            return "Thumb";
        // States with no wording of their own here fall back to the name the image code gives
        // them.
        default:
            return image::CodeStateName(state);
    }
}

// An empty result means there is no problem. Which fields of p count depends on its kind, and
// image_name goes into the message just as it was handed in, so any quoting is the caller's part.
std::string DescribeSetupProblem(const SetupProblem& p, std::string_view image_name) {
    switch (p.kind) {
        case SetupProblemKind::None:
            return {};
        case SetupProblemKind::Misplaced:
            return image::DescribePlacement(p.placement);
        case SetupProblemKind::IsaNotTheFiles:
            return Join({image_name, " holds ", IsaName(p.image_isa), " code, not --isa ",
                         IsaName(p.isa)});
        case SetupProblemKind::NsoWrittenItself:
            return Join({image_name,
                         " is a Switch module (NSO): it is patched through a patch file, "
                         "--format ips32 or pchtxt, not written itself"});
        case SetupProblemKind::BuildIdOfModule:
            return Join({"--build-id: ", image_name, " names its own build ID, ", p.build_id});
        case SetupProblemKind::BuildIdMissing:
            return Join({"a pchtxt names its module by build ID: ", image_name,
                         " has none, so give --build-id HEX"});
    }
    return {};
}

// The kind decides which fields are read, and one field serves several kinds: text is an encoder's
// message for NotEncoded, typed bytes for the Expected kinds, and the name of a segment or part
// elsewhere. A new kind needs its fields filled by whoever reports it, and a case here, or it
// comes out as an empty string.
std::string DescribeProblem(const Problem& p) {
    const Isa isa = p.isa;
    switch (p.kind) {
        case ProblemKind::None:
            return {};
        case ProblemKind::NotLocated:
            return Escaped(image::DescribeImageError(p.where));
        case ProblemKind::OriginIsData:
            return Join({"origin ", AddressText(isa, p.origin),
                         " is data ($d in the file's mapping symbols), not code"});
        case ProblemKind::OriginNotCode: {
            const std::string head = Join({"origin ", AddressText(isa, p.origin), " is not code: "});
            const std::string place = image::NotCodePlace({p.not_code, p.text});
            // An empty place means there is no closer description, and the general sentence below
            // is used instead.
            if (!place.empty()) return Join({head, "it is ", place});
            return Join({head, "the file does not hold instructions there"});
        }
        case ProblemKind::OriginNotGivenIsa:
            return Join({"origin ", AddressText(isa, p.origin), " is ", StateWord(p.state),
                         " code by the file's symbols, not --isa ", IsaName(isa)});
        case ProblemKind::DestinationIsData:
            return Join({"destination ", AddressText(isa, p.destination),
                         " is data ($d in the file's mapping symbols), not code"});
        case ProblemKind::BlxStaysInState:
            // isa is the state of the origin, and BLX goes to the other one, hence the swapped
            // words: an ARM origin prints "Thumb".
            return Join({"BLX switches to ", isa == Isa::Arm ? "Thumb" : "ARM", " but ",
                         AddressText(isa, p.destination), " is ", StateWord(p.state),
                         " code, as the origin is: BL is the call that stays in a state"});
        case ProblemKind::CallDoesNotSwitch:
            // Here the origin's own state is named, so the words stand the other way round than
            // for BLX above.
            return Join({FormMnemonic(p.form), " from ", isa == Isa::Arm ? "ARM" : "Thumb",
                         " code to ", AddressText(isa, p.destination), ", which is ",
                         StateWord(p.state),
                         " code, does not switch state: BLX is the call that switches state"});
        case ProblemKind::NotEncoded:
            // The hint about --cave is added when the problem is flagged as one a veneer could
            // solve; otherwise the message stands alone.
            if (p.veneer_hint) return Join({Escaped(p.text), "; --cave RANGE gives a veneer room"});
            return Escaped(p.text);
        case ProblemKind::DestinationOdd:
            // An odd address is at least 1, so taking one off cannot wrap: 8001 suggests 8000.
            return Join({"destination ", AddressText(isa, p.destination),
                         " is odd: a branch lands on an even address; give ",
                         AddressText(isa, p.destination - 1)});
        case ProblemKind::WrapsAddressSpace:
            return Join({"the branch from ", AddressText(isa, p.origin), " to ",
                         AddressText(isa, p.destination),
                         " only reaches by wrapping past the end of the address space"});
        case ProblemKind::RunsIntoData:
            return Join({"the ", FormMnemonic(p.form), " at ", AddressText(isa, p.origin),
                         " runs into data at ", AddressText(isa, p.at),
                         " ($d in the file's mapping symbols)"});
        case ProblemKind::RunsIntoOtherState:
            return Join({"the ", FormMnemonic(p.form), " at ", AddressText(isa, p.origin),
                         " runs into ", StateWord(p.state), " code at ", AddressText(isa, p.at)});
        case ProblemKind::NsoOutsideText:
            return Join({"origin ", AddressText(isa, p.origin), " is in the ", p.text,
                         " segment; a Switch module is patched in text"});
        case ProblemKind::NsoDestinationOutside:
            // p.end is the last address inside the module, and EndText turns it into the exclusive
            // end shown: a last address of 7100000FFF prints as 7100001000.
            return Join({"destination ", AddressText(isa, p.destination),
                         " lies outside the module (", AddressText(isa, p.begin), "-",
                         EndText(isa, p.end), ")"});
        case ProblemKind::ExpectedUnreadable:
            return Join({"old bytes ", Quoted(p.text), " are not an opcode"});
        // Two sizes are compared: wanted_size is the length of the old bytes that were given, size
        // the number of bytes the branch writes.
        case ProblemKind::ExpectedSize:
            return Join({"old bytes ", Quoted(p.text), " are ",
                         p.wanted_size == 1 ? "1 byte" : std::to_string(p.wanted_size) + " bytes",
                         "; the ",
                         FormMnemonic(p.form), " at ", AddressText(isa, p.origin), " writes ",
                         std::to_string(p.size)});
        case ProblemKind::ExpectedDiffer:
            return Join({"the bytes at ", AddressText(isa, p.origin), " are ",
                         HexBytesText(p.found), ", not ", HexBytesText(p.wanted), " as expected"});
        case ProblemKind::NotStoredPlainly:
            return "the origin's bytes are not stored plainly in the file";
        case ProblemKind::PartCompressed:
            return Join({"origin ", AddressText(p.isa, p.origin), " is in the ", p.text,
                         ", which the ROM holds compressed (BLZ): its bytes cannot be patched in "
                         "place; rebuilding the ROM with the part decompressed is a ROM "
                         "builder's job"});
        case ProblemKind::Sealed:
            return Join({"origin ", AddressText(p.isa, p.origin), " (file ", HexText(p.offset),
                         ") is in ", p.text, ", which patch leaves as it is"});
        case ProblemKind::PchtxtBeforeShift:
            return Join({"a pchtxt cannot write file offset ", HexText(p.offset),
                         ": its lines count from 0x100 (offset_shift), the header of "
                         "the module it is for"});
        case ProblemKind::PastIpsLimit:
            return Join({"offset ", HexText(p.offset),
                         " is past the 16 MiB limit of IPS (offsets up to FFFFFF); IPS32 "
                         "reaches 4 GiB"});
        case ProblemKind::PastIps32Limit:
            return Join({"offset ", HexText(p.offset),
                         " is past the 4 GiB limit of IPS32 (offsets up to FFFFFFFF)"});
        case ProblemKind::PastPchtxtLimit:
            // The reader adds the shift to the offset on the line, so the highest usable one is
            // the IPS32 limit less that shift: FFFFFFFF - 100 = FFFFFEFF.
            return Join({"offset ", HexText(p.offset), " is past what a pchtxt line reaches (",
                         HexText(kIps32MaxOffset - kPchtxtOffsetShift), ", as its reader adds 100)"});
        case ProblemKind::NoVeneer:
            // A problem of this kind must carry its veneer, which is read without a test. The
            // automatic rule's reason is optional, and an empty text stands in for it.
            return VeneerPlacementError(*p.veneer, p.form, AddressText(isa, p.origin),
                                        p.auto_none ? AutoRuleText(*p.auto_none) : "");
        case ProblemKind::VeneerInBigEndian:
            return "veneers are not written into big-endian (BE32) code";
        case ProblemKind::VeneerNotLocated:
            return Join({"the veneer: ", image::DescribeImageError(p.where)});
        case ProblemKind::VeneerOutsideText:
            return Join({"the veneer at ", AddressText(isa, p.at), " is in the ", p.text,
                         " segment; a Switch module is patched in text"});
    }
    return {};
}

std::string ReportLine(const CheckedBranch& checked) {
    std::string report;
    AppendReportLine(report, checked);
    return report;
}

// The byte fields are spans and own nothing, so the result is good for as long as the bytes behind
// c stay where they are.
ReportFields FieldsOf(const CheckedBranch& c) {
    return {c.place(), c.offset_kind, c.offset, c.old_bytes, c.bytes, c.Now(), c.filled};
}

// An upper bound, not the exact length: the caller cuts off what was not used. It is summed in the
// order PutReportLine writes, with 16 digits for the address and 16 for the offset.
std::size_t ReportLineRoom(const ReportFields& f) {
    // A byte takes two hex digits, so four old bytes count 8. The 3 is for " (" and ")", the 4 for
    // " -> ". In the last term 1 is the blank between halfwords, 7 is ", then " and 12 is "not a
    // branch".
    return 16 + 1 + OffsetName(f.offset_kind).size() + 1 + 16 + 2 + 2 * f.old_bytes.size() + 3 +
           kDecodedRoom + 4 + 2 * f.bytes.size() + 2 + kDecodedRoom +
           (f.filled ? 11 : 1) +  // ", then NOP)" or ")"
           (f.old_bytes.size() == 4 ? 1 + kDecodedRoom + 7 + 12 : 0);  // a second halfword
}

// Old Thumb bytes that are two 16-bit instructions, as a 32-bit branch
// replaces both: each halfword shown, and decoded where it is a branch.
bool TwoHalfwords(const ReportFields& f) {
    if (f.place.isa != Isa::Thumb || f.old_bytes.size() != 4) return false;
    // The halfword is put together in the code's byte order, since its value tells whether a
    // 32-bit instruction begins here. Little-endian 00 BF gives BF00, a 16-bit NOP, so two
    // instructions are shown; 00 F0 gives F000, the start of a 32-bit one.
    const std::uint32_t first =
        f.place.big_endian ? std::uint32_t{f.old_bytes[0]} << 8 | f.old_bytes[1]
                           : std::uint32_t{f.old_bytes[1]} << 8 | f.old_bytes[0];
    return !IsThumb32(first);
}

// Needs exactly four old bytes, which TwoHalfwords has checked.
char* PutTwoHalfwords(char* out, const ReportFields& f) {
    const Isa isa = f.place.isa;
    out = PutHexBytes(Put(PutHexBytes(out, f.old_bytes.first(2)), " "), f.old_bytes.subspan(2));
    BranchPlace second = f.place;
    // Thumb branches are relative to their own address, so the second halfword has to be decoded
    // two bytes on: FE E7 there, a branch to itself, must show 8002 and not 8000 when the origin
    // is 8000.
    second.origin += 2;
    const BranchMatch a = InstructionAt(f.place, f.old_bytes.first(2));
    const BranchMatch b = InstructionAt(second, f.old_bytes.subspan(2));
    // With no branch in either half the bytes say enough, and the brackets are left out.
    if (!a && !b) return out;
    out = Put(out, " (");
    out = a ? PutDecoded(out, a, isa) : Put(out, "not a branch");
    out = Put(out, ", then ");
    out = b ? PutDecoded(out, b, isa) : Put(out, "not a branch");
    return Put(out, ")");
}

// Writes no terminator and no line end. The returned pointer is how the caller learns the real
// length.
char* PutReportLine(char* out, const ReportFields& f) {
    const Isa isa = f.place.isa;
    out = PutAddressText(out, isa, f.place.origin);
    out = Put(Put(Put(out, " "), OffsetName(f.offset_kind)), " ");
    out = Put(PutHex(out, f.offset), ": ");
    if (TwoHalfwords(f)) {
        out = PutTwoHalfwords(out, f);
    } else {
        out = PutHexBytes(out, f.old_bytes);
        // Old bytes that do not decode as a branch are shown bare. The new bytes below get their
        // brackets without such a test.
        if (const BranchMatch was = InstructionAt(f.place, f.old_bytes))
            out = Put(PutDecoded(Put(out, " ("), was, isa), ")");
    }
    out = PutHexBytes(Put(out, " -> "), f.bytes);
    out = PutDecoded(Put(out, " ("), f.now, isa);
    return Put(out, f.filled ? ", then NOP)" : ")");
}

void AppendReportLine(std::string& report, const CheckedBranch& c) {
    // Written in place into room made once: a large set makes a line for
    // each branch, and appending piece by piece costs as much as the rest.
    const std::size_t start = report.size();
    const ReportFields fields = FieldsOf(c);
    // Grown to the upper bound first, with the text already in report kept in front.
    report.resize(start + ReportLineRoom(fields));
    // data() is asked for after the resize, which may have moved the text.
    char* out = PutReportLine(report.data() + start, fields);
    // The length is counted from the start of the string, so it takes in the earlier text as well
    // as the new line.
    report.resize(static_cast<std::size_t>(out - report.data()));
    if (c.veneer) {
        const CheckedVeneer& v = *c.veneer;
        // The veneer can be in another state than the branch, so its address is written with its
        // own isa and the final destination with the branch's.
        report += Join({"; veneer at ", AddressText(v.plan.veneerIsa, v.plan.address), " to ",
                        AddressText(c.isa, v.destination)});
        // A shared veneer is spelled out on the line it is shared with, so a reference is enough
        // here.
        if (v.shared)
            report += Join({" (shared with line ", std::to_string(v.shared_with), ")"});
        else
            report += Join({" ", OffsetName(c.offset_kind), " ", HexText(v.offset), ": ",
                            VeneerText(v.plan)});
    }
}

}  // namespace brantix::patch
