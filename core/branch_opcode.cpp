#include "branch_opcode.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "branch_offset.h"

namespace brantix {

namespace {

// A suffix's slot is the fixed three bytes each condition code has for it:
// two characters and the terminating zero. So a suffix keeps at most two
// characters, and a longer field of ConditionSuffixes is cut to its first two.
constexpr std::size_t kMaxSuffixLength = 2;

std::vector<std::string_view> SplitSuffixes(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        fields.push_back(text.substr(start, std::min(end - start, kMaxSuffixLength)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

}  // namespace

std::vector<std::string> BuildMnemonicList() {
    const std::vector<std::string_view> suffixes = SplitSuffixes(ConditionSuffixes);
    const std::size_t fieldCount = suffixes.size();
    std::vector<std::string> list;
    list.reserve(2 * fieldCount - 1);
    // append, not "B" + std::string: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter.
    for (std::size_t k = 0; k < fieldCount; ++k)
        list.push_back(std::string("B").append(suffixes[k]));
    // The last field only makes sense after a bare B: there is no BLLX.
    for (std::size_t k = 0; k + 1 < fieldCount; ++k)
        list.push_back(std::string("BL").append(suffixes[k]));
    return list;
}

std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index) {
    constexpr std::size_t kDigits = 6;  // the instruction's 24-bit offset field
    std::string_view t = offsetText;
    if (t.size() > kDigits) t.remove_prefix(t.size() - kDigits);
    std::array<char, kDigits> padded;
    padded.fill('0');
    t.copy(padded.data() + (kDigits - t.size()), t.size());

    std::string result;
    result.reserve(16);
    for (std::size_t end = kDigits; end > 0; end -= 2) result.append(padded.data() + end - 2, 2);
    const MnemonicIndex condition = index > 15 ? index - 16 : index;
    result += FormatHex32(condition);
    result += index > 15 ? 'B' : 'A';
    return result;
}

std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index,
                            std::string_view originText, std::string_view destinationText) {
    return BuildOpcodeText(offsetText, index, ParseHexAddress(originText),
                           ParseHexAddress(destinationText));
}

std::string BuildOpcodeText(std::string_view offsetText, MnemonicIndex index, std::int32_t origin,
                            std::int32_t destination) {
    constexpr MnemonicIndex kBlx = 15;
    std::string result = BuildOpcodeText(offsetText, index);
    if (index != kBlx) return result;
    // The difference modulo 4, without unsigned wrap-around.
    const std::uint32_t low = (static_cast<std::uint32_t>(destination) & 3u) + 4u -
                              (static_cast<std::uint32_t>(origin) & 3u);
    if (low % 4u == 2u) result.back() = 'B';
    return result;
}

}  // namespace brantix
