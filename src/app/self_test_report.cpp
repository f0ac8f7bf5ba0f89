/*
 * Writes self-test results to a stream as they arrive and counts the failures, so finish() comes
 * last: it prints the summary, flushes and turns the count into the overall verdict.
 */
#include "app/self_test_report.h"

namespace quillstead {

void SelfTestReport::heading(std::string_view text) { out_ << text << '\n'; }

void SelfTestReport::check(std::string_view label, bool passed, std::string_view detail) {
    if (passed) {
        out_ << "  \u2713 " << label << '\n';
        return;
    }
    ++failures_;
    out_ << "  \u2717 " << label << ' ' << detail << '\n';
}

bool SelfTestReport::finish() {
    out_ << '\n';
    if (failures_ == 0) out_ << "All self-tests passed.\n";
    else out_ << failures_ << " self-test(s) FAILED.\n";
    out_.flush();
    return failures_ == 0;
}

} // namespace quillstead
