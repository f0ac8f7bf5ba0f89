// Placeholder until the self-test suite lands.
#include "app/self_test.h"

#include <cstdio>

namespace quillstead {

bool runSelfTests() {
    std::fputs("quillstead: the self-test suite is not available in this build\n", stderr);
    return false;
}

} // namespace quillstead
