/*
 * Turns a patch set into the bytes of an IPS, IPS32 or pchtxt file, and works out the file name
 * for an IPS32 patch. Each writer refuses a set with overlapping records, then walks the records
 * in ascending order and cuts them into pieces of at most kMaxRecordSize bytes. IPS and IPS32
 * share one routine, driven by a table of their differences. A failure comes back as a PatchFile
 * with its error set and its bytes empty, so a half-built file is never returned.
 */
#include "patch_writers.h"

#include <cstdio>
#include <string_view>

namespace brantix::patch {

namespace {

struct IpsFlavour {
    std::string_view header;
    std::string_view footer;
    int offset_bytes;
    // The footer read as one big-endian number, so it has to change together with footer and
    // offset_bytes. A reader finds either a record's offset or the footer at the same place, and
    // could not tell this offset from the end.
    std::uint64_t end_mark_offset;
    std::uint64_t max_offset;
    std::string_view limit;  // how the reach is named in an error
};

constexpr IpsFlavour kIps{"PATCH",
                          "EOF",
                          3,
                          kIpsEndMarkOffset,
                          kIpsMaxOffset,
                          "the 16 MiB limit of IPS (offsets up to FFFFFF; IPS32 reaches 4 GiB)"};
constexpr IpsFlavour kIps32{"IPS32",
                            "EEOF",
                            4,
                            kIps32EndMarkOffset,
                            kIps32MaxOffset,
                            "the 4 GiB limit of IPS32 (offsets up to FFFFFFFF)"};

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// The bytes stay empty. The text is copied into error before it is moved into what, so those two
// steps cannot be swapped.
PatchFile LineError(int line, std::string what) {
    PatchFile file;
    file.line = line;
    file.error = "line " + std::to_string(line) + ": " + what;
    file.what = std::move(what);
    return file;
}

// The first overlap, by line numbers, as the writers' error.
std::string OverlapError(const PatchSet& patches) {
    const std::vector<Overlap> overlaps = patches.FindOverlaps();
    return overlaps.empty() ? std::string() : DescribeOverlap(overlaps.front());
}

// Highest byte first: 0x454F46 in 3 bytes gives shifts 16, 8, 0 and so 45 4F 46. Bits above the
// given width are dropped without notice, so the caller checks the range first.
void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Works in two passes: records become runs, then runs become pieces. The end mark needs the first
// pass: putting the file's own byte before a record at the mark would undo an earlier record that
// has just patched that byte.
PatchFile WriteIpsFlavour(const IpsFlavour& flavour, const PatchSet& patches,
                          const OriginalByte& original) {
    if (std::string error = OverlapError(patches); !error.empty()) return {{}, error, {}, error};
    const std::uint64_t mark = flavour.end_mark_offset;

    // A record starting at the end mark's offset joins the one ending right
    // there; any other starts a byte earlier with the file's byte, which no
    // record writes (it would have touched and joined).
    struct Run {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;  // grown by the records it joins
        // The first record's line; records joined later do not change it.
        int line;
    };
    std::vector<Run> runs;
    for (const PatchRecord& record : patches.records()) {
        // An empty record at the mark would otherwise be given a byte to write, and one past the
        // limit would raise an error.
        if (record.bytes.empty()) continue;
        if (record.offset > flavour.max_offset) {
            return LineError(record.line, "offset " + Hex(record.offset) + " is past " +
                                               std::string(flavour.limit));
        }
        // Looking at the last run alone is enough, because records come in ascending order and do
        // not overlap. In IPS, 2 bytes at 454F44 end at 454F46, so a record there is appended to
        // them.
        if (record.offset == mark && !runs.empty() &&
            runs.back().offset + runs.back().bytes.size() == mark) {
            runs.back().bytes.insert(runs.back().bytes.end(), record.bytes.begin(),
                                     record.bytes.end());
        } else {
            runs.push_back(
                {record.offset, std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.end()),
                 record.line});
        }
    }

    PatchFile file;
    file.bytes.assign(flavour.header.begin(), flavour.header.end());
    for (Run& run : runs) {
        if (run.offset == mark) {
            // An empty function is allowed and counts as having no byte; calling it would throw.
            const std::optional<std::uint8_t> before = original ? original(mark - 1) : std::nullopt;
            if (!before) {
                return LineError(run.line, "offset " + Hex(mark) + " reads as the end mark " +
                                                std::string(flavour.footer) +
                                                ", and the file has no byte at " + Hex(mark - 1) +
                                                " to start a byte earlier");
            }
            run.bytes.insert(run.bytes.begin(), *before);
            run.offset = mark - 1;
        }
        // Pieces of at most 0xFFFF bytes; a cut that would start the next
        // piece on the end mark is made a byte earlier.
        std::size_t done = 0;
        while (done < run.bytes.size()) {
            std::size_t size = std::min(kMaxRecordSize, run.bytes.size() - done);
            const std::uint64_t start = run.offset + done;
            // In IPS, a run of 0x10000 bytes at 444F47 would be cut after 0xFFFF bytes, right at
            // 454F46. The first piece shrinks to 0xFFFE, and the second starts at 454F45 with 2
            // bytes. Only a full piece with more to follow is shortened, so the size cannot drop
            // to 0.
            if (start + size == mark && done + size < run.bytes.size()) --size;
            // Checked again for each piece, as a long run can start within the limit and go on
            // past it: in IPS, 0x10100 bytes at FFFF00 need a second piece at 100FEFF.
            if (start > flavour.max_offset) {
                return LineError(run.line, "offset " + Hex(start) + " is past " +
                                                std::string(flavour.limit));
            }
            PutBigEndian(file.bytes, start, flavour.offset_bytes);
            PutBigEndian(file.bytes, size, 2);
            file.bytes.insert(file.bytes.end(),
                              run.bytes.begin() + static_cast<std::ptrdiff_t>(done),
                              run.bytes.begin() + static_cast<std::ptrdiff_t>(done + size));
            done += size;
        }
    }
    file.bytes.insert(file.bytes.end(), flavour.footer.begin(), flavour.footer.end());
    return file;
}

void PutHex(std::string& out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
}

}  // namespace

// The returned function holds a view, not a copy, so the file's bytes must outlive it. The offset
// is compared in 64 bits before it is narrowed to an index.
OriginalByte OriginalFrom(std::span<const std::uint8_t> file) {
    return [file](std::uint64_t offset) -> std::optional<std::uint8_t> {
        if (offset >= file.size()) return std::nullopt;
        return file[static_cast<std::size_t>(offset)];
    };
}

PatchFile WriteIps(const PatchSet& patches, const OriginalByte& original) {
    return WriteIpsFlavour(kIps, patches, original);
}

PatchFile WriteIps32(const PatchSet& patches, const OriginalByte& original) {
    return WriteIpsFlavour(kIps32, patches, original);
}

// Needs no original byte, since each record is a text line and no offset can be taken for the end.
PatchFile WritePchtxt(const PatchSet& patches, std::span<const std::uint8_t> build_id) {
    constexpr std::size_t kBuildIdSize = 32;
    if (build_id.size() > kBuildIdSize) {
        const std::string error = "a build ID is at most 32 bytes (64 hex digits), not " +
                                  std::to_string(build_id.size());
        return {{}, error, {}, error};
    }
    if (std::string error = OverlapError(patches); !error.empty()) return {{}, error, {}, error};

    std::string text = "@nsobid-";
    for (std::size_t i = 0; i < kBuildIdSize; ++i) {
        // A 20-byte ID gives its 40 digits and then 24 zeros.
        PutHex(text, i < build_id.size() ? build_id[i] : 0);
    }
    // The 0x100 written here has to agree with kPchtxtOffsetShift, which the range check below
    // uses. The offsets themselves are written as the set holds them, without taking the shift
    // off.
    text += "\n@flag offset_shift 0x100\n@enabled\n";
    for (const PatchRecord& record : patches.records()) {
        for (std::size_t done = 0; done < record.bytes.size(); done += kMaxRecordSize) {
            // The reader adds the shift to the line's offset: the sum has to
            // stay in 32 bits, like the IPS32 offset it stands for.
            const std::uint64_t start = record.offset + done;
            // The last start allowed is FFFFFEFF, which becomes FFFFFFFF once shifted. Taking the
            // shift from the limit, not adding it to start, keeps a huge offset from wrapping
            // round.
            if (start > kIps32MaxOffset - kPchtxtOffsetShift) {
                return LineError(record.line, "offset " + Hex(start) +
                                                   " is past what an IPSwitch line reaches (" +
                                                   Hex(kIps32MaxOffset - kPchtxtOffsetShift) +
                                                   ", as the reader adds 100)");
            }
            // The check above holds start to 32 bits, so this is 8 digits and the terminator.
            char offset[16];
            std::snprintf(offset, sizeof offset, "%08llX", static_cast<unsigned long long>(start));
            text += offset;
            text += ' ';
            const std::size_t end = std::min(record.bytes.size(), done + kMaxRecordSize);
            for (std::size_t i = done; i < end; ++i) PutHex(text, record.bytes[i]);
            text += '\n';
        }
    }
    text += "@stop\n";
    return {std::vector<std::uint8_t>(text.begin(), text.end()), {}, {}, {}};
}

// "ab1000" gives "AB10.ips": the last pair goes, and "10" stops the loop though it ends in a zero.
// A name with an odd number of digits loses nothing. The digits are not checked to be hex.
std::string Ips32LoaderName(std::string_view build_id_hex) {
    std::size_t end = build_id_hex.size();
    // Whole bytes only: a digit pair at a time.
    while (end >= 2 && end % 2 == 0 && build_id_hex.substr(end - 2, 2) == "00") end -= 2;
    // Reached by an empty ID as well as by one of zeros only.
    if (end == 0) return {};
    std::string name(build_id_hex.substr(0, end));
    for (char& c : name) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return name + ".ips";
}

}  // namespace brantix::patch
