#include "image_use.h"

#include <utility>

#include "text_util.h"

namespace brantix::image {

namespace {

Isa IsaOf(const Image& image, const ImageRequest& request) {
    return request.isa ? *request.isa : image.default_isa.value_or(request.fallback);
}

ImageUse Refused(ImageUse use, RefusalKind kind, std::string text) {
    use.kind = kind;
    use.text = std::move(text);
    return use;
}

// The image as read, refused when the base cannot place it.
ImageUse Placed(ImageUse use, const ImageRequest& request) {
    const Image& image = *use.read.image;
    const std::uint64_t base = request.base.value_or(0);
    if (const PlacementProblem placement =
            CheckPlacement(image, base, base, request.base.has_value(), IsaOf(image, request));
        placement.kind != PlacementKind::None)
        return Refused(std::move(use), RefusalKind::Placement, DescribePlacement(placement));
    return use;
}

// A base past the addresses: the placement rule's own words, from the
// file read without it, when it reads so.
PlacementProblem PlacementWithout(std::span<const std::uint8_t> file, const ImageRequest& request) {
    if (!request.base) return {};
    const ImageResult plain = ReadImage(file, std::nullopt, request.choice);
    if (!plain.image) return {};
    return CheckPlacement(*plain.image, 0, *request.base, true, IsaOf(*plain.image, request));
}

}  // namespace

ImageUse ReadImageForFind(std::span<const std::uint8_t> file, const ImageRequest& request,
                          std::string_view image_name) {
    ImageUse use;
    use.read = ReadImage(file, request.base, request.choice);
    const std::string name = QuotedPath(image_name);
    if (!use.read.image) {
        const PlacementProblem placement = PlacementWithout(file, request);
        const ImageErrorKind kind = use.read.problem.kind;
        if (kind == ImageErrorKind::BaseWithElf && use.read.problem.elf_readable)
            return Refused(
                std::move(use), RefusalKind::Misused,
                Join({"--base does not apply to ", name, ": an ELF file gives its own addresses"}));
        if (kind == ImageErrorKind::BaseWithMachO || kind == ImageErrorKind::BaseWithNds)
            return Refused(std::move(use), RefusalKind::Misused,
                           Join({"--base does not apply to ", name, ": ",
                                 kind == ImageErrorKind::BaseWithMachO
                                     ? "a Mach-O file gives its own addresses"
                                     : "a Nintendo DS ROM gives its own addresses"}));
        if (kind == ImageErrorKind::ChoiceNotApplicable) {
            std::string text = Join({"--", use.read.problem.segment, " does not apply to ", name,
                                     ": ", DescribeImageError(use.read.problem)});
            return Refused(std::move(use), RefusalKind::Misused, std::move(text));
        }
        if (placement.kind != PlacementKind::None)
            return Refused(std::move(use), RefusalKind::Placement, DescribePlacement(placement));
        std::string text =
            Join({"cannot read the image ", name, ": ", DescribeImageError(use.read.problem)});
        return Refused(std::move(use), RefusalKind::Unreadable, std::move(text));
    }
    const Image& image = *use.read.image;
    // Another machine's code holds no branch of this instruction set.
    if (request.isa && !IsaOfMachine(image, *request.isa))
        return Refused(std::move(use), RefusalKind::Misused,
                       Join({name, " holds ", IsaName(*image.default_isa), " code, not --isa ",
                             IsaName(*request.isa)}));
    return Placed(std::move(use), request);
}

ImageUse ReadImageForPatch(std::span<const std::uint8_t> file, const ImageRequest& request,
                           std::string_view image_name) {
    ImageUse use;
    use.read = ReadImage(file, request.base, request.choice);
    if (!use.read.image) {
        if (const PlacementProblem placement = PlacementWithout(file, request);
            placement.kind != PlacementKind::None)
            return Refused(std::move(use), RefusalKind::Placement, DescribePlacement(placement));
        // --base with a file that brings its own addresses, or a part
        // chosen in a file without parts, is a misused command line.
        const ImageErrorKind kind = use.read.problem.kind;
        const bool misusedBase = kind == ImageErrorKind::BaseWithElf ||
                                 kind == ImageErrorKind::BaseWithMachO ||
                                 kind == ImageErrorKind::BaseWithNds;
        const bool misusedChoice = kind == ImageErrorKind::ChoiceNotApplicable;
        const std::string option = misusedBase     ? "--base: "
                                   : misusedChoice ? Join({"--", use.read.problem.segment, ": "})
                                                   : "";
        // Worded as find words it: the same file gets the same message.
        std::string text =
            misusedBase || misusedChoice
                ? Join({QuotedPath(image_name), ": ", option,
                        Escaped(DescribeImageError(use.read.problem))})
                : Join({"cannot read the image ", QuotedPath(image_name), ": ",
                        Escaped(DescribeImageError(use.read.problem))});
        return Refused(
            std::move(use),
            misusedBase || misusedChoice ? RefusalKind::Misused : RefusalKind::Unreadable,
            std::move(text));
    }
    return Placed(std::move(use), request);
}

std::optional<std::uint64_t> ParseOverlayId(std::string_view typed) {
    const bool hex = typed.size() > 2 && typed[0] == '0' && (typed[1] == 'x' || typed[1] == 'X');
    const std::string_view digits = hex ? typed.substr(2) : typed;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : digits) {
        const int d = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (d < 0) return std::nullopt;
        id = id * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    if (id > 0xFFFFFFFF) return std::nullopt;
    return id;
}

std::string OverlayIdError(std::string_view typed) {
    return Join({"--overlay ", Quoted(typed),
                 " is not an overlay ID: give it in decimal (e.g. 3) or as 0x hex"});
}

}  // namespace brantix::image
