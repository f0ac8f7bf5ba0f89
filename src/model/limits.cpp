/*
 * Writes a limit as message text, using GiB or MiB only when the value divides exactly, so the
 * figure is never rounded.
 */
#include "model/limits.h"

namespace quillstead {

std::string limitText(std::uint64_t value, LimitUnit unit) {
    switch (unit) {
    case LimitUnit::count: return std::to_string(value);
    case LimitUnit::bytes: break;
    case LimitUnit::size:
        // Largest unit first: 1610612736 fails the GiB remainder test and becomes "1536 MiB".
        for (const auto& [shift, name] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}}) {
            const std::uint64_t one = std::uint64_t{1} << shift;
            if (value >= one && value % one == 0) return std::to_string(value >> shift) + name;
        }
        break;
    }
    return std::to_string(value) + " bytes";
}

} // namespace quillstead
