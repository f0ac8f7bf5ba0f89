// Footnote merge: footnotes are matched by number, not by position, and each number is decided
// on its own. External wins a conflict as in the block merge, but a footnote the user edited
// survives an external deletion: deleting a note nobody asked to lose is worse than keeping one.

#include <map>
#include <optional>
#include <string>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

using Kind = ChangeRecord::Kind;

struct Versions {
    const Footnote* base = nullptr;
    const Footnote* ours = nullptr;
    const Footnote* theirs = nullptr;
};

// The versions of every footnote number; a number repeated within a list keeps its first footnote.
std::map<NoteID, Versions> versionsByID(const Footnotes& base, const Footnotes& ours, const Footnotes& theirs) {
    std::map<NoteID, Versions> byID;
    auto add = [&](const Footnotes& list, const Footnote* Versions::*side) {
        for (const auto& f : list) {
            const Footnote*& slot = byID[f.id].*side;
            if (!slot) slot = &f;
        }
    };
    add(base, &Versions::base);
    add(ours, &Versions::ours);
    add(theirs, &Versions::theirs);
    return byID;
}

// Decides one footnote number at a time, appending to the result in ascending id.
class FootnoteMerge {
public:
    FootnoteResult run(const std::map<NoteID, Versions>& byID) {
        for (const auto& [id, v] : byID) {
            name_ = "Footnote " + std::to_string(id);
            if (!v.base) added(v.ours, v.theirs);
            else if (v.ours && v.theirs) keptOnBoth(*v.base, *v.ours, *v.theirs);
            else if (v.theirs) deletedLocally(*v.base, *v.theirs);
            else if (v.ours) deletedExternally(*v.base, *v.ours);
            // else deleted on both sides: nothing to keep or report
        }
        return std::move(result_);
    }

private:
    // New on one side: taken. New on both: the external one.
    void added(const Footnote* o, const Footnote* t) {
        if (o && t) {
            const std::string oText = o->text(), tText = t->text();
            if (!text::canonicalEqual(oText, tText))
                record(Kind::conflict, " added on both sides \u2014 external kept", oText, tText);
            keep(*t);
        } else {
            keep(o ? *o : *t);
        }
    }

    // The local deletion stands unless the external side edited the footnote.
    void deletedLocally(const Footnote& b, const Footnote& t) {
        if (changed(t, b)) {
            keep(t);
            record(Kind::conflict, " deleted locally but edited externally \u2014 external kept", std::nullopt, t.text());
        } else {
            record(Kind::localKept, ": local deletion kept");
        }
    }

    // The external deletion stands unless the user edited the footnote.
    void deletedExternally(const Footnote& b, const Footnote& o) {
        if (changed(o, b)) {
            keep(o);
            record(Kind::conflict, " deleted externally but edited locally \u2014 kept yours", o.text());
        } else {
            record(Kind::externalEdit, " deleted externally");
        }
    }

    // Present on both sides: the changed side wins; changed on both, the external side, and the
    // local text goes into a note.
    void keptOnBoth(const Footnote& b, const Footnote& o, const Footnote& t) {
        const bool oChanged = changed(o, b), tChanged = changed(t, b);
        if (!oChanged) {
            keep(t);
            if (tChanged) record(Kind::externalEdit, " updated from the external document");
            return;
        }
        if (!tChanged) {
            keep(o);
            record(Kind::localKept, ": local edit kept");
            return;
        }
        const std::string oText = o.text(), tText = t.text();
        if (text::canonicalEqual(oText, tText)) {
            keep(o);
            return;
        }
        keep(t);
        record(Kind::conflict, " edited on both sides \u2014 external kept, yours in a Story Note", oText, tText);
        ConflictNote note;
        note.paragraphIndex = -1;  // a footnote, not a block position
        note.localText = name_ + ": " + oText;
        note.externalText = name_ + ": " + tText;
        result_.notes.push_back(std::move(note));
    }

    static bool changed(const Footnote& f, const Footnote& base) { return !text::canonicalEqual(f.text(), base.text()); }
    void keep(const Footnote& f) { result_.footnotes.push_back(f); }
    void record(Kind kind, const std::string& what, std::optional<std::string> localText = {},
                std::optional<std::string> externalText = {}) {
        result_.changes.push_back(changeRecord(kind, name_ + what, std::move(localText), std::move(externalText)));
    }

    std::string name_;  // "Footnote <id>" of the number being decided
    FootnoteResult result_;
};

} // namespace

FootnoteResult mergeFootnotes(const Footnotes& base, const Footnotes& ours, const Footnotes& theirs) {
    return FootnoteMerge().run(versionsByID(base, ours, theirs));
}

} // namespace quillstead::MergeEngine
