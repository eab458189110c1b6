// The file unit's failure forms, one for both halves, so that they never
// drift apart.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "file_io.h"

namespace brantix::file_io::detail {

// A system's own wording, first letter lowered to match the unit's causes.
std::string LowerFirst(std::string cause);

// "cannot VERB 'PATH': CAUSE".
Status Fail(std::string_view verb, const std::string& path, const std::string& cause);

Status BackupFailure(const std::string& path, const std::string& suffix, const std::string& cause);

// Whether two canonical paths are one name: byte for byte on POSIX; on
// Windows without regard to case, as its file systems compare names.
bool SameName(const std::filesystem::path& a, const std::filesystem::path& b);

// Each half's copy of `source` with `edits` over it, to `path` (in place
// when `must_exist`), the edits already checked to lie inside the source.
Status WriteCopy(std::string_view verb, const std::string& path, MappedFile& source,
                 std::span<const Edit> edits, bool must_exist, const ReplaceOptions& options);

}  // namespace brantix::file_io::detail
