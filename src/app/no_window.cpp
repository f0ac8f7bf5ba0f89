// Builds without the window (QS_BUILD_UI=OFF) still answer the windowed command line clearly.
#include "ui/application.h"

#include <cstdio>

namespace quillstead {

int runApplication(int, char**) {
    std::fputs("quillstead: this build has no window; use --dump FILE or --selftest\n", stderr);
    return 1;
}

} // namespace quillstead
