#pragma once

#include <filesystem>
#include <optional>

namespace quillstead {

// The Quillstead document named on the command line (the first argument with a document
// extension, made absolute), which the window opens at start; every other argument is ignored.
std::optional<std::filesystem::path> documentArgument(int argc, char** argv);

} // namespace quillstead
