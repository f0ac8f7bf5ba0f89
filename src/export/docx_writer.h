#pragma once
// Writes a story as a Word package (destination extension "docx", any case) or as plain text.
// The writers of the package's parts are declared in docx_part_writers.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"

namespace quillstead {
class ZipArchive;
}

namespace quillstead::DocxWriter {

// zlib's levels 1 to 3 share the fast match strategy; on a large story level 3 runs as fast as
// level 1 and about three times as fast as level 6 (zip's default), for a package about a tenth
// larger than level 6 gives. The XML parts are deflated at this level.
inline constexpr int xmlDeflateLevel = 3;

// Replaces `to` in one step; on failure the previous file is left as it was.
// Errors: PlatformError (destination), DocxError::unzipFailed (packing).
void write(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to);

// One member of a package to write; the bytes are referred to, not copied, and must outlive the call.
struct PackageMember {
    std::string name;  // a name ending in "/" is a folder
    std::string_view bytes;
    bool copied = false;  // taken as it is stored in the source package, `bytes` unused
    struct Deflated {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
    };
    std::optional<Deflated> deflated{};  // `bytes` are already a raw deflate stream of a part this large
};
// Packs the members, in order, into a package that replaces `to` in one step. Pictures already
// compressed are stored, everything else deflated; copied members come still compressed from
// `source` (which must then be given). Errors as write().
void writeMembers(const std::vector<PackageMember>& members, const std::filesystem::path& to,
                  const ZipArchive* source = nullptr);

} // namespace quillstead::DocxWriter
