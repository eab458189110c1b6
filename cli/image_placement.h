// Where a base puts an image, checked the same way by patch and find: the
// words of a usage error, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "branch_forms.h"
#include "image.h"

namespace brantix::cli {

// A base (given, or the default 0) that is not a multiple of the ISA's
// instruction size, or that puts the image's last byte past the ISA's
// highest address. `image` was read at base `readAt` (0 when it could not
// be read at `base`); `given` is whether the user typed the base.
std::optional<std::string> PlacementProblem(const image::Image& image, std::uint64_t readAt,
                                            std::uint64_t base, bool given, Isa isa);

}  // namespace brantix::cli
