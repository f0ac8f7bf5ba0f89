// Footnote merge: footnotes are matched by number, not by position, and each number is decided
// on its own. External wins a conflict as in the block merge, but a footnote the user edited
// survives an external deletion: deleting a note nobody asked to lose is worse than keeping one.

#include <map>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

struct Versions {
    const Footnote* base = nullptr;
    const Footnote* ours = nullptr;
    const Footnote* theirs = nullptr;
};

} // namespace

FootnoteResult mergeFootnotes(const Footnotes& base, const Footnotes& ours, const Footnotes& theirs) {
    // Ids within a list should be distinct; a repeated id keeps its first footnote.
    std::map<NoteID, Versions> byID;
    for (const auto& f : base) byID[f.id].base = byID[f.id].base ? byID[f.id].base : &f;
    for (const auto& f : ours) byID[f.id].ours = byID[f.id].ours ? byID[f.id].ours : &f;
    for (const auto& f : theirs) byID[f.id].theirs = byID[f.id].theirs ? byID[f.id].theirs : &f;

    using Kind = ChangeRecord::Kind;
    FootnoteResult result;
    for (const auto& [id, v] : byID) {
        const std::string n = "Footnote " + std::to_string(id);
        const auto& [b, o, t] = v;
        auto keep = [&](const Footnote* f) { result.footnotes.push_back(*f); };

        if (!b) {
            if (o && t) {
                const std::string oText = o->text(), tText = t->text();
                if (!text::canonicalEqual(oText, tText))
                    result.changes.push_back(
                        changeRecord(Kind::conflict, n + " added on both sides \u2014 external kept", oText, tText));
                keep(t);
            } else {
                keep(o ? o : t);
            }
            continue;
        }
        const std::string bText = b->text();
        const bool oChanged = o && !text::canonicalEqual(o->text(), bText);
        const bool tChanged = t && !text::canonicalEqual(t->text(), bText);
        if (!o && !t) continue;  // deleted on both sides
        if (!o) {
            if (tChanged) {
                keep(t);
                result.changes.push_back(changeRecord(
                    Kind::conflict, n + " deleted locally but edited externally \u2014 external kept", std::nullopt,
                    t->text()));
            } else {
                result.changes.push_back(changeRecord(Kind::localKept, n + ": local deletion kept"));
            }
            continue;
        }
        if (!t) {
            if (oChanged) {
                keep(o);
                result.changes.push_back(changeRecord(
                    Kind::conflict, n + " deleted externally but edited locally \u2014 kept yours", o->text()));
            } else {
                result.changes.push_back(changeRecord(Kind::externalEdit, n + " deleted externally"));
            }
            continue;
        }
        if (!oChanged) {
            keep(t);
            if (tChanged)
                result.changes.push_back(changeRecord(Kind::externalEdit, n + " updated from the external document"));
        } else if (!tChanged) {
            keep(o);
            result.changes.push_back(changeRecord(Kind::localKept, n + ": local edit kept"));
        } else {
            const std::string oText = o->text(), tText = t->text();
            if (text::canonicalEqual(oText, tText)) {
                keep(o);
                continue;
            }
            keep(t);
            result.changes.push_back(changeRecord(
                Kind::conflict, n + " edited on both sides \u2014 external kept, yours in a Story Note", oText, tText));
            ConflictNote note;
            note.paragraphIndex = -1;  // a footnote, not a block position
            note.localText = n + ": " + oText;
            note.externalText = n + ": " + tText;
            result.notes.push_back(std::move(note));
        }
    }
    return result;
}

} // namespace quillstead::MergeEngine
