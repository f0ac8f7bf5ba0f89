// Placeholder until the window lands.
#include "ui/application.h"

#include <cstdio>

namespace quillstead {

int runApplication(int, char**) {
    std::fputs("quillstead: the window is not available in this build; use --dump FILE or --selftest\n", stderr);
    return 1;
}

} // namespace quillstead
