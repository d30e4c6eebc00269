// A gzip body that decodes to far more than it weighs: `head` followed by
// `blanks` spaces, the way a faulty or hostile server may answer a client
// that accepts gzip. The blanks are packed once per mebibyte and the packed
// block repeated, so a body that decodes to gigabytes costs milliseconds.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

namespace detail {

// Raw deflate of `data` as blocks that refer to nothing before them and end on
// a byte boundary (`flush` Z_FULL_FLUSH), or as the last block (Z_FINISH).
inline std::string RawDeflate(std::string_view data, int flush) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void PutLittleEndian32(std::string& out, unsigned long value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace detail

inline std::string GzipBomb(std::string_view head, size_t blanks) {
    constexpr size_t kBlock = size_t(1) << 20;
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += detail::RawDeflate(head, Z_FULL_FLUSH);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), head.size());
    const std::string block(std::min(blanks, kBlock), ' ');
    const std::string packedBlock = detail::RawDeflate(block, Z_FULL_FLUSH);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), block.size());
    size_t left = blanks;
    for (; left >= block.size() && !block.empty(); left -= block.size()) {
        out += packedBlock;
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
    }
    if (left > 0) {
        const std::string rest(left, ' ');
        out += detail::RawDeflate(rest, Z_FULL_FLUSH);
        crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(rest.data()), left),
                            static_cast<z_off_t>(left));
    }
    out += detail::RawDeflate({}, Z_FINISH);
    detail::PutLittleEndian32(out, crc);
    detail::PutLittleEndian32(out, static_cast<unsigned long>(head.size() + blanks));
    return out;
}

}  // namespace sim
