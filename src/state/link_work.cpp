#include "state/link_work.h"

#include <utility>

#include "export/docx_push.h"

namespace quillstead::LinkWork {

ImportResult importFile(const std::filesystem::path& file, const StyleMapping& styleMap) {
    LinkCheck::requireRegularFile(file);
    return DocxPush::readLinked(file, styleMap);
}

Placed place(const std::filesystem::path& file, const StyleMapping& styleMap) {
    Placed p;
    p.imported = importFile(file, styleMap);
    p.blocks = p.imported.blocks;
    p.footnotes = p.imported.footnotes;
    p.base = LinkCheck::fingerprintOf(p.imported.blocks, p.imported.footnotes);
    return p;
}

Merged merge(ImportResult imported, const Blocks& baseBlocks, const Footnotes& baseFootnotes, const Blocks& ours,
             const Footnotes& ourFootnotes) {
    Merged m;
    m.blocks = MergeEngine::merge(baseBlocks, ours, imported.blocks);
    m.footnotes = MergeEngine::mergeFootnotes(baseFootnotes, ourFootnotes, imported.footnotes);
    m.base = LinkCheck::fingerprintOf(imported.blocks, imported.footnotes);
    m.imported = std::move(imported);
    return m;
}

Merged update(const UpdateInput& in) {
    return merge(importFile(in.file, in.styleMap), in.baseBlocks, in.baseFootnotes, in.ours, in.ourFootnotes);
}

} // namespace quillstead::LinkWork
