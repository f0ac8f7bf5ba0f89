// The application state lands here.
namespace quillstead {}
