/*
 * Reads the system clock in whole microseconds and shifts it to the 2001 epoch.
 */
#include "model/date.h"

#include <chrono>

namespace quillstead {

Date Date::now() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(static_cast<double>(us) / 1e6);
}

} // namespace quillstead
