#include "patch_report.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "patch_plan_text.h"

namespace brantix::cli {

namespace {

// Kept lines made at once by one thread, and a round's share for each:
// enough to be worth waking the threads, few enough that a round's text
// stays in the caches until it is written.
constexpr std::size_t kChunk = std::size_t{1} << 11;
constexpr std::size_t kChunksPerThread = 2;
// Records whose old bytes a thread reads at once.
constexpr std::size_t kOldPart = std::size_t{1} << 15;
// Room made for each, above the usual 50 to 60: a chunk grows seldom.
constexpr std::size_t kLineSize = 80;

}  // namespace

// One chunk's lines, made: their text and where each ends.
// A cache line or two of its own: each thread writes its own as it goes.
class alignas(128) ReportText::Made {
   public:
    // Emptied, with room for `lines` lines of about `size` characters.
    void Clear(std::size_t lines, std::size_t size) {
        used_ = 0;
        count_ = 0;
        if (ends_.size() < lines) ends_.resize(lines);
        Room(lines * size);
    }
    // Room for `size` more characters.
    char* Room(std::size_t size) {
        if (size > room_ - used_) {
            const std::size_t room = std::max(room_ * 2, used_ + size);
            auto grown = std::make_unique_for_overwrite<char[]>(room);
            std::copy(text_.get(), text_.get() + used_, grown.get());
            text_ = std::move(grown);
            room_ = room;
        }
        return text_.get() + used_;
    }
    void Ended(char* end) {
        used_ = static_cast<std::size_t>(end - text_.get());
        if (count_ == ends_.size()) ends_.resize(count_ + 1);
        ends_[count_++] = used_;
    }
    std::string_view Line(std::size_t at) const {
        const std::size_t begin = at == 0 ? 0 : ends_[at - 1];
        return {text_.get() + begin, ends_[at] - begin};
    }

   private:
    std::unique_ptr<char[]> text_;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
    std::vector<std::size_t> ends_;
    std::size_t count_ = 0;
};

void ReportText::Append(std::string_view text) {
    char* out = Room(text.size());
    std::copy(text.begin(), text.end(), out);
    blocks_.back().size += text.size();
}

void ReportText::Add(const patch::CheckedBranch& checked, std::size_t record) {
    if (checked.veneer || checked.filled || checked.bytes.size() > kOldMost ||
        checked.old_bytes.size() != checked.bytes.size()) {
        std::string line;
        patch::AppendReportLine(line, checked);
        line += '\n';
        Append(line);
        return;
    }
    *Room(1) = kLineMark;
    ++blocks_.back().size;
    Kept& kept = NextKept();
    kept.record = static_cast<std::uint32_t>(record);
    kept.isa = checked.isa;
    kept.arch = checked.arch;
    kept.big_endian = checked.big_endian;
    kept.size = static_cast<std::uint8_t>(checked.bytes.size());
}

void ReportText::ReadOldBytes(const patch::PatchSet& set, const image::Image& image,
                              std::span<const std::uint8_t> file, patch::OffsetKind kind,
                              WorkThreads& threads) {
    kind_ = kind;
    if (keptCount_ == 0) return;
    old_ = patch::MakeLargeArray<Word>(set.size());
    // In parts of the file's order, on the threads: each waits on its own
    // pages of the image.
    set.Order();
    const std::size_t parts = (set.size() + kOldPart - 1) / kOldPart;
    threads.Start(parts, [&](std::size_t k) {
        const std::size_t until = std::min(set.size(), (k + 1) * kOldPart);
        set.ForEachPlace(k * kOldPart, until,
                         [&](std::uint64_t offset, std::size_t size, std::size_t added) {
                             if (size > kOldMost) return;
                             const std::span<const std::uint8_t> bytes =
                                 patch::OriginalBytes(image, file, kind, offset, size);
                             // A record's offset is where its checked bytes were: never short.
                             old_[added].fill(0);
                             std::copy(bytes.begin(), bytes.end(), old_[added].begin());
                         });
    });
    threads.Wait();
}

patch::ReportFields ReportText::FieldsAt(std::size_t at, const patch::PatchSet& set) const {
    const Kept& kept = KeptAt(at);
    const patch::PatchRecord record = set.Added(kept.record);
    patch::ReportFields fields;
    fields.place = {kept.isa, kept.arch, kept.big_endian, record.address};
    fields.offset_kind = kind_;
    fields.offset = record.offset;
    fields.old_bytes = std::span(old_[kept.record].data(), kept.size);
    fields.bytes = record.bytes;
    fields.now = patch::InstructionAt(fields.place, record.bytes);
    return fields;
}

void ReportText::WriteTo(std::ostream& out, const patch::PatchSet& set,
                         WorkThreads& threads) const {
    // Through one buffer: a stream's write for each piece of a million
    // lines costs more than making them.
    std::vector<char> buffer(kFirst);
    std::size_t used = 0;
    const auto put = [&](const char* text, std::size_t size) {
        if (size > buffer.size() - used) {
            out.write(buffer.data(), static_cast<std::streamsize>(used));
            used = 0;
            if (size > buffer.size()) {
                out.write(text, static_cast<std::streamsize>(size));
                return;
            }
        }
        std::copy(text, text + size, buffer.data() + used);
        used += size;
    };
    // The kept lines are made on the other threads a round ahead of the
    // one written here, a chunk for each.
    const std::size_t perRound = std::max(1u, threads.size()) * kChunksPerThread;
    const std::size_t roundLines = perRound * kChunk;
    std::array<std::vector<Made>, 2> made;
    const RoundWait waited(threads);
    const auto start = [&](std::size_t round) {
        const std::size_t from = round * roundLines;
        if (from >= keptCount_) return;
        const std::size_t until = std::min(keptCount_, from + roundLines);
        std::vector<Made>* into = &made[round % 2];
        if (into->empty()) into->resize(perRound);
        threads.Start((until - from + kChunk - 1) / kChunk, [&, into, from, until](std::size_t k) {
            Made& lines = (*into)[k];
            lines.Clear(kChunk, kLineSize);
            const std::size_t end = std::min(until, from + (k + 1) * kChunk);
            for (std::size_t at = from + k * kChunk; at < end; ++at) {
                const patch::ReportFields fields = FieldsAt(at, set);
                char* line = lines.Room(patch::ReportLineRoom(fields) + 1);
                line = patch::PutReportLine(line, fields);
                *line++ = '\n';
                lines.Ended(line);
            }
        });
    };
    std::size_t next = 0;      // the kept line written next
    std::size_t round = 0;     // whose lines are written now
    std::size_t roundEnd = 0;  // one past its last line, once it is made
    start(0);
    for (const Block& block : blocks_) {
        const char* at = block.bytes.get();
        const char* const end = at + block.size;
        while (at != end) {
            // Most lines are kept ones, one mark each.
            const char* mark = *at == kLineMark
                                   ? at
                                   : static_cast<const char*>(std::memchr(
                                         at, kLineMark, static_cast<std::size_t>(end - at)));
            const char* until = mark != nullptr ? mark : end;
            put(at, static_cast<std::size_t>(until - at));
            if (mark == nullptr) break;
            if (next == roundEnd) {
                threads.Wait();
                round = next / roundLines;
                roundEnd = std::min(keptCount_, next + roundLines);
                start(round + 1);
            }
            const std::size_t inRound = next - round * roundLines;
            const std::string_view line = made[round % 2][inRound / kChunk].Line(inRound % kChunk);
            put(line.data(), line.size());
            ++next;
            at = mark + 1;
        }
    }
    threads.Wait();
    out.write(buffer.data(), static_cast<std::streamsize>(used));
}

char* ReportText::Room(std::size_t count) {
    if (blocks_.empty() || blocks_.back().room - blocks_.back().size < count) {
        const std::size_t room = std::max(count, blocks_.empty() ? kFirst : patch::kLargePage);
        blocks_.push_back({patch::MakeLargeArray<char>(room), 0, room});
    }
    return blocks_.back().bytes.get() + blocks_.back().size;
}

ReportText::Kept& ReportText::NextKept() {
    if (keptCount_ % kKeptBlock == 0) kept_.push_back(patch::MakeLargeArray<Kept>(kKeptBlock));
    return KeptAt(keptCount_++);
}

}  // namespace brantix::cli
