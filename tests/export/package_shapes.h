#pragma once
// Zip packages as odd producers write them, built byte by byte so that every detail of their
// shape is chosen: stored or deflated members (by several deflaters, one huge block or many tiny
// ones, trailing empty blocks), data descriptors, zip64 extra fields, a prefix before the first
// member, an archive comment, duplicate names, sizes that lie. And the readers that check what a
// push wrote without our own code: python's zipfile and unzip.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quillstead::testing {

// How a member's data is compressed.
enum class Deflater {
    stored,          // method 0
    zlibNone,        // zlib level 0: deflated, yet all in stored blocks
    zlibFast,        // zlib level 1
    zlibBest,        // zlib level 9
    zlibSmallMemory, // zlib level 6, memLevel 1: many small blocks
    huffmanOnly,     // zlib's Huffman-only strategy
    oneFixedBlock,   // one single block of literals in fixed codes, as a minimal producer writes
    blockFlushes,    // zlib with a block ended every 3,000 bytes, anywhere within a byte
    fullFlushes,     // zlib with a full flush (empty stored block) every 20,000 bytes
    finalStored,     // zlib, then a sync flush and an empty final stored block
    finalEmptyFixed, // zlib with a block flush, then an empty final block of fixed codes
};

struct ShapeMember {
    std::string name;
    std::string data;
    Deflater deflater = Deflater::zlibBest;
    bool descriptor = false;  // sizes and CRC after the data (flag bit 3), zeros in the local header
    bool zip64 = false;       // sizes (and offset) in zip64 extra fields
    std::optional<std::uint64_t> declaredSize{};  // the uncompressed size claimed, when it lies
};

struct ShapeArchive {
    std::vector<ShapeMember> members;
    std::string prefix{};   // bytes before the first member
    bool prefixCounted = false;  // offsets count the prefix (as zip -A leaves them), else not
    std::string comment{};  // the archive comment
};

namespace detail {

inline void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `flush` after every `every` bytes (and after the last ones, unless the stream is finished with
// them); `finish`: the stream ends with its data, `finishAlone`: in a block of its own after it.
inline std::string zlibDeflate(const std::string& data, int level, int memLevel, int strategy, int flush,
                               std::size_t every, bool finish = true, bool finishAlone = false) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out;
    std::size_t at = 0;
    const auto run = [&](std::size_t n, int mode) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        s.avail_in = static_cast<uInt>(n);
        at += n;
        do {
            char buf[1 << 16];
            s.next_out = reinterpret_cast<Bytef*>(buf);
            s.avail_out = sizeof buf;
            const int rc = ::deflate(&s, mode);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate");
            out.append(buf, sizeof buf - s.avail_out);
        } while (s.avail_out == 0 || (mode == Z_FINISH && s.avail_in > 0));
    };
    while (every && at + every < data.size()) run(every, flush);
    run(data.size() - at, finish && !finishAlone ? Z_FINISH : flush);
    if (finishAlone) run(0, Z_FINISH);
    deflateEnd(&s);
    return out;
}

// One final block of fixed codes holding every byte as a literal.
inline std::string oneFixedBlock(const std::string& data) {
    std::string out;
    std::uint64_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t v, int n) {  // v's n bits, least significant first
        bits |= static_cast<std::uint64_t>(v) << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<char>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    const auto code = [&](std::uint32_t c, int n) {  // Huffman codes go most significant bit first
        std::uint32_t r = 0;
        for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
        put(r, n);
    };
    put(1, 1);  // final
    put(1, 2);  // fixed codes
    for (unsigned char c : data) {
        if (c < 144) code(0x30 + c, 8);
        else code(0x190 + (c - 144), 9);
    }
    code(0, 7);  // end of block
    if (count) put(0, 8 - count);
    return out;
}

inline std::string compress(const std::string& data, Deflater d) {
    switch (d) {
    case Deflater::stored: return data;
    case Deflater::zlibNone: return zlibDeflate(data, 0, 8, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0);
    case Deflater::zlibFast: return zlibDeflate(data, 1, 8, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0);
    case Deflater::zlibBest: return zlibDeflate(data, 9, 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0);
    case Deflater::zlibSmallMemory: return zlibDeflate(data, 6, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0);
    case Deflater::huffmanOnly: return zlibDeflate(data, 6, 8, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0);
    case Deflater::oneFixedBlock: return oneFixedBlock(data);
    case Deflater::blockFlushes: return zlibDeflate(data, 6, 8, Z_DEFAULT_STRATEGY, Z_BLOCK, 3000);
    case Deflater::fullFlushes: return zlibDeflate(data, 6, 8, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 20000);
    case Deflater::finalStored: {
        std::string out = zlibDeflate(data, 6, 8, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 0, false);
        out += std::string("\x01\x00\x00\xff\xff", 5);  // final, stored, length 0
        return out;
    }
    case Deflater::finalEmptyFixed: return zlibDeflate(data, 6, 8, Z_DEFAULT_STRATEGY, Z_BLOCK, 0, true, true);
    }
    return data;
}

} // namespace detail

inline std::string shapeBytes(const ShapeArchive& a) {
    std::string zip = a.prefixCounted ? a.prefix : std::string(), central;
    for (const auto& m : a.members) {
        const std::string data = detail::compress(m.data, m.deflater);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        const std::uint64_t size = m.declaredSize.value_or(m.data.size());
        const std::uint64_t offset = zip.size();
        const bool wide = m.zip64 || size > 0xffffffffu;
        const std::uint16_t method = m.deflater == Deflater::stored ? 0 : 8;
        const std::uint16_t flags = static_cast<std::uint16_t>((m.descriptor ? 8 : 0) | 0x800);
        std::string extra;
        if (wide) {
            detail::le(extra, 1, 2);
            detail::le(extra, 16, 2);
            detail::le(extra, size, 8);
            detail::le(extra, data.size(), 8);
        }
        detail::le(zip, 0x04034b50, 4);
        detail::le(zip, wide ? 45 : 20, 2);
        detail::le(zip, flags, 2);
        detail::le(zip, method, 2);
        detail::le(zip, 0x6000, 2);  // 12:00
        detail::le(zip, 0x5a21, 2);  // 2025-01-01
        detail::le(zip, m.descriptor ? 0 : crc, 4);
        detail::le(zip, m.descriptor ? 0 : wide ? 0xffffffffu : data.size(), 4);
        detail::le(zip, m.descriptor ? 0 : wide ? 0xffffffffu : size, 4);
        detail::le(zip, m.name.size(), 2);
        detail::le(zip, extra.size(), 2);
        zip += m.name + extra + data;
        if (m.descriptor) {
            detail::le(zip, 0x08074b50, 4);
            detail::le(zip, crc, 4);
            detail::le(zip, data.size(), wide ? 8 : 4);
            detail::le(zip, size, wide ? 8 : 4);
        }
        std::string centralExtra;
        if (wide) {
            detail::le(centralExtra, 1, 2);
            detail::le(centralExtra, 24, 2);
            detail::le(centralExtra, size, 8);
            detail::le(centralExtra, data.size(), 8);
            detail::le(centralExtra, offset, 8);
        }
        detail::le(central, 0x02014b50, 4);
        detail::le(central, 0x0300 | (wide ? 45 : 20), 2);
        detail::le(central, wide ? 45 : 20, 2);
        detail::le(central, flags, 2);
        detail::le(central, method, 2);
        detail::le(central, 0x6000, 2);
        detail::le(central, 0x5a21, 2);
        detail::le(central, crc, 4);
        detail::le(central, wide ? 0xffffffffu : data.size(), 4);
        detail::le(central, wide ? 0xffffffffu : size, 4);
        detail::le(central, m.name.size(), 2);
        detail::le(central, centralExtra.size(), 2);
        detail::le(central, 0, 2 + 2 + 2);  // comment length, disk, internal attributes
        detail::le(central, 0100644u << 16, 4);
        detail::le(central, wide ? 0xffffffffu : offset, 4);
        central += m.name + centralExtra;
    }
    const std::uint64_t centralAt = zip.size();
    zip += central;
    detail::le(zip, 0x06054b50, 4);
    detail::le(zip, 0, 4);
    detail::le(zip, a.members.size(), 2);
    detail::le(zip, a.members.size(), 2);
    detail::le(zip, central.size(), 4);
    detail::le(zip, centralAt, 4);
    detail::le(zip, a.comment.size(), 2);
    return (a.prefixCounted ? std::string() : a.prefix) + zip + a.comment;
}

// What python's zipfile makes of a package: "ok" (every member read, CRCs checked), then one line
// per member ("M name sha256"), one per paragraph of the main part ("P text", outer paragraphs cut
// short by a nested one) and one with all of its text ("T text"); or the first fault it met.
inline std::string pythonReading(const std::filesystem::path& file) {
    static const char* script = R"py(
import hashlib, re, sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
    if bad is not None:
        print('bad member', bad); sys.exit(0)
    out = ['ok']
    for info in z.infolist():
        out.append('M %s %s' % (info.filename, hashlib.sha256(z.read(info)).hexdigest()))
    target = 'word/document.xml'
    if '_rels/.rels' in z.namelist():
        m = re.search(r'<Relationship [^>]*Type="[^"]*/officeDocument"[^>]*>', z.read('_rels/.rels').decode('utf-8', 'replace'))
        m = m and re.search(r'Target="/?([^"]*)"', m.group(0))
        if m and m.group(1) in z.namelist(): target = m.group(1)
    main = z.read(target).decode('utf-8', 'replace')
    for p in re.findall(r'<(\w+:)?p[ >].*?</\1p>', main, re.S):
        pass
    for p in re.finditer(r'<(\w+:)?p[ >].*?</\1p>', main, re.S):
        out.append('P ' + ''.join(re.findall(r'<\w+:t(?: [^>]*)?>([^<]*)</\w+:t>', p.group(0))))
    out.append('T ' + ''.join(re.findall(r'<\w+:t(?: [^>]*)?>([^<]*)</\w+:t>', main)).replace('\n', ' '))
    print('\n'.join(out))
except Exception as e:
    print('fault', type(e).__name__, e)
)py";
    const auto r = runChild({"python3", "-c", script, file.string()});
    return r.status == 0 ? r.out : "python3 failed: " + r.err;
}

// unzip's own test of every member: its exit status (0 when all is well) and what it said.
inline std::pair<int, std::string> unzipTest(const std::filesystem::path& file) {
    const auto r = runChild({"unzip", "-tq", file.string()});
    return {r.status, r.out + r.err};
}

} // namespace quillstead::testing
