// What the cli tests share: the program run in-process, what it printed,
// and the row fixtures used by more than one unit's tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brantix::cli {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome RunWith(const std::vector<std::string>& args, const std::string& input = "");

// The arguments quoted, and what the user sees, for failure messages.
std::string Joined(const std::vector<std::string>& args);
std::string Shown(const Outcome& run);

std::string Repeated(const std::string& line, int count);

// An address as objdump prints it, and as brantix-cli prints it.
std::string Hex(std::uint64_t value);
std::string UpperHex(std::uint64_t value);
std::string Upper(std::string text);

// A folder for one test's files, made if missing: GROUP/NAME under the
// build's test folder.
std::string WorkDir(const std::string& group, const std::string& name);

inline const std::string kError = "brantix-cli: error: ";
inline const std::string kValid =
    "valid: BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE B BLX BLEQ BLNE BLCS BLCC "
    "BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BL";
inline const std::string kThumbValid =
    "valid: B BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE, each also with .N or .W; "
    "BL BLX CBZ CBNZ";
inline const std::string kA64Valid =
    "valid: B BL B.EQ B.NE B.CS B.CC B.MI B.PL B.VS B.VC B.HI B.LS B.GE B.LT B.GT B.LE B.AL B.NV "
    "CBZ CBNZ TBZ TBNZ";

// Arguments that print one line, status 0, nothing on stderr.
struct EncodeCase {
    std::vector<std::string> args;
    std::string line;  // stdout without its newline
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Arguments with their whole outcome.
struct CheckCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

}  // namespace brantix::cli
