// A small reader of the PE headers of a 32-bit Windows executable: just
// what the hardening checks look at, every read bounds-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brantix::hardening {

struct PeSection {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct PeImage {
    std::uint64_t fileSize = 0;
    std::uint16_t machine = 0;
    std::uint16_t magic = 0;  // 0x10B for PE32
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::vector<PeSection> sections;
    std::vector<std::string> importedDlls;
    // Entries of the base relocation directory other than the padding kind.
    std::uint32_t relocationCount = 0;
};

struct PeReadResult {
    std::optional<PeImage> image;
    std::string error;  // why the bytes are no PE32 image, when image is empty
};

PeReadResult ReadPeImage(const std::vector<std::uint8_t>& bytes);

// Flags of the headers, with the names Windows' documentation gives them.
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMagicPe32 = 0x010B;
inline constexpr std::uint16_t kSubsystemWindowsGui = 2;
inline constexpr std::uint16_t kDllCharacteristicsDynamicBase = 0x0040;
inline constexpr std::uint16_t kDllCharacteristicsNxCompat = 0x0100;
inline constexpr std::uint32_t kSectionMemExecute = 0x20000000;
inline constexpr std::uint32_t kSectionMemWrite = 0x80000000;

}  // namespace brantix::hardening
