#pragma once
// Package relationships (the _rels/*.rels parts): how a reader of Office packages finds a
// package's main part and the parts each part relates to, whatever their member names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstead {

class ZipArchive;

struct PackageRelationship {
    std::string id;
    std::string type;    // a URI whose last segment names the kind ("officeDocument", "styles")
    std::string target;  // relative to the folder of the part it belongs to, unless it starts with "/"
    bool external = false;  // TargetMode="External": outside the package
    // True when the type's last segment is `kind`, so transitional and strict types both match.
    bool isOfKind(std::string_view kind) const;
};

namespace PackageRelationships {

// Every relationship with an id and a target, in document order; whatever was collected when
// the parse stops, even on malformed XML.
std::vector<PackageRelationship> parse(std::string_view relsXML);

// The member a target names: relative to `folder` ("" or ending in "/") unless absolute within
// the package. Nothing else is normalised, so a target outside the package names no member.
std::string memberOf(std::string_view folder, const std::string& target);
// "word/" for "word/document.xml", "" for a member at the root.
std::string folderOf(const std::string& part);
// A part's own relationships: word/document.xml has word/_rels/document.xml.rels.
std::string relationshipsPartOf(const std::string& part);

// The package's main part as a reader of the format finds it: the first target of a package
// relationship of type officeDocument that is in the package, else `fallback` when that is;
// nothing when neither is. `named` (when given) receives the first such target named at all.
std::optional<std::string> mainPart(const ZipArchive& archive, const std::string& fallback,
                                    std::optional<std::string>* named = nullptr);

} // namespace PackageRelationships

} // namespace quillstead
