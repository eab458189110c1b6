// An outside oracle a test compares with (binutils, Capstone, Debian's ARM
// C libraries) is not installed. The set-up installs every one, so where CI
// runs it (CI=true) that is a failure, not a pass; elsewhere the case is
// skipped and says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace brantix::test {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace brantix::test

#define BRANTIX_MISSING_ORACLE(why)                                                      \
    do {                                                                                 \
        if (::brantix::test::InCi()) {                                                   \
            FAIL() << why << " (under CI=true every oracle must be installed: run sh " \
                             "tools/install-deps.sh)";                                  \
        } else {                                                                         \
            GTEST_SKIP() << why;                                                         \
        }                                                                                \
    } while (0)
