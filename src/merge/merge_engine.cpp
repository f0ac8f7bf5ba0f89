// The three-way merge lands here.
namespace quillstead::MergeEngine {}
