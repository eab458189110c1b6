// find IMAGE DESTINATION...: every branch in an image to one of the
// destinations, found by one pass of the core's scan over the mapped file.
// Exit status as grep's: 0 a hit, 1 none, 2 an error. Nothing is printed
// before the whole image has been searched, so an error never leaves a
// partial list behind.
#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "address_reading.h"
#include "address_text.h"
#include "branch_scan.h"
#include "commands.h"
#include "file_io.h"
#include "image.h"
#include "options.h"
#include "text_util.h"
#include "veneer_shapes.h"
#include "words.h"

namespace brantix::cli {

namespace {

constexpr int kExitHits = 0;
constexpr int kExitNoHits = 1;
constexpr int kExitError = 2;

// One stretch of executable bytes searched in one state.
struct CodeRun {
    Isa isa;
    std::uint64_t address;
    std::span<const std::uint8_t> bytes;
};

// Where a destination list line's comment starts: #, ; or //.
std::size_t CommentStart(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' || line[i] == ';' || line.substr(i).starts_with("//")) return i;
    }
    return line.size();
}

class FindRun {
   public:
    FindRun(const Invocation& invocation, CommandStreams& streams)
        : invocation_(invocation), streams_(streams) {}

    int Run();

   private:
    int Error(std::string_view text, long line = 0) {
        ReportError(streams_.err, line, text);
        return kExitError;
    }
    bool ReadImageFile(std::string_view path);
    bool ChooseRuns();
    bool ReadDestination(std::string_view word, std::string_view line, long number);
    bool ReadDestinationLines();
    void Search(std::string& text, std::vector<std::uint64_t>& counts) const;
    void FindVeneers(std::vector<VeneerHit>& veneers) const;

    const Invocation& invocation_;
    CommandStreams& streams_;
    int status_ = kExitOk;
    file_io::MappedFile file_;
    std::optional<image::Image> image_;
    Isa widthIsa_ = Isa::Arm;  // whose address width destinations have
    std::vector<CodeRun> runs_;
    std::vector<std::uint64_t> given_;
    std::vector<std::uint64_t> destinations_;  // ascending, no repeats
};

bool FindRun::ReadImageFile(std::string_view path) {
    if (file_io::Status status = file_io::MappedFile::Open(std::string(path), file_);
        !status.ok()) {
        status_ = Error(WithQuotedPath(status.message(), path));
        return false;
    }
    std::optional<std::uint64_t> base;
    const std::string_view baseText = invocation_.find.base;
    if (!baseText.empty()) {
        // The widest reading here; the instruction set's width is checked
        // once the image says which applies.
        const StrictAddress read = ParseStrictAddress(baseText, 16);
        if (read.problem != AddressProblem::None) {
            status_ = Error(Join({"--base ", Quoted(baseText),
                                  " is not an address: give it in hex digits, e.g. 8000000"}));
            return false;
        }
        base = read.value;
    }
    image::ImageResult read = image::ReadImage(file_.bytes(), base);
    if (!read.image) {
        const image::ImageResult plain =
            base ? image::ReadImage(file_.bytes(), std::nullopt) : image::ImageResult{};
        if (plain.image && plain.image->kind == image::ImageKind::Elf) {
            status_ = Error(Join({"--base does not apply to ", Quoted(path),
                                  ": an ELF file gives its own addresses"}));
        } else {
            status_ = Error(Join({"cannot read the image ", Quoted(path), ": ", read.error}));
        }
        return false;
    }
    image_ = std::move(read.image);
    if (image_->code_big_endian) {
        status_ = Error(Join({Quoted(path),
                              " holds big-endian (BE32) instructions, which find does not "
                              "search; a BE8 image (little-endian code) it does"}));
        return false;
    }
    return true;
}

// The runs to search and their states: with --isa every executable byte in
// it; else each run in the state the file's symbols give it, the image's
// own instruction set where none does, data skipped.
bool FindRun::ChooseRuns() {
    const image::Image& image = *image_;
    const BranchOptions& options = invocation_.branch;
    const Isa fallback = options.isaGiven ? options.isa : image.default_isa.value_or(options.isa);
    std::vector<image::StateRun> states;
    if (options.isaGiven) {
        for (const image::Segment& s : image.segments) {
            if (s.executable && s.content_size != 0)
                states.push_back({s.address, s.content_end(), image::CodeState::Unknown});
        }
        std::stable_sort(states.begin(), states.end(),
                         [](const auto& a, const auto& b) { return a.begin < b.begin; });
    } else {
        states = image::CodeRuns(image);
    }
    bool thirtyTwo = false;
    bool sixtyFour = false;
    for (const image::StateRun& state : states) {
        Isa isa = fallback;
        if (state.state == image::CodeState::Data) continue;
        if (state.state == image::CodeState::Arm) isa = Isa::Arm;
        if (state.state == image::CodeState::Thumb) isa = Isa::Thumb;
        if (state.state == image::CodeState::A64) isa = Isa::A64;
        const image::Segment* segment = nullptr;
        for (const image::Segment& s : image.segments) {
            if (s.executable && s.address <= state.begin && state.end <= s.content_end()) {
                segment = &s;
                break;
            }
        }
        if (segment == nullptr) continue;
        const std::span<const std::uint8_t> bytes =
            segment->content.subspan(static_cast<std::size_t>(state.begin - segment->address),
                                     static_cast<std::size_t>(state.end - state.begin));
        // Neighbours in one state are one run: a 32-bit Thumb form may cross.
        if (!runs_.empty() && runs_.back().isa == isa &&
            runs_.back().address + runs_.back().bytes.size() == state.begin &&
            runs_.back().bytes.data() + runs_.back().bytes.size() == bytes.data()) {
            runs_.back().bytes = {runs_.back().bytes.data(),
                                  runs_.back().bytes.size() + bytes.size()};
        } else {
            runs_.push_back({isa, state.begin, bytes});
        }
        (isa == Isa::A64 ? sixtyFour : thirtyTwo) = true;
    }
    if (thirtyTwo && sixtyFour) {
        status_ = Error("the image holds both 32-bit ARM and AArch64 code; give --isa");
        return false;
    }
    widthIsa_ = sixtyFour ? Isa::A64 : runs_.empty() ? fallback : Isa::Arm;

    for (const CodeRun& run : runs_) {
        BranchForm probe;
        probe.isa = run.isa;
        if (std::string lacking =
                FormError(ArchOf(BranchOptions{.isa = run.isa, .arch = options.arch}), probe);
            !lacking.empty()) {
            status_ = Error(lacking);
            return false;
        }
    }
    // A 32-bit instruction set's code ends below 4 GiB; a raw file or NSO
    // placed past that by --base has no address a branch could have.
    if (widthIsa_ != Isa::A64) {
        for (const CodeRun& run : runs_) {
            if (run.address + run.bytes.size() > (std::uint64_t{1} << 32)) {
                status_ = Error(Join({"the image's code at ", AddressText(Isa::A64, run.address),
                                      " runs past FFFFFFFF, the end of the 32-bit address "
                                      "space of ",
                                      IsaName(run.isa)}));
                return false;
            }
        }
    }
    return true;
}

bool FindRun::ReadDestination(std::string_view word, std::string_view line, long number) {
    BranchOptions options;
    options.isa = widthIsa_;
    options.exact = invocation_.branch.exact;
    CommandResult result;
    const std::optional<std::uint64_t> value =
        ReadAddress("destination", word, line, options, result);
    if (!value) {
        for (const Message& message : result.messages)
            ReportError(streams_.err, number, message.text);
        status_ = kExitError;
        return false;
    }
    given_.push_back(*value);
    return true;
}

// Destinations from standard input, one a line; comments and blank lines
// as in a batch.
bool FindRun::ReadDestinationLines() {
    std::string line;
    std::vector<std::string_view> words;
    for (long number = 1; std::getline(streams_.in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = line;
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (std::optional<std::string> problem =
                FindUnreadableByte(text, "the line ", TextSource::Line)) {
            status_ = Error(*problem, number);
            return false;
        }
        words.clear();
        AppendWords(text.substr(0, CommentStart(text)), words);
        if (words.empty()) continue;
        if (words.size() > 1) {
            status_ = Error(Join({"a line holds one destination; ", Quoted(words[1]), " follows ",
                                  Quoted(words[0])}),
                            number);
            return false;
        }
        if (!ReadDestination(words[0], line, number)) return false;
    }
    if (streams_.in.bad()) {
        status_ = Error("cannot read the destinations from standard input");
        return false;
    }
    return true;
}

// Every veneer in the runs whose target is a destination, in address order.
// A veneer's literal or its other state's part may lie outside its run, so
// each run is looked at within its segment's bytes.
void FindRun::FindVeneers(std::vector<VeneerHit>& veneers) const {
    const BranchOptions& options = invocation_.branch;
    for (const CodeRun& run : runs_) {
        VeneerWindow window{run.isa, ArchOf(BranchOptions{.isa = run.isa, .arch = options.arch}),
                            run.address, run.bytes};
        std::size_t begin = 0;
        for (const image::Segment& s : image_->segments) {
            const std::uint8_t* data = s.content.data();
            if (data == nullptr || run.bytes.data() < data ||
                run.bytes.data() + run.bytes.size() > data + s.content.size())
                continue;
            window.address = s.address;
            window.bytes = s.content;
            begin = static_cast<std::size_t>(run.bytes.data() - data);
            break;
        }
        ScanVeneers(window, begin, begin + run.bytes.size(), destinations_, veneers);
    }
    std::sort(veneers.begin(), veneers.end(),
              [](const VeneerHit& a, const VeneerHit& b) { return a.address < b.address; });
}

void FindRun::Search(std::string& text, std::vector<std::uint64_t>& counts) const {
    const BranchOptions& options = invocation_.branch;
    // With --through-veneers the veneers' places are destinations too; a
    // branch to one counts for the veneer's target.
    std::vector<VeneerHit> veneers;
    if (invocation_.find.throughVeneers) FindVeneers(veneers);
    std::vector<std::uint64_t> wanted = destinations_;
    for (const VeneerHit& veneer : veneers) wanted.push_back(veneer.address);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<ScanHit> hits;
    for (const CodeRun& run : runs_) {
        const Arch arch = ArchOf(BranchOptions{.isa = run.isa, .arch = options.arch});
        ScanRequest request;
        request.isa = run.isa;
        request.arch = arch;
        request.address = run.address;
        request.bytes = run.bytes;
        request.destinations = wanted;
        request.callsOnly = invocation_.find.callsOnly;
        hits.clear();
        ScanBranchesInBlocks(request, 0, hits);
        for (const ScanHit& hit : hits) {
            const std::uint64_t to = wanted[hit.destination];
            const auto direct = std::lower_bound(destinations_.begin(), destinations_.end(), to);
            const VeneerHit* veneer = nullptr;
            if (direct != destinations_.end() && *direct == to) {
                ++counts[static_cast<std::size_t>(direct - destinations_.begin())];
            } else {
                veneer = &*std::lower_bound(
                    veneers.begin(), veneers.end(), to,
                    [](const VeneerHit& v, std::uint64_t address) { return v.address < address; });
                // A halfword of the veneer's own (a BX PC stub's never-run
                // B back to it) is no caller.
                if (hit.origin >= veneer->address && hit.origin - veneer->address < veneer->size)
                    continue;
                const auto target =
                    std::lower_bound(destinations_.begin(), destinations_.end(), veneer->target);
                ++counts[static_cast<std::size_t>(target - destinations_.begin())];
            }
            if (invocation_.find.count) continue;
            // Names are made only for what is shown.
            const DecodedBranch decoded = DecodeBranch(
                run.isa, arch, hit.origin,
                run.bytes.subspan(static_cast<std::size_t>(hit.origin - run.address), hit.size));
            text.append(AddressText(run.isa, hit.origin)).append(" ").append(decoded.mnemonic);
            if (!decoded.operands.empty()) text.append(" ").append(decoded.operands);
            text.append(" ").append(AddressText(run.isa, decoded.destination));
            if (veneer != nullptr)
                text.append(" (veneer to ").append(AddressText(run.isa, veneer->target)).append(")");
            text.append("\n");
        }
    }
}

int FindRun::Run() {
    std::span<const std::string_view> words = invocation_.words;
    if (!words.empty() && EqualsIgnoringCase(words[0], "find")) words = words.subspan(1);
    if (words.size() < 2) {
        return Error(words.empty() ? "find needs IMAGE and DESTINATION; see --help"
                                   : "find needs a DESTINATION after IMAGE; see --help");
    }
    if (std::count(words.begin() + 1, words.end(), "-") > 1)
        return Error("\"-\" (destinations from standard input) is given more than once");
    if (!ReadImageFile(words[0]) || !ChooseRuns()) return status_;
    for (const std::string_view word : words.subspan(1)) {
        if (word == "-" ? !ReadDestinationLines() : !ReadDestination(word, {}, 0)) return status_;
    }

    // In ARM state bit 0 of an address says Thumb; a branch lands on the
    // halfword, as encode reads an odd destination.
    for (const std::uint64_t given : given_) {
        destinations_.push_back(widthIsa_ == Isa::A64 ? given : given & ~std::uint64_t{1});
    }
    std::vector<std::uint64_t> order = destinations_;
    std::sort(destinations_.begin(), destinations_.end());
    destinations_.erase(std::unique(destinations_.begin(), destinations_.end()),
                        destinations_.end());

    std::string text;
    std::vector<std::uint64_t> counts(destinations_.size());
    Search(text, counts);
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts) total += count;
    if (invocation_.find.count) {
        for (std::size_t i = 0; i < given_.size(); ++i) {
            const auto at = std::lower_bound(destinations_.begin(), destinations_.end(), order[i]);
            text.append(AddressText(widthIsa_, given_[i]))
                .append(" ")
                .append(
                    std::to_string(counts[static_cast<std::size_t>(at - destinations_.begin())]))
                .append("\n");
        }
    }
    streams_.out << text;
    if (!streams_.out.flush()) return Error(kWriteFailed);
    return total != 0 ? kExitHits : kExitNoHits;
}

}  // namespace

int RunFindCommand(const CommandRow&, const Invocation& invocation, CommandStreams& streams) {
    FindRun run(invocation, streams);
    return run.Run();
}

}  // namespace brantix::cli
