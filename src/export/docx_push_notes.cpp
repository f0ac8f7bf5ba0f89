// Notes pushed into their own part: a footnote stays in word/footnotes.xml and an endnote goes back
// to word/endnotes.xml under its original id. A changed note keeps its element, its note mark and
// the space after it; its paragraphs are rewritten like body paragraphs.

#include <map>

#include "export/docx_push_internal.h"

namespace quillstead::DocxPush {

namespace {

// The value of attribute `name` (prefixed first, then bare) in a start tag.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    const std::string_view bare = localName(name);
    for (std::string_view n : {name, bare}) {
        // The space in front keeps the bare name from matching inside a prefixed one: " id=" is
        // not found in " w:id=". Only double-quoted values are recognised.
        const std::string pattern = " " + std::string(n) + "=\"";
        const auto at = tag.find(pattern);
        if (at == std::string_view::npos) continue;
        const auto end = tag.find('"', at + pattern.size());
        if (end != std::string_view::npos) return std::string(tag.substr(at + pattern.size(), end - at - pattern.size()));
    }
    return std::nullopt;
}

// Compares paragraphs pairwise by style and merged runs; the ids are left out, since callers have
// already matched the notes.
bool sameNote(const Footnote& a, const Footnote& b) {
    if (a.paragraphs.size() != b.paragraphs.size()) return false;
    for (std::size_t k = 0; k < a.paragraphs.size(); ++k)
        if (!sameContent(a.paragraphs[k], b.paragraphs[k])) return false;
    return true;
}

void appendFreshNote(std::string& out, const std::string& elementName, NoteID wordID, const Footnote& note, Context& ctx) {
    out += "<w:" + elementName + " w:id=\"" + std::to_string(wordID) + "\">";
    static const Paragraph empty;
    // A note without paragraphs still gets one, as the note mark needs a paragraph to stand in.
    // The mark and its space go into the first paragraph only.
    const std::size_t count = std::max<std::size_t>(note.paragraphs.size(), 1);
    for (std::size_t i = 0; i < count; ++i) {
        const Paragraph& p = note.paragraphs.empty() ? empty : note.paragraphs[i];
        out += "<w:p>";
        if (i == 0)
            out += "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:" + elementName +
                   "Ref/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";
        for (const auto& run : p.runs) appendRun(out, run, {}, ctx);
        out += "</w:p>";
    }
    out += "</w:" + elementName + ">";
}

// The story's note with the space the file has after the note mark, when the story's text lost
// it: the space belongs to the mark, not to the text the user edited.
Footnote withSeparatingSpace(const Footnote& file, Footnote story) {
    if (file.paragraphs.empty() || story.paragraphs.empty()) return story;
    const std::string fileText = file.paragraphs[0].text();
    const std::string storyText = story.paragraphs[0].text();
    // Nothing is added when the file has no such space or the story still has one. With " See p.
    // 4" in the file, an edited "See p. 5" becomes " See p. 5", so the space is not taken for a
    // change.
    if (fileText.empty() || fileText[0] != ' ' || (!storyText.empty() && storyText[0] == ' ')) return story;
    auto& runs = story.paragraphs[0].runs;
    // A note reference run is not extended with text, so the space then gets a run of its own
    // ahead of it.
    if (!runs.empty() && !runs[0].footnoteID) runs[0].text.insert(0, " ");
    else runs.insert(runs.begin(), TextRun(" "));
    return story;
}

void rewriteNote(std::string& out, std::string_view xml, const std::string& elementName, NoteID wordID,
                 const Footnote& file, const Footnote& storyNote, Context& ctx) {
    // The space has to be back before the comparison below; otherwise a paragraph that lost
    // nothing else would be rewritten.
    const Footnote story = withSeparatingSpace(file, storyNote);
    const auto e = outline(xml);
    std::size_t paragraphs = 0;
    for (const auto& c : e ? e->children : std::vector<XmlChild>()) paragraphs += c.local == "p";
    // Paragraphs are paired by index, so a different count, or a story note without paragraphs,
    // leads to a new note under the same id.
    if (!e || paragraphs != file.paragraphs.size() || story.paragraphs.empty()) {
        appendFreshNote(out, elementName, wordID, story, ctx);
        return;
    }
    out += openingTag(xml, *e);
    std::size_t k = 0;
    for (const auto& c : e->children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local != "p") {
            out += child;
            continue;
        }
        if (k < story.paragraphs.size()) {
            if (sameContent(file.paragraphs[k], story.paragraphs[k])) out += child;
            else if (!rewriteParagraph(out, child, file.paragraphs[k], story.paragraphs[k], {}, ctx))
                appendFreshParagraph(out, story.paragraphs[k], ctx);
        }
        // Added paragraphs follow the last original one, ahead of any other children behind it.
        // Paragraphs the story no longer has were passed over above.
        if (++k == paragraphs)
            for (std::size_t extra = paragraphs; extra < story.paragraphs.size(); ++extra)
                appendFreshParagraph(out, story.paragraphs[extra], ctx);
    }
    out += closingTag(*e);
}

} // namespace

std::optional<std::string> patchNotesPart(std::string_view part, const std::string& elementName, NoteID idOffset,
                                          const Footnotes& file, const Footnotes& story, Context& ctx) {
    const auto root = outline(part);
    if (!root) return std::nullopt;
    std::map<NoteID, const Footnote*> fileByID, storyByID;
    // With a repeated id, emplace keeps the first note. The maps point into `file` and `story`.
    for (const auto& n : file) fileByID.emplace(n.id, &n);
    for (const auto& n : story) storyByID.emplace(n.id, &n);

    std::string out;
    out.reserve(part.size() + 1024);
    // `pos` marks how far the part has been copied. An unchanged note does not move it, so its
    // bytes go out later with the stretch around it.
    std::size_t pos = 0;
    bool changed = false;
    for (const auto& c : root->children) {
        if (c.local != elementName) continue;
        const std::string_view xml = part.substr(c.begin, c.end - c.begin);
        // Only the start tag is searched, so an id further inside the note cannot be picked up.
        // The offset puts the id into the model's numbering, and subtracting it again gives the id
        // to write.
        const auto idText = attribute(xml.substr(0, xml.find('>')), "w:id");
        const auto id = idText ? DocxReader::noteID(*idText, idOffset) : std::nullopt;
        if (!id || !fileByID.count(*id)) continue;  // separators and notes the reader skips stay
        const auto s = storyByID.find(*id);
        if (s != storyByID.end() && sameNote(*fileByID[*id], withSeparatingSpace(*fileByID[*id], *s->second))) continue;
        // Everything up to the note is copied and `pos` jumps behind it. A note missing from the
        // story has nothing written in its place, which removes it.
        out += part.substr(pos, c.begin - pos);
        pos = c.end;
        changed = true;
        if (s != storyByID.end()) rewriteNote(out, xml, elementName, *id - idOffset, *fileByID[*id], *s->second, ctx);
    }
    std::string added;
    for (const auto& n : story)
        if (!fileByID.count(n.id)) appendFreshNote(added, elementName, n.id - idOffset, n, ctx);
    if (!changed && added.empty()) return std::nullopt;
    // The rest of the content, the new notes in story order, then the root's end tag: new notes
    // thus come last inside the root.
    out += part.substr(pos, root->contentEnd - pos);
    out += added;
    out += part.substr(root->contentEnd);
    return out;
}

} // namespace quillstead::DocxPush
