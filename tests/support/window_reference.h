// What the window must show in its offset and opcode fields, computed here
// another way than the core computes it, so that a wrong rule cannot agree
// with itself: the soak's oracle and the core tests' outside reference.
// Pure: tested natively against literals.
#pragma once

#include <string>
#include <string_view>

namespace brantix::test {

// The offset field for these address texts (upper-case hex digits only).
std::string ReferenceOffsetText(std::string_view origin, std::string_view destination);

// The opcode field: the bytes for the offset shown (none shown counts as
// 0) and list entry `index`, lowest address first.
std::string ReferenceOpcodeText(bool offsetShown, int index, std::string_view origin,
                                std::string_view destination);

}  // namespace brantix::test
