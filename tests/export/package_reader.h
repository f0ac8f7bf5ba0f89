#pragma once
// Test helper: the members of a zip package, read with libzip, and a well-formedness check for
// the XML parts (expat, as the readers use it).

#include <expat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillstead::testing {

struct PackageMember {
    std::string bytes;
    zip_uint16_t method = 0;  // ZIP_CM_STORE, ZIP_CM_DEFLATE, ...
};

struct Package {
    std::vector<std::string> order;  // member names as stored, in archive order
    std::map<std::string, PackageMember> members;

    bool has(const std::string& name) const { return members.count(name) != 0; }
    const std::string& text(const std::string& name) const { return members.at(name).bytes; }
};

inline Package readPackage(const std::filesystem::path& path) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) throw std::runtime_error("not a zip package: " + path.string());
    Package p;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        PackageMember m;
        m.method = st.comp_method;
        m.bytes.resize(static_cast<std::size_t>(st.size));
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f || zip_fread(f, m.bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
            if (f) zip_fclose(f);
            zip_close(za);
            throw std::runtime_error(std::string("cannot read member ") + st.name);
        }
        zip_fclose(f);
        p.order.emplace_back(st.name);
        p.members.emplace(st.name, std::move(m));
    }
    zip_close(za);
    return p;
}

// Empty when `xml` is well-formed, otherwise expat's message and line.
inline std::string xmlError(const std::string& xml) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    std::string message;
    if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK)
        message = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser)) + " column " +
                  std::to_string(XML_GetCurrentColumnNumber(parser));
    XML_ParserFree(parser);
    return message;
}

} // namespace quillstead::testing
