// core_tests' own main: GoogleTest's flags, then `--reach-table FILE`, the
// Markdown file whose reach table the branch encodings test reads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core_test_arguments.h"

namespace brantix::test {

std::string& ReachTablePath() {
    static std::string path;
    return path;
}

}  // namespace brantix::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--reach-table")
            brantix::test::ReachTablePath() = argv[i + 1];
    }
    return RUN_ALL_TESTS();
}
