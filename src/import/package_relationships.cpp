/*
 * Turns a relationships part into a list of records and works out which archive members they point
 * to. A SAX-style handler collects the records, and the path helpers then work on strings alone,
 * without checking that a member exists. Only the main part lookup consults the archive, combining
 * the parser, the kind test and the path helpers.
 */
#include "import/package_relationships.h"

#include "import/xml_event_source.h"
#include "import/zip_tool.h"

namespace quillstead {

namespace {

struct RelsDelegate : XmlEventHandler {
    std::vector<PackageRelationship> relationships;
    void startElement(std::string_view qname, const XmlAttributes& a) override {
        if (localName(qname) != "Relationship") return;
        const char* id = a.get("Id");
        const char* target = a.get("Target");
        // An entry without an id or target is skipped, but one without a type is kept with an
        // empty type, which matches no kind.
        if (!id || !target) return;
        const char* type = a.get("Type");
        const char* mode = a.get("TargetMode");
        relationships.push_back({id, type ? type : "", target, mode && std::string_view(mode) == "External"});
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}
};

} // namespace

// A type without any slash never matches, even when it equals the kind.
bool PackageRelationship::isOfKind(std::string_view kind) const {
    const auto slash = type.rfind('/');
    return slash != std::string::npos && std::string_view(type).substr(slash + 1) == kind;
}

namespace PackageRelationships {

std::vector<PackageRelationship> parse(std::string_view relsXML) {
    RelsDelegate d;
    parseXml(relsXML, d);
    return std::move(d.relationships);
}

std::string memberOf(std::string_view folder, const std::string& target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    return std::string(folder) + target;
}

// Without a slash, rfind gives npos and adding 1 wraps to 0, so the result is empty.
std::string folderOf(const std::string& part) { return part.substr(0, part.rfind('/') + 1); }

std::string relationshipsPartOf(const std::string& part) {
    const std::string folder = folderOf(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

std::optional<std::string> mainPart(const ZipArchive& archive, const std::string& fallback,
                                    std::optional<std::string>* named) {
    if (const auto rels = archive.read("_rels/.rels")) {
        for (const auto& r : parse(*rels)) {
            if (r.external || !r.isOfKind("officeDocument")) continue;
            std::string member = memberOf("", r.target);
            // The declared size serves only as a presence test. A missing target does not end the
            // search: later relationships and then the fallback are still tried, so `named` may be
            // set even when a member is returned.
            if (archive.declaredSize(member)) return member;
            if (named && !*named) *named = std::move(member);
        }
    }
    if (archive.declaredSize(fallback)) return fallback;
    return std::nullopt;
}

} // namespace PackageRelationships

} // namespace quillstead
