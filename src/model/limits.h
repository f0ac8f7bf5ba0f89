#pragma once
// How a limit reads in the message that reports it. Every such message is built from the limit's
// constant through limitText, so the figure a user reads is the figure the code enforces.

#include <cstdint>
#include <string>

namespace quillstead {

enum class LimitUnit {
    count,  // a plain number: "5000000"
    bytes,  // the exact figure in bytes: "1073741824 bytes"
    size,   // the largest binary unit that states it exactly: "256 MiB", "1 GiB", else "999 bytes"
};

std::string limitText(std::uint64_t value, LimitUnit unit);

} // namespace quillstead
