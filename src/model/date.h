#pragma once
#include <compare>

namespace quillstead {

// A point in time: seconds since 2001-01-01T00:00:00 UTC, with fraction. This is exactly what the
// document file stores.
struct Date {
    double secondsSinceReferenceDate = 0.0;

    static Date now();
    // Seconds between the Unix epoch and 2001-01-01T00:00:00 UTC.
    static constexpr double unixOffset = 978307200.0;
    static Date fromUnixSeconds(double s) { return Date{s - unixOffset}; }
    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }

    friend auto operator<=>(const Date&, const Date&) = default;
};

} // namespace quillstead
