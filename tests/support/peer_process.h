#pragma once
// Test helper: running an office peer (LibreOffice, pandoc) with an argument list, never through a
// shell, and finding it on the PATH.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quillstead::testing {

// Runs a program with an argument list (no shell), standard output into `out`, standard error
// into `err` (after it, when they are the same file). Returns the exit status, or -1 when it could
// not be started or did not exit normally.
inline int runTool(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err) {
    const ChildOutcome r = runChild(args, {.stdoutFile = out});
    std::ofstream(err, std::ios::binary | (err == out ? std::ios::app : std::ios::trunc)) << r.err;
    return r.status;
}

inline bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= p.size();) {
        const auto colon = p.find(':', start);
        const std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

} // namespace quillstead::testing
