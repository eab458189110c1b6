/*
 * Turns the bytes of a 32-bit Windows executable into a PeImage, or into the reason they are none.
 * ReadPeImage walks the headers in file order: the DOS header gives the PE offset, the COFF header
 * the section count and the optional header's size, and that size locates the section table.
 * Sections are read before the directories, because imports and relocations are given as loaded
 * addresses that FileOffset can map to the file only through the sections.
 */
#include "pe_image.h"

#include <cstddef>

namespace brantix::hardening {

namespace {

// Offsets in the documented layout of the headers (PE32).
constexpr std::size_t kDosLfanew = 0x3C;
constexpr std::size_t kCoffMachine = 4;  // after the "PE\0\0" signature
constexpr std::size_t kCoffNumberOfSections = 6;
constexpr std::size_t kCoffSizeOfOptionalHeader = 20;
constexpr std::size_t kOptionalHeader = 24;
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptDllCharacteristics = 70;
constexpr std::size_t kOptNumberOfRvaAndSizes = 92;
constexpr std::size_t kOptDataDirectories = 96;
// Directory numbers, not byte offsets: entry n lies at kOptDataDirectories + 8 * n.
constexpr std::uint32_t kDirectoryImport = 1;
constexpr std::uint32_t kDirectoryBaseReloc = 5;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kImportName = 12;
constexpr std::uint16_t kRelocAbsolute = 0;  // padding to a 4-byte block end

// Little-endian reads over the whole file. At, U16 and U32 check nothing themselves, so a caller
// must first have Has cover the bytes; Text checks its own range.
class Bytes {
   public:
    explicit Bytes(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    bool Has(std::uint64_t offset, std::uint64_t count) const {
        // Subtracting instead of adding keeps a huge count from wrapping. With 100 bytes, offset
        // 90 and count 20 compare 20 to 10 and fail.
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    // Offsets are 64-bit so that sums of header fields cannot wrap; a checked
    // one always fits the vector's index type.
    std::uint8_t At(std::uint64_t offset) const { return bytes_[static_cast<std::size_t>(offset)]; }
    std::uint16_t U16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(At(offset) | At(offset + 1) << 8);
    }
    std::uint32_t U32(std::uint64_t offset) const {
        // Widened before the shift, as a 16-bit value would promote to a signed int and overflow
        // for a high half of 0x8000 or more.
        return std::uint32_t{U16(offset)} | std::uint32_t{U16(offset + 2)} << 16;
    }
    // A zero-terminated text; empty when it runs past the end.
    std::optional<std::string> Text(std::uint64_t offset) const {
        std::string text;
        for (std::uint64_t at = offset; at < bytes_.size(); ++at) {
            if (At(at) == 0) return text;
            text.push_back(static_cast<char>(At(at)));
        }
        return std::nullopt;
    }

   private:
    // Held by reference: the vector must outlive this object.
    const std::vector<std::uint8_t>& bytes_;
};

// File offset of an address of the loaded image, through the section
// that holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<PeSection>& sections, std::uint32_t rva) {
    for (const PeSection& s : sections) {
        // The larger size is the section's extent. With virtualAddress 0x1000, virtualSize 0x300
        // and rawSize 0x200, address 0x1100 maps to rawOffset + 0x100, while 0x1250 is in the
        // section but has no bytes in the file.
        const std::uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
            const std::uint32_t inside = rva - s.virtualAddress;
            if (inside >= s.rawSize) return std::nullopt;  // not in the file
            // Not compared with the file's size here; callers do that with Has or Text.
            return std::uint64_t{s.rawOffset} + inside;
        }
    }
    return std::nullopt;
}

PeReadResult Fail(std::string why) {
    return {std::nullopt, std::move(why)};
}

}  // namespace

PeReadResult ReadPeImage(const std::vector<std::uint8_t>& data) {
    const Bytes b(data);
    // Covers the 64-byte DOS header, so the two letters and the offset field at 0x3C can be read.
    if (!b.Has(0, kDosLfanew + 4) || data[0] != 'M' || data[1] != 'Z') {
        return Fail("no MZ header");
    }
    const std::uint64_t pe = b.U32(kDosLfanew);
    if (!b.Has(pe, kOptionalHeader) || b.U32(pe) != 0x00004550) return Fail("no PE signature");

    PeImage image;
    image.fileSize = data.size();
    image.machine = b.U16(pe + kCoffMachine);
    const std::uint16_t sectionCount = b.U16(pe + kCoffNumberOfSections);
    const std::uint16_t optionalSize = b.U16(pe + kCoffSizeOfOptionalHeader);
    const std::uint64_t opt = pe + kOptionalHeader;
    if (!b.Has(opt, 2)) return Fail("optional header cut off");
    image.magic = b.U16(opt + kOptMagic);
    if (image.magic != kMagicPe32) return Fail("optional header is not PE32");
    // At least 96 bytes puts the fixed fields read below inside the header; the directories come
    // after them.
    if (optionalSize < kOptDataDirectories || !b.Has(opt, optionalSize)) {
        return Fail("optional header cut off");
    }
    image.subsystem = b.U16(opt + kOptSubsystem);
    image.dllCharacteristics = b.U16(opt + kOptDllCharacteristics);
    const std::uint32_t directoryCount = b.U32(opt + kOptNumberOfRvaAndSizes);
    const auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
        const std::uint64_t at = opt + kOptDataDirectories + 8 * std::uint64_t{index};
        // A directory beyond the stated count or the header's end reads as {0, 0}, the same as an
        // absent one. The import entry, at offset 104, needs a header of 112 bytes.
        if (index >= directoryCount || at + 8 > opt + optionalSize) return {0, 0};
        return {b.U32(at), b.U32(at + 4)};
    };

    const std::uint64_t table = opt + optionalSize;
    if (!b.Has(table, kSectionHeaderSize * std::uint64_t{sectionCount})) {
        return Fail("section table cut off");
    }
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = table + kSectionHeaderSize * i;
        PeSection s;
        for (std::uint64_t c = 0; c < 8 && b.At(at + c) != 0; ++c) {
            s.name.push_back(static_cast<char>(b.At(at + c)));
        }
        s.virtualSize = b.U32(at + 8);
        s.virtualAddress = b.U32(at + 12);
        s.rawSize = b.U32(at + 16);
        s.rawOffset = b.U32(at + 20);
        s.characteristics = b.U32(at + 36);
        image.sections.push_back(s);
    }

    const auto [importRva, importSize] = directory(kDirectoryImport);
    if (importRva != 0 && importSize != 0) {
        const std::optional<std::uint64_t> start = FileOffset(image.sections, importRva);
        if (!start) return Fail("import directory outside the file");
        // importSize is no limit here: the list runs until a zero name or a failed check, and each
        // step moves on 20 bytes, so it ends.
        for (std::uint64_t at = *start;; at += kImportDescriptorSize) {
            if (!b.Has(at, kImportDescriptorSize)) return Fail("import directory cut off");
            const std::uint32_t nameRva = b.U32(at + kImportName);
            if (nameRva == 0) break;  // the all-zero descriptor ends the list
            const std::optional<std::uint64_t> name = FileOffset(image.sections, nameRva);
            const std::optional<std::string> text = name ? b.Text(*name) : std::nullopt;
            if (!text) return Fail("imported DLL name outside the file");
            image.importedDlls.push_back(*text);
        }
    }

    const auto [relocRva, relocSize] = directory(kDirectoryBaseReloc);
    if (relocRva != 0 && relocSize != 0) {
        const std::optional<std::uint64_t> start = FileOffset(image.sections, relocRva);
        if (!start || !b.Has(*start, relocSize)) return Fail("relocations outside the file");
        // Blocks of: page RVA, block size, then 16-bit entries (4-bit kind).
        for (std::uint64_t at = *start; at + 8 <= *start + relocSize;) {
            const std::uint32_t blockSize = b.U32(at + 4);
            // A size under 8 could not hold the block's own header, and 0 would keep the loop in
            // place for good.
            if (blockSize < 8 || at + blockSize > *start + relocSize) {
                return Fail("malformed relocation block");
            }
            // A block of 12 bytes has two entries, at 8 and 10. With 0x3004 and 0x0000 in them
            // only the first counts, its top four bits being 3.
            for (std::uint64_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
                if ((b.U16(e) >> 12) != kRelocAbsolute) ++image.relocationCount;
            }
            at += blockSize;
        }
    }
    return {std::move(image), {}};
}

}  // namespace brantix::hardening
