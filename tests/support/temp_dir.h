#pragma once
// Test helper: a fresh folder of its own below the system's temporary folder, removed with
// everything in it when the test ends.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillstead::testing {

struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillstead-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("could not make a temporary folder");
        path = pattern;
    }
    ~TempDir() {
        // A test may have locked the folder itself; give it back to its owner before removing.
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `bytes` to `name` inside the folder and returns its path.
    std::filesystem::path file(const std::string& name, const std::string& bytes) const {
        const auto p = path / name;
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }

    // The names directly inside the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace quillstead::testing
