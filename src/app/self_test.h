#pragma once

namespace quillstead {

// The built-in self-test suite; true when every check passed.
bool runSelfTests();

} // namespace quillstead
