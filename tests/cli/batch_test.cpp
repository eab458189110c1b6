// The batch: a line in, a line out, flushed before each wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "branch_offset.h"
#include "branch_opcode.h"
#include "brantix_cli.h"
#include "cli_test_support.h"

namespace brantix::cli {
namespace {

TEST(Batch, IsaAppliesToEveryLine) {
    const std::string thumb =
        "8000000 8001236 BL\n"
        "8000000 8000044 cbz r3 ; hook\n"
        "decode 8000000 03B3\n"
        "0 1000004 BL\n"
        "\n"
        "8 0 BL\n";
    const Outcome run = RunWith({"--isa", "thumb", "-"}, thumb);
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "919 01F019F9\n20 03B3\nCBZ R3 8000044\nerror\n\nFFFFFFFA FFF7FAFF\n");
    EXPECT_EQ(run.err, kError +
                           "line 4: BL reaches -16777216..+16777214 bytes from PC; the "
                           "destination is +16777216 (+0x1000000)\n");

    // In AArch64 a # before a digit after a word is a bit number; elsewhere
    // a comment.
    const Outcome a64 = RunWith({"--isa", "a64", "--format", "asm", "-"},
                                "8000000 8000100 tbnz w5, #3 # hook\n#1 note\ndecode 0 05081837\n");
    EXPECT_EQ(a64.status, 0) << Shown(a64);
    EXPECT_EQ(a64.out, ".inst 0x37180805 // 40\n\nTBNZ W5 #3 100\n") << Shown(a64);
}

// ---- Batch --------------------------------------------------------------

TEST(Batch, EveryInputLineGetsItsOutputLineInPlace) {
    const std::string input =
        "1000 2000\n"
        "1000 2000 bl\n"
        "   \n"
        "decode 1000 FE0300EA\n"
        "1000 2000 BX\n"
        "1000\n"
        "decode 1000 00000000\n"
        "\t0 8000\r\n"
        "1000 2000 BLX";  // no newline at the end
    const Outcome run = RunWith({"-"}, input);
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out,
              "3FE FE0300EA\n"
              "3FE FE0300EB\n"
              "\n"
              "B 2000\n"
              "error\n"
              "error\n"
              "error\n"
              "1FFE FE1F00EA\n"
              "3FE FE0300FA\n")
        << Shown(run);
    EXPECT_EQ(run.err,
              "brantix-cli: error: line 5: unknown mnemonic \"BX\"; " + kValid +
                  "\n"
                  "brantix-cli: error: line 6: missing DESTINATION\n"
                  "brantix-cli: error: line 7: 00000000 (word 0x00000000) is not a B, BL or "
                  "BLX instruction\n")
        << Shown(run);
}

struct BatchCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

class BatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchTest, AnswersLineByLine) {
    const BatchCase& c = GetParam();
    const Outcome run = RunWith(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(c.args) << ": " << Shown(run);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kLong(kMaxLineBytes - 11, 'x');  // with "1000 2000 #" exactly the limit

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BatchTable, BatchTest,
    ::testing::Values(
        // Lockstep: one line out for every line in, a failed one says "error".
        BatchCase{{"-"}, "", 0, "", ""},
        BatchCase{{"-"}, "\n\n", 0, "\n\n", ""},
        BatchCase{{"-"}, "1000 2000\n\n1000 2000 BX\n1000 2000 BL\nfoo\n1000 2004\n", 1, "3FE FE0300EA\n\nerror\n3FE FE0300EB\nerror\n3FF FF0300EA\n", "brantix-cli: error: line 3: unknown mnemonic \"BX\"; " + kValid + "\nbrantix-cli: error: line 5: missing DESTINATION\n"},
        BatchCase{{"-"}, "1000 2000\nDECODE 1000 FE0300FB\n", 0, "3FE FE0300EA\nBLX 2002\n", ""},
        BatchCase{{"-"}, "1000 2000 B 9\ndecode 1000\n", 1, "error\nerror\n", "brantix-cli: error: line 1: too many arguments: \"9\"\nbrantix-cli: error: line 2: decode needs ORIGIN and OPCODE\n"},
        BatchCase{{"--format", "c", "-"}, "1000 2000\n0 8 BL\n", 0, "0xFE, 0x03, 0x00, 0xEA, // 3FE\n0x00, 0x00, 0x00, 0xEB, // 0\n", ""},
        BatchCase{{"--check", "-"}, "1000 2000\n1000 1003\n", 0, "3FE FE0300EA\nFFFFFFFF FFFFFFEA\n", "brantix-cli: warning: line 2: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        BatchCase{{"-", "--strict"}, "1000 1003\n1000 2000\n", 1, "error\n3FE FE0300EA\n", "brantix-cli: error: line 1: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        // Comments: #, ; and // on a line of their own or after a command.
        BatchCase{{"-"}, "; note\n// note\n# patch list for hook\n", 0, "\n\n\n", ""},
        BatchCase{{"-"}, "1000 2000 BL # hook\n1000 2000; x\n  1000 2000//x y z\n#1000 2000\n", 0, "3FE FE0300EB\n3FE FE0300EA\n3FE FE0300EA\n\n", ""},
        // The tool's own output read back by decode, comment and all.
        BatchCase{{"-"}, "decode 1000 0xFE, 0x03, 0x00, 0xEA, // 3FE\ndecode 1000 .inst 0xEB0003FE // 3FE\ndecode 1000 FE 03 00 0A\n", 0, "B 2000\nBL 2000\nBEQ 2000\n", ""},
        // A byte order mark before the first line only; CR LF line ends.
        BatchCase{{"-"}, kBom + "1000 2000\r\n1000 2000 BL\r\n", 0, "3FE FE0300EA\n3FE FE0300EB\n", ""},
        BatchCase{{"-"}, kBom, 0, "", ""},
        BatchCase{{"-"}, kBom + "\r", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\r) at column 1: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n1000 2000\r", 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line has the byte (\\r) at column 10: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n" + kBom + "1000 2000\n", 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line has the byte (\\xEF) at column 1: only printable ASCII, blanks and tabs are read\n"},
        // Bytes that are not read: each an error for its line, named with its column.
        BatchCase{{"-"}, "1000 2000\xC2\xA0" "BL\n1000 2000\n", 1, "error\n3FE FE0300EA\n", "brantix-cli: error: line 1: the line has a no-break space (\\xC2\\xA0) at column 10: only printable ASCII, blanks and tabs are read; type a plain blank\n"},
        BatchCase{{"-"}, std::string("1000 20\0" "00\n", 11), 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\x00) at column 8: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\rBL\n", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\r) at column 10: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n\x1A\n1000 2000 BL\n", 1, "3FE FE0300EA\nerror\n3FE FE0300EB\n", "brantix-cli: error: line 2: the line has the byte (\\x1A) at column 1: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\v\n", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\x0B) at column 10: only printable ASCII, blanks and tabs are read\n"},
        // Strict addresses: an error for the line, exit 1 in a batch.
        BatchCase{{"-"}, "1000 20G0\n0x 8\n1000 2000\n", 1, "error\nerror\n3FE FE0300EA\n", "brantix-cli: error: line 1: destination \"20G0\" has \"G\" at column 8, which is not a hex digit (--lenient drops it as the window does)\nbrantix-cli: error: line 2: origin \"0x\" has no hex digits after 0x\n"},
        BatchCase{{"--lenient", "-"}, "1000 20G0\n", 0, "FFFFFC7E 7EFCFFEA\n", ""},
        // A column is counted within the line, in every message.
        BatchCase{{"--isa", "thumb", "-"}, "\t0  0x0x8 b\n", 1, "error\n", "brantix-cli: error: line 1: destination \"0x0x8\" has \"x\" at column 8, which is not a hex digit (--lenient drops it as the window does)\n"},
        BatchCase{{"-"}, "decode G1000 FE0300EA\n", 1, "error\n", "brantix-cli: error: line 1: origin \"G1000\" has \"G\" at column 8, which is not a hex digit (--lenient drops it as the window does)\n"},
        // Options belong to the command line, not to a line.
        BatchCase{{"-"}, "--isa thumb 0 8 b\n1000 2000\n", 1, "error\n3FE FE0300EA\n", "brantix-cli: error: line 1: \"--isa\" is an option: options go on the command line, before \"-\", not in lines\n"},
        // Lines up to the limit are read; a longer one is an error alone.
        BatchCase{{"-"}, "1000 2000 #" + kLong + "\n1000 2000 BL\n", 0, "3FE FE0300EA\n3FE FE0300EB\n", ""},
        BatchCase{{"-"}, "1000 2000 #" + kLong + "\r\n", 0, "3FE FE0300EA\n", ""},
        BatchCase{{"-"}, "1000 2000 #" + kLong + "x\n1000 2000 BL\n", 1, "error\n3FE FE0300EB\n", "brantix-cli: error: line 1: the line is longer than 65536 bytes\n"},
        BatchCase{{"-"}, "1000 2000\n" + std::string(3 * kMaxLineBytes, '1'), 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line is longer than 65536 bytes\n"}));
// clang-format on

// An input that hands out one line per read and records, at each read,
// what the output had been given by then: the answers the program flushed
// before it waited.
class LineAtATimeInput : public std::streambuf {
   public:
    LineAtATimeInput(std::vector<std::string> lines, const std::string& flushed)
        : lines_(std::move(lines)), flushed_(flushed) {}
    std::vector<std::string> seenAtRead;

   protected:
    int_type underflow() override {
        if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
        seenAtRead.push_back(flushed_);
        if (next_ == lines_.size()) return traits_type::eof();
        std::string& line = lines_[next_++];
        setg(line.data(), line.data(), line.data() + line.size());
        return traits_type::to_int_type(*gptr());
    }

   private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    const std::string& flushed_;
};

// An output that keeps what it is given in a buffer until it is flushed,
// as a pipe's stdout does, and counts the flushes.
class BufferedOutput : public std::streambuf {
   public:
    BufferedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    std::string flushed;
    int flushes = 0;

   protected:
    int sync() override {
        flushed.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        ++flushes;
        return 0;
    }
    int_type overflow(int_type c) override {
        flushed.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

   private:
    char buffer_[4096];
};

TEST(Batch, EachAnswerIsFlushedBeforeTheNextLineIsAwaited) {
    BufferedOutput output;
    LineAtATimeInput input({"1000 2000\n", "foo\n", "\n", "decode 1000 FE0300EA\n"},
                           output.flushed);
    std::istream in(&input);
    std::ostream out(&output);
    std::ostringstream err;
    const std::vector<std::string> args = {"-"};
    EXPECT_EQ(RunCli(args, in, out, err), 1);
    const std::vector<std::string> expected = {"", "3FE FE0300EA\n", "3FE FE0300EA\nerror\n",
                                               "3FE FE0300EA\nerror\n\n",
                                               "3FE FE0300EA\nerror\n\nB 2000\n"};
    EXPECT_EQ(input.seenAtRead, expected);
}

TEST(Batch, InputAlreadyAtHandIsNotFlushedLineByLine) {
    std::istringstream in(Repeated("1000 2000\n", 10000));
    BufferedOutput output;
    std::ostream out(&output);
    std::ostringstream err;
    const std::vector<std::string> args = {"-"};
    EXPECT_EQ(RunCli(args, in, out, err), 0);
    EXPECT_EQ(output.flushed.size(), 10000u * 13u);
    EXPECT_LE(output.flushes, 2);
}

}  // namespace
}  // namespace brantix::cli
