// An image read for find or patch, with the words each tells when it
// cannot go on: the file unreadable, an option that does not apply to it
// (--base for a file with its own addresses, a part the file lacks), a
// base that cannot place it. The same for every front end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "branch_forms.h"
#include "image.h"

namespace brantix::image {

enum class RefusalKind : std::uint8_t {
    None,
    Placement,   // the base cannot place the image: the command line's fault
    Misused,     // an option that does not apply to this file: the command line's fault
    Unreadable,  // the file's own fault
};

struct ImageUse {
    ImageResult read;  // read.image when kind is None
    RefusalKind kind = RefusalKind::None;
    std::string text;  // the refusal's words, escaped
};

// How the image is asked for: the base (raw and NSO), the part, and the
// instruction set given (else the image's own, else fallback) whose
// address width the base must fit.
struct ImageRequest {
    std::optional<std::uint64_t> base;
    ReadChoice choice;
    std::optional<Isa> isa;
    Isa fallback = Isa::Arm;
};

// A DS ROM's overlay ID as typed: decimal, as the ROM's overlay files are
// numbered, or 0x hex; nullopt when it is none, said by OverlayIdError.
std::optional<std::uint64_t> ParseOverlayId(std::string_view typed);
std::string OverlayIdError(std::string_view typed);

// image_name: the image as the front end names it (the CLI: its path).
ImageUse ReadImageForFind(std::span<const std::uint8_t> file, const ImageRequest& request,
                          std::string_view image_name);
ImageUse ReadImageForPatch(std::span<const std::uint8_t> file, const ImageRequest& request,
                           std::string_view image_name);

}  // namespace brantix::image
