/*
 * Gives each state test its own AppState whose file dialogs are answered from a script, and builds
 * Word packages from strings of XML. Text passes upward through the helpers: wordRun escapes it,
 * wordParagraph and wordFootnote wrap it, wordPackage joins the pieces into package members, and
 * writeWord zips those into the temporary folder, where placed can link them. Panel answers have
 * to be queued through panels_ before the action that asks for a file; the recorded calls can be
 * read afterwards. panels_ and the state share one panel object, so the script stays editable
 * after ownership has moved.
 */
#pragma once
// Shared fixture of the state tests: a QCoreApplication for the whole run, a scripted FilePanels,
// a fresh temporary folder per test, and small Word and Excel packages written from inline XML.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "support/qt_environment.h"
#include "support/temp_dir.h"
#include "support/workbook_fixture.h"
#include "support/xml_text.h"
#include "support/zip_fixture.h"

namespace quillstead {
// Readable enumerations in failure messages.
inline void PrintTo(LinkStatus v, std::ostream* os) { *os << toString(v); }
// GoogleTest finds PrintTo by argument-dependent lookup, in the namespace of the printed type;
// inside quillstead::testing it would not be found.
inline void PrintTo(LinkKind v, std::ostream* os) { *os << toString(v); }
} // namespace quillstead

namespace quillstead::testing {

// Answers panels from a script, in order; an empty script or an explicit nothing is a cancel.
class ScriptedPanels : public FilePanels {
public:
    // One recorded dialog request; proposedName stays empty for "open".
    struct Call {
        std::string kind;  // "open" or "save"
        std::string title;
        std::vector<std::string> extensions;
        std::string proposedName;
    };

    // One queue serves open and save alike, so answers must be queued in the order the dialogs
    // appear, whatever their kind.
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<Call> calls;

    std::optional<std::filesystem::path> open(const std::string& title,
                                              const std::vector<std::string>& allowedExtensions) override {
        // Recorded before the answer is taken, so a cancelled dialog shows up in calls too.
        calls.push_back({"open", title, allowedExtensions, {}});
        return next();
    }
    std::optional<std::filesystem::path> save(const std::string& title,
                                              const std::vector<std::string>& allowedExtensions,
                                              const std::string& proposedName) override {
        calls.push_back({"save", title, allowedExtensions, proposedName});
        return next();
    }

private:
    // With answers {nullopt, "a.txt"} the first call cancels, the second returns a.txt, and a
    // third cancels because the queue has run out.
    std::optional<std::filesystem::path> next() {
        // front() on an empty deque is undefined behaviour, so this test has to come first.
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// One w:p; `runs` already holds the w:r elements.
inline std::string wordParagraph(const std::string& runs, const std::string& style = "") {
    // Both arguments go in unescaped: runs must be well-formed XML and style must suit an
    // attribute value. The properties element precedes the runs, as WordprocessingML requires.
    std::string p = "<w:p>";
    if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return p + runs + "</w:p>";
}
// xml:space="preserve" keeps spaces at the edges, so "Hello " followed by a run "world" still
// reads as "Hello world".
inline std::string wordRun(const std::string& text, bool bold = false) {
    return std::string("<w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") + "<w:t xml:space=\"preserve\">" +
           xmlEscape(text) + "</w:t></w:r>";
}
inline std::string wordFootnote(int id, const std::string& text) {
    return "<w:footnote w:id=\"" + std::to_string(id) + "\">" + wordParagraph(wordRun(text)) + "</w:footnote>";
}

// A minimal Word package: body paragraphs given as w:p elements, optional footnotes as w:footnote elements.
inline std::string pictureRels(const std::vector<std::pair<std::string, std::string>>& pictures) {
    std::string rels;
    // The index becomes the relationship id, so pictures[0] is rIdImg0, the id wordPicture(0)
    // embeds. The prefix keeps these ids apart from the footnotes' rId2.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        rels += "<Relationship Id=\"rIdImg" + std::to_string(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
                pictures[i].first + "\"/>";
    return rels;
}

// Pictures are (target under word/, bytes); a paragraph refers to picture n with wordPicture(n).
using Pictures = std::vector<std::pair<std::string, std::string>>;
// n is zero-based and must be below the number of pictures given to wordPackage, or the reference
// has no relationship. The r prefix is declared on the document root there.
inline std::string wordPicture(int n) {
    return "<w:p><w:r><w:drawing><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:blip r:embed=\"rIdImg" + std::to_string(n) + "\"/></a:graphic></w:drawing></w:r></w:p>";
}
inline Members wordPackage(const std::vector<std::string>& paragraphs, const std::vector<std::string>& footnotes = {},
                           const Pictures& pictures = {}) {
    const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string body;
    for (const auto& p : paragraphs) body += p;
    Members m = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/footnotes.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>"
         "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes\" "
         "Target=\"footnotes.xml\"/>" + pictureRels(pictures) + "</Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document " + ns + "><w:body>" + body +
             "</w:body></w:document>"},
    };
    // The relationship target is relative to word/, so "media/image1.png" is stored as
    // word/media/image1.png.
    for (const auto& [target, bytes] : pictures) m.push_back({"word/" + target, bytes});
    // The footnotes part is added only when there are notes, while its relationship and content
    // type are written regardless.
    if (!footnotes.empty()) {
        std::string notes;
        for (const auto& f : footnotes) notes += f;
        m.push_back({"word/footnotes.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:footnotes " + ns + ">" + notes +
                         "</w:footnotes>"});
    }
    return m;
}

// Plain paragraphs, one per text.
inline Members wordText(const std::vector<std::string>& texts, const std::vector<std::string>& footnotes = {}) {
    std::vector<std::string> ps;
    // Each text becomes one unstyled paragraph with a single plain run; footnotes must already be
    // w:footnote elements.
    for (const auto& t : texts) ps.push_back(wordParagraph(wordRun(t)));
    return wordPackage(ps, footnotes);
}

// Per test: a state with scripted panels and a temporary folder.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(std::filesystem::is_directory(dir_.path));
        auto panels = std::make_unique<ScriptedPanels>();
        // Taken before the move below, after which the local unique_ptr is null.
        panels_ = panels.get();
        state_ = std::make_unique<AppState>();
        state_->setFilePanels(std::move(panels));
    }

    // Only composes the path; nothing is created.
    std::filesystem::path path(const std::string& name) const {
        return dir_.path / name;
    }
    std::filesystem::path writeText(const std::string& name, const std::string& content) const {
        const auto p = path(name);
        writeFile(p, content);
        return p;
    }
    // Accepts any package members, so the tests use it for workbooks as well.
    std::filesystem::path writeWord(const std::string& name, const Members& members) const {
        const auto p = path(name);
        writeZip(p, members);
        return p;
    }

    // Places `file` and returns the new story's id.
    // Places `file` and returns the new story's id (a fresh id that names no story on failure).
    Uuid placed(const std::filesystem::path& file) {
        const auto count = state_->document().stories.size();
        state_->place(file);
        // Success is judged by the story count growing by exactly one, which is why the count is
        // taken before placing.
        if (state_->document().stories.size() != count + 1) {
            // ASSERT macros return void and would not compile in a function returning Uuid, so the
            // failure is recorded and the test carries on.
            ADD_FAILURE() << "placing " << file << " failed: " << state_->lastError().value_or("");
            return Uuid::random();
        }
        // Relies on a newly placed story being last in the list.
        return state_->document().stories.back().id;
    }
    // at() throws for a bad index, rather than reading past the end.
    const Story& story(std::size_t i = 0) const { return state_->document().stories.at(i); }
    std::optional<LinkStatus> status(const Uuid& id) const {
        auto it = state_->linkStatuses().find(id);
        // Nothing means the story has no entry at all, which differs from an entry of
        // LinkStatus::missing.
        return it == state_->linkStatuses().end() ? std::nullopt : std::optional(it->second);
    }

    // Members are destroyed in reverse order, so dir_, declared first, outlives state_.
    TempDir dir_;
    // Non-owning: state_ received the panels, so this must not be deleted or used once they are
    // gone.
    ScriptedPanels* panels_ = nullptr;
    std::unique_ptr<AppState> state_;
};

// Paragraph texts of a block list, for compact comparisons.
inline std::vector<std::string> texts(const Blocks& blocks) {
    std::vector<std::string> out;
    // A placeholder stands in for pictures and other blocks, so result positions match block
    // positions.
    for (const auto& b : blocks) out.push_back(b.paragraph() ? b.paragraph()->text() : std::string("<non-paragraph>"));
    return out;
}

} // namespace quillstead::testing
