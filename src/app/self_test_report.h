#pragma once
// The check-and-summary logic of the self-test suite, apart from its fixtures so it can be
// tested on its own.

#include <ostream>
#include <string>
#include <string_view>

namespace quillstead {

class SelfTestReport {
public:
    explicit SelfTestReport(std::ostream& out) : out_(out) {}

    void heading(std::string_view text);
    // Prints "  ✓ label" when `passed`, otherwise counts a failure and prints "  ✗ label detail".
    void check(std::string_view label, bool passed, std::string_view detail = {});
    // Prints the empty line and the summary; true when nothing failed.
    bool finish();

    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

} // namespace quillstead
