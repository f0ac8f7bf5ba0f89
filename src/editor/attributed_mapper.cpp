// The attributed text mapping lands here.
namespace quillstead::AttributedMapper {}
