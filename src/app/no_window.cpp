// Builds without Qt's GUI layers (QS_BUILD_UI=OFF) still answer every command line clearly.
#include <cstdio>

#include "app/self_test.h"
#include "app/window_mode.h"

namespace quillstead {

int runApplication(int, char**) {
    std::fputs("quillstead: this build has no window; use --dump FILE\n", stderr);
    return 1;
}

bool runSelfTests() {
    std::fputs("quillstead: this build has no self-test suite (it needs the text system)\n", stderr);
    return false;
}

} // namespace quillstead
