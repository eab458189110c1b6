// Shared by the fuzz targets: decoding the input and reporting a broken
// invariant in terms of what the window would have shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brantix::fuzz {

// Printable form of any bytes, so a finding can be read off the log.
inline std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}

// The message is only built when the check fails: the targets run millions
// of times.
template <typename Message>
void Expect(bool ok, Message&& message) {
    if (ok) return;
    const std::string text = message();
    std::fprintf(stderr, "broken invariant: %s\n", text.c_str());
    std::abort();
}

// Inputs start with a little-endian 32-bit integer; the rest is text.
struct IntAndText {
    std::int32_t value;
    std::string_view text;
};

inline IntAndText SplitIntAndText(const std::uint8_t* data, std::size_t size) {
    std::uint32_t bits = 0;
    const std::size_t head = size < 4 ? size : 4;
    for (std::size_t i = 0; i < head; ++i) bits |= std::uint32_t{data[i]} << (8 * i);
    return {static_cast<std::int32_t>(bits),
            std::string_view(reinterpret_cast<const char*>(data) + head, size - head)};
}

// Little-endian fields taken off the front of the input; past its end they
// read as zero, so every input is a whole case.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t Take(std::size_t bytes) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes && size > 0; ++i, ++data, --size)
            value |= std::uint64_t{*data} << (8 * i);
        return value;
    }
};

}  // namespace brantix::fuzz
