#include "caves.h"

#include <algorithm>

namespace brantix::patch {

namespace {

using image::CodeState;
using image::Image;
using image::Segment;

bool Padding(std::uint8_t byte) {
    return byte == 0x00 || byte == 0xFF;
}

std::optional<Isa> IsaOf(CodeState state) {
    switch (state) {
        case CodeState::Arm:
            return Isa::Arm;
        case CodeState::Thumb:
            return Isa::Thumb;
        case CodeState::A64:
            return Isa::A64;
        case CodeState::Unknown:
        case CodeState::Data:
            break;
    }
    return std::nullopt;
}

const Segment* SegmentHolding(const Image& image, std::uint64_t begin, std::uint64_t end) {
    for (const Segment& s : image.segments) {
        // [begin, end) with end above begin: its last byte end - 1 in the content.
        if (s.InContent(begin) && end - 1 - begin <= s.content_last() - begin) return &s;
    }
    return nullptr;
}

// The state runs that meet [begin, end), each cut to it.
template <class Take>
void EachStateIn(const Image& image, std::uint64_t begin, std::uint64_t end, Take take) {
    auto run = std::upper_bound(image.states.begin(), image.states.end(), begin,
                                [](std::uint64_t a, const image::StateRun& r) { return a < r.end; });
    for (; run != image.states.end() && run->begin < end; ++run)
        take(std::max(begin, run->begin), std::min(end, run->end), run->state);
}

Cave Trailing(const Segment& segment) {
    const std::span<const std::uint8_t> bytes = segment.content;
    // A cave's end is exclusive: at the top of the address space the last
    // byte is left out of it.
    const std::uint64_t end = segment.content_size > ~segment.address
                                  ? UINT64_MAX
                                  : segment.address + segment.content_size;
    Cave cave{end, end, std::nullopt};
    if (bytes.empty() || !Padding(bytes.back())) return cave;
    std::size_t start = bytes.size();
    while (start > 0 && bytes[start - 1] == bytes.back()) --start;
    const std::uint64_t from = segment.address + start;  // inside the content
    constexpr std::uint64_t kRoom = kAutoCaveMinimum + 15;
    const std::uint64_t guarded = from > UINT64_MAX - kRoom ? end : (from + kRoom) / 16 * 16;
    cave.begin = std::min(guarded, cave.end);
    return cave;
}

}  // namespace

CheckedCave CheckCave(const Image& image, std::uint64_t begin, std::uint64_t end,
                      const std::vector<Cave>& earlier) {
    CheckedCave checked;
    CaveProblem& p = checked.problem;
    p.begin = begin;
    p.end = end;
    checked.cave = {begin, end, std::nullopt};
    if (end <= begin) {
        p.kind = CaveProblemKind::Empty;
        return checked;
    }
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (begin < earlier[i].end && earlier[i].begin < end) {
            p.kind = CaveProblemKind::Overlaps;
            p.other = i;
            p.at = std::max(begin, earlier[i].begin);
            return checked;
        }
    }
    const Segment* segment = SegmentHolding(image, begin, end);
    if (segment == nullptr) {
        p.kind = CaveProblemKind::NotInFile;
        // The first byte no segment's file bytes hold.
        p.at = begin;
        for (const Segment& s : image.segments) {
            // Not held whole: the content ends below end - 1, so no wrap.
            if (s.InContent(begin)) p.at = s.content_last() + 1;
        }
        return checked;
    }
    if (!segment->executable) {
        p.kind = CaveProblemKind::NotExecutable;
        p.at = begin;
        p.segment = segment->name;
        return checked;
    }
    // An ELF's executable segment also loads its headers and read-only
    // data, whose zeros veneers would write over: its first byte that is
    // not code. Adjacent code sections join.
    if (image.kind == image::ImageKind::Elf) {
        std::uint64_t at = begin;
        for (const image::CodeRange& code : image::CodeRanges(image)) {
            if (code.begin <= at && at < code.end) at = code.end;
            if (at >= end) break;
        }
        if (at < end) {
            p.kind = CaveProblemKind::NotCode;
            p.at = at;
            p.not_code = image::WhyNotCode(image, at);
            return checked;
        }
    }
    const std::span<const std::uint8_t> bytes = segment->content.subspan(
        static_cast<std::size_t>(begin - segment->address), static_cast<std::size_t>(end - begin));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (Padding(bytes[i]) && bytes[i] == bytes[0]) continue;
        p.kind = CaveProblemKind::NotFree;
        p.at = begin + i;
        p.value = bytes[i];
        return checked;
    }
    std::optional<Isa> state;
    EachStateIn(image, begin, end, [&](std::uint64_t from, std::uint64_t, CodeState s) {
        if (p.kind != CaveProblemKind::None) return;
        if (s == CodeState::Data) {
            p.kind = CaveProblemKind::IsData;
            p.at = from;
            return;
        }
        const std::optional<Isa> isa = IsaOf(s);
        if (!isa) return;
        if (state && *state != *isa) {
            p.kind = CaveProblemKind::TwoStates;
            p.at = from;
            p.state = s;
            return;
        }
        state = isa;
    });
    checked.cave.state = state;
    return checked;
}

AutoCaves FindAutoCaves(const Image& image) {
    AutoCaves found;
    switch (image.kind) {
        case image::ImageKind::Raw:
            found.rule = AutoRule::FileEnd;
            if (!image.segments.empty()) {
                const Cave cave = Trailing(image.segments.back());
                if (cave.end - cave.begin >= kAutoCaveMinimum) found.caves.push_back(cave);
            }
            return found;
        case image::ImageKind::Nso:
            found.rule = AutoRule::TextEnd;
            for (const Segment& s : image.segments) {
                if (s.name != "text") continue;
                const Cave cave = Trailing(s);
                if (cave.end - cave.begin >= kAutoCaveMinimum) found.caves.push_back(cave);
            }
            return found;
        case image::ImageKind::MachO:
        case image::ImageKind::Nds:
            found.rule = AutoRule::NoneForKind;
            return found;
        case image::ImageKind::Elf:
            break;
    }
    found.rule = AutoRule::FreeInCode;
    // What free space must stay out of: every function, every $d.
    std::vector<image::StateRun> taken = image.functions;
    for (const image::StateRun& run : image.states) {
        if (run.state == CodeState::Data) taken.push_back(run);
    }
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    // Where a function symbol bounds a run: nothing reads past a
    // function's end (its size holds its literal pool), and code starts at
    // its first byte; so too at the edges of a stretch of code (after the
    // headers, at a section's end), and wherever mapping symbols mark the
    // data in code ($d, already left out). Elsewhere, as in a stripped
    // file, the run's zeros may be a local function's literals or a table's,
    // so a guard of them is left, as at a file's end.
    const bool marked = image.state_source == image::StateSource::MappingSymbols;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
    for (const image::StateRun& f : image.functions) {
        starts.push_back(f.begin);
        ends.push_back(f.end);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    // Whole aligned words only: a run's edge bytes may be a neighbour's
    // zero bytes. 4 serves every instruction set.
    constexpr std::uint64_t kWord = 4;
    constexpr std::uint64_t kGuard = kAutoCaveMinimum;
    const auto keep = [&](const image::CodeRange& code, std::uint64_t from, std::uint64_t to) {
        if (!marked && from != code.begin && !std::binary_search(ends.begin(), ends.end(), from)) {
            if (from > UINT64_MAX - (kGuard + 15)) return;
            from = (from + kGuard + 15) / 16 * 16;
        }
        if (!marked && to != code.end && !std::binary_search(starts.begin(), starts.end(), to)) {
            if (to - from < kGuard) return;
            to -= kGuard;
        }
        if (to <= from || from > UINT64_MAX - (kWord - 1)) return;
        from = (from + kWord - 1) / kWord * kWord;
        to = to / kWord * kWord;
        if (to <= from || to - from < kAutoCaveMinimum) return;
        const CheckedCave checked = CheckCave(image, from, to, found.caves);
        if (checked.problem.kind == CaveProblemKind::None) found.caves.push_back(checked.cave);
    };
    // Only in code: an executable segment also loads the headers, the
    // symbol tables and read-only data, whose zeros are values.
    for (const image::CodeRange& code : image::CodeRanges(image)) {
        const Segment& s = *code.segment;
        const std::span<const std::uint8_t> bytes =
            s.content.subspan(static_cast<std::size_t>(code.begin - s.address),
                              static_cast<std::size_t>(code.end - code.begin));
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t j = i + 1;
            if (Padding(bytes[i])) {
                while (j < bytes.size() && bytes[j] == bytes[i]) ++j;
            }
            if (Padding(bytes[i]) && j - i >= kAutoCaveMinimum) {
                std::uint64_t from = code.begin + i;
                const std::uint64_t to = code.begin + j;
                for (const image::StateRun& t : taken) {
                    if (t.end <= from || t.begin >= to) continue;
                    if (t.begin > from) keep(code, from, t.begin);
                    from = std::max(from, t.end);
                    if (from >= to) break;
                }
                if (from < to) keep(code, from, to);
            }
            i = j;
        }
    }
    return found;
}

}  // namespace brantix::patch
