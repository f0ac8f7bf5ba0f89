#include "model/bytes.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace quillstead::detail {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
} // namespace

std::shared_ptr<char[]> allocateBytes(std::size_t size, Pages pages) {
    if (size < kHugePage) return std::make_shared_for_overwrite<char[]>(size);
    if (pages == Pages::small) {
        const std::size_t length = (size + kPage - 1) / kPage * kPage;
        void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        // Also where huge pages are the default for every mapping.
        ::madvise(raw, length, MADV_NOHUGEPAGE);
        return std::shared_ptr<char[]>(static_cast<char*>(raw), [length](char* p) { ::munmap(p, length); });
    }
    // Map 2 MiB more than needed, keep the 2 MiB-aligned part and give the rest back.
    const std::size_t length = (size + kPage - 1) / kPage * kPage;
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = start + length;
    if (start > base) ::munmap(raw, start - base);
    if (base + length + kHugePage > end) ::munmap(reinterpret_cast<void*>(end), base + length + kHugePage - end);
    // Only whole huge pages: a partly used one would be resident in full.
    if (const std::size_t whole = length / kHugePage * kHugePage)
        ::madvise(reinterpret_cast<void*>(start), whole, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // The buffer is about to be written in full: fault it in with one call rather than one trap
    // per page (kernels before 5.14 refuse, and the pages then fault in as they are written).
    ::madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE);
#endif
    return std::shared_ptr<char[]>(reinterpret_cast<char*>(start), [length](char* p) { ::munmap(p, length); });
}

} // namespace quillstead::detail
