/*
 * Reads patch files back into records: the two binary formats through one shared parser, the
 * pchtxt text line by line. Both paths fill a ReadPatch with two levels of complaint: an error
 * ends the read at once and leaves the records read so far, while warnings collect oddities and
 * the read goes on. A caller who wants a strictly formed file must check both, since bytes after
 * the end mark, for one, give a warning and no error.
 */
#include "patch_readers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace brantix::patch::testing {

namespace {

// After the header come records of an offset, a two-byte size and the data, until the footer. pos
// never goes past file.size(): each step checks the room left before it moves, and the unsigned
// subtractions depend on that, as they would wrap otherwise.
ReadPatch ReadIpsLike(std::span<const std::uint8_t> file, std::string_view header,
                      std::string_view footer, std::size_t offset_size) {
    ReadPatch patch;
    // The room left is compared first, so a mark cut short by the end of the file does not match
    // and is not read past.
    auto at = [&](std::size_t pos, std::string_view text) {
        return file.size() - pos >= text.size() &&
               std::equal(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    };
    // The most significant byte comes first: 00 01 00 gives 0x100. There is no bounds check here,
    // so the caller has to check the room before.
    auto number = [&](std::size_t pos, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = value << 8 | file[pos + i];
        return value;
    };
    if (file.size() < header.size() || !at(0, header)) {
        patch.error = "no header";
        return patch;
    }
    std::size_t pos = header.size();
    std::uint64_t previous_end = 0;
    for (;;) {
        // The footer is tried before a record, so an offset with the same bytes counts as the end:
        // in IPS, 0x454F46 reads as EOF.
        if (at(pos, footer)) {
            pos += footer.size();
            break;
        }
        if (file.size() - pos < offset_size + 2) {
            patch.error = "truncated record at " + std::to_string(pos);
            return patch;
        }
        ReadRecord record;
        record.offset = number(pos, offset_size);
        std::size_t size = static_cast<std::size_t>(number(pos + offset_size, 2));
        pos += offset_size + 2;
        // A size of 0 marks a run: a two-byte count and the byte to repeat, so 00 05 FF gives five
        // bytes of FF. It is expanded like plain data but also noted in the warnings.
        if (size == 0) {
            if (file.size() - pos < 3) {
                patch.error = "truncated RLE record";
                return patch;
            }
            record.rle = true;
            size = static_cast<std::size_t>(number(pos, 2));
            record.bytes.assign(size, file[pos + 2]);
            pos += 3;
            patch.warnings += "RLE record; ";
            if (size == 0) patch.warnings += "RLE of length 0; ";
        } else {
            if (file.size() - pos < size) {
                patch.error = "truncated data";
                return patch;
            }
            record.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(pos),
                                file.begin() + static_cast<std::ptrdiff_t>(pos + size));
            pos += size;
        }
        // The end is exclusive: after four bytes at 0x100, a record at 0x104 is in order and one
        // at 0x102 gets the warning.
        if (record.offset < previous_end) patch.warnings += "out of order or overlapping; ";
        previous_end = record.offset + record.bytes.size();
        patch.records.push_back(std::move(record));
    }
    if (pos != file.size()) patch.warnings += "bytes after the end mark; ";
    return patch;
}

// The cast matters: a negative char passed to isxdigit is undefined behaviour.
bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Only for characters IsHex accepts. Setting bit 0x20 folds capitals onto small letters: 'B' is
// 0x42, becomes 0x62 and gives 11.
std::uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

ReadPatch ReadIps(std::span<const std::uint8_t> file) {
    return ReadIpsLike(file, "PATCH", "EOF", 3);
}

ReadPatch ReadIps32(std::span<const std::uint8_t> file) {
    return ReadIpsLike(file, "IPS32", "EEOF", 4);
}

// The directives act from their own line on: a patch line takes the enabled state and the offset
// shift set above it, and nothing after @stop is read as a patch. The order of the lines therefore
// decides the records.
ReadPatch ReadPchtxt(std::span<const std::uint8_t> file) {
    ReadPatch patch;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            patch.warnings += "last line without a newline; ";
            // With the end at the text's size, pos steps beyond it and the loop stops.
            end = text.size();
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (lines.empty() || !lines[0].starts_with("@nsobid-")) {
        patch.error = "first line is not @nsobid-";
        return patch;
    }
    patch.build_id = std::string(lines[0].substr(8));
    if (patch.build_id.empty() || patch.build_id.size() > 64) patch.warnings += "build ID length; ";
    for (char c : patch.build_id) {
        if (!IsHex(c)) patch.warnings += "build ID not hex; ";
    }
    bool enabled = false;
    bool stopped = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (stopped) {
            patch.warnings += "line after @stop; ";
            continue;
        }
        if (line.find('\r') != std::string_view::npos) patch.warnings += "CR; ";
        if (line.empty()) {
            patch.warnings += "blank line; ";
            continue;
        }
        if (line.find('/') != std::string_view::npos) patch.warnings += "comment; ";
        if (line.find('"') != std::string_view::npos) patch.warnings += "string; ";
        if (line == "@stop") {
            stopped = true;
        } else if (line == "@enabled") {
            enabled = true;
        } else if (line == "@disabled") {
            enabled = false;
        } else if (line.starts_with("@flag offset_shift ")) {
            const std::string value(line.substr(19));
            char* end = nullptr;
            // Base 0 lets the prefix choose, so 0x100 and 256 are the same shift. The check on end
            // catches both a missing number and text left after it.
            patch.offset_shift = std::strtoul(value.c_str(), &end, 0);
            if (end == value.c_str() || *end != '\0') patch.warnings += "offset_shift value; ";
        } else if (line.starts_with("@")) {
            patch.warnings += "unknown directive; ";
        } else {
            // IPSwitch: the offset is columns 0-7 and the value starts at 9.
            bool ok = line.size() > 9 && line[8] == ' ';
            // Each step depends on ok, so a line too short for these columns is not indexed, and
            // value stays empty.
            for (std::size_t c = 0; ok && c < 8; ++c) ok = IsHex(line[c]);
            const std::string_view value = ok ? line.substr(9) : std::string_view();
            ok = ok && value.size() % 2 == 0;
            for (char c : value) ok = ok && IsHex(c);
            if (!ok) {
                // Lines are counted from 1 in the message, with the build ID line as the first.
                patch.error = "bad patch line " + std::to_string(i + 1);
                return patch;
            }
            for (std::size_t c = 0; c < line.size(); ++c) {
                if (std::islower(static_cast<unsigned char>(line[c])))
                    patch.warnings += "lower case; ";
            }
            // The line is still recorded, so the records can include ones under @disabled; only
            // the warning tells.
            if (!enabled) patch.warnings += "line outside an enabled block; ";
            ReadRecord record;
            // With a shift of 0x100, the text 00000010 gives offset 0x110. The copy into a string
            // is needed because strtoull reads up to a terminator, which a view does not have.
            record.offset = std::strtoull(std::string(line.substr(0, 8)).c_str(), nullptr, 16) +
                            patch.offset_shift;
            for (std::size_t c = 0; c < value.size(); c += 2) {
                record.bytes.push_back(
                    static_cast<std::uint8_t>(HexValue(value[c]) << 4 | HexValue(value[c + 1])));
            }
            patch.records.push_back(std::move(record));
        }
    }
    if (!stopped) patch.warnings += "no @stop; ";
    return patch;
}

}  // namespace brantix::patch::testing
