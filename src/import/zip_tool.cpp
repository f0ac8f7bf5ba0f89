// Placeholder until the archive access lands.
#include "import/zip_tool.h"

namespace quillstead {

struct ZipArchive::Impl {};
ZipArchive::ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;
ZipArchive ZipArchive::open(const std::filesystem::path&) { return ZipArchive(); }
ZipArchive ZipArchive::fromBytes(std::string) { return ZipArchive(); }
bool ZipArchive::isOpen() const { return false; }
std::optional<std::string> ZipArchive::read(const std::string&) const { return std::nullopt; }

namespace ZipTool {
std::optional<std::string> run(const std::filesystem::path&, const std::string&) { return std::nullopt; }
void zipDirectory(const std::filesystem::path&, const std::filesystem::path&) {
    throw DocxError::unzipFailed("zip failed: packing is not available in this build");
}
} // namespace ZipTool

} // namespace quillstead
