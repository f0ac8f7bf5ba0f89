// The process entry: chooses the mode before anything else exists.

#include <cstring>
#include <string>

#include "app/dump.h"
#include "app/self_test.h"
#include "app/window_mode.h"

// Scans the whole command line for --selftest before looking for --dump, so the tests win when
// both are given; a --dump with no path after it opens the window.
int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--selftest") == 0) return quillstead::runSelfTests() ? 0 : 1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            if (i + 1 < argc) return quillstead::runDump(argv[i + 1]);
            break;
        }
    }
    return quillstead::runApplication(argc, argv);
}
