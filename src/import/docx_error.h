/*
 * Ties each failure kind to its payload and one finished sentence: outside code builds an error
 * through the static factories, since the constructor is private, then branches on kind() or shows
 * what().
 */
#pragma once
// The import and package error. what() is the exact user-readable description.

#include <stdexcept>
#include <string>

namespace quillstead {

class DocxError : public std::runtime_error {
public:
    enum class Case { unzipFailed, missingEntry, parseFailed };

    static DocxError unzipFailed(std::string message) { return {Case::unzipFailed, std::move(message)}; }
    // missingEntry("styles.xml") gives "Archive is missing styles.xml — not a valid file."
    static DocxError missingEntry(std::string entry) { return {Case::missingEntry, std::move(entry)}; }
    static DocxError parseFailed(std::string entryOrReason) { return {Case::parseFailed, std::move(entryOrReason)}; }

    Case kind() const { return case_; }
    const std::string& payload() const { return payload_; }

private:
    // The base is initialised first, so describe() reads the payload before it is moved into
    // payload_.
    DocxError(Case c, std::string payload)
        : std::runtime_error(describe(c, payload)), case_(c), payload_(std::move(payload)) {}

    // Static because it runs before any member exists.
    static std::string describe(Case c, const std::string& payload) {
        switch (c) {
        case Case::unzipFailed: return "Could not open archive: " + payload;
        case Case::missingEntry: return "Archive is missing " + payload + " \u2014 not a valid file.";
        case Case::parseFailed: return "Could not parse the document (" + payload + ").";
        }
        // Reached only by a value outside the three enumerators.
        return payload;
    }

    Case case_;
    std::string payload_;
};

} // namespace quillstead
