// Word import from package bytes: any input ends in blocks or a DocxError. Inputs that are not
// zip archives are packed first (see package_from_parts.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/document_xml_delegate.h"
#include "import/docx_reader.h"
#include "package_from_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> parts = {
        "word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels", "word/footnotes.xml",
        "word/endnotes.xml", "word/media/image1.png"};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Every other input reads its main part in small pieces, as a large one is read.
    using quillstead::DocxReader::MainPartParsing;
    quillstead::DocxReader::setMainPartParsingForTests(
        size % 2 ? MainPartParsing{MainPartParsing::Mode::pieces, 1 + size % 200} : MainPartParsing{});
    try {
        quillstead::DocxReader::readDocxBytes(quillstead::fuzz::packageFromInput(input, parts), {});
    } catch (const quillstead::DocxError&) {
    }
    return 0;
}
