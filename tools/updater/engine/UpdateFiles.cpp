/*
 * Implements the version comparison, digest matching and packed-file unpacking declared in
 * UpdateFiles.h. Versions become lists of numbers that are compared position by position.
 * UnpackUpdateFile reads the four-byte size header, inflates the zlib stream into a temporary file
 * beside the target and renames that file over the target. The Fd and WriteAll helpers close
 * descriptors on every return and finish partial writes.
 */
#include "tools/updater/engine/UpdateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/text/text.h"

// Digits collect in a 64-bit value that is clamped after each step, so value * 10 + 9 never
// overflows. "v2.10-rc3" gives {2, 10, 3}, and "99999999999" gives {4294967295}.
std::vector<uint32_t> VersionToNumber(const std::string& version) {
    std::vector<uint32_t> parts;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    bool inNumber = false;
    uint64_t value = 0;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), kMax);
            inNumber = true;
        } else if (inNumber) {
            parts.push_back(static_cast<uint32_t>(value));
            value = 0;
            inNumber = false;
        }
    }
    // A version that ends in a digit still has its last component open here.
    if (inNumber) parts.push_back(static_cast<uint32_t>(value));
    return parts;
}

// Example: "1.3" against "1.2.10" gives {1, 3} and {1, 2, 10}. Index 1 compares 3 with 2 and
// returns 1, so the missing third component (0 against 10) is never reached.
int CompareVersions(const std::string& a, const std::string& b) {
    const auto x = VersionToNumber(a);
    const auto y = VersionToNumber(b);
    const size_t n = std::max(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = i < x.size() ? x[i] : 0;
        const uint32_t q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

bool SameDigest(const std::string& a, const std::string& b) {
    // Testing a alone is enough, because an empty b cannot equal a non-empty a.
    return !a.empty() && platform::text::EqualsNoCase(a, b);
}

namespace {

// Owns one descriptor and closes it when the scope ends, so every early return below releases the
// packed and temporary files. Copying is deleted so that a descriptor is never closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A write interrupted by a signal is retried, and a short write moves past the bytes taken. A
// return of 0 counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Little-endian: the bytes 00 10 00 00 give 4096.
uint32_t PackedDeclaredSize(const unsigned char header[4]) {
    return static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
           (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
}

// compressBound gives zlib's worst case for compress; adding the 4-byte header bounds the whole
// file.
uint64_t MaxPackedSize(uint32_t unpackedSize) {
    return 4 + static_cast<uint64_t>(compressBound(unpackedSize));
}

bool UnpackUpdateFile(const std::string& packedPath, const std::string& targetPath,
                      UnpackStatus* status) {
    UnpackStatus dummy;
    UnpackStatus& result = status ? *status : dummy;
    // Every return before the temporary file exists reports Unreadable, the default set here.
    result = UnpackStatus::Unreadable;

    Fd in(::open(packedPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return false;
    struct stat st {};
    // Only a regular file that holds at least the 4 header bytes is read.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) return false;
    unsigned char header[4];
    size_t got = 0;
    // The header is read in a loop because read may return fewer bytes; end of file before 4 bytes
    // gives Unreadable.
    while (got < 4) {
        ssize_t n = ::read(in.fd, header + got, 4 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    const uint64_t declared = PackedDeclaredSize(header);
    // A declared size of 0 is refused, so an empty target is never produced.
    if (declared == 0) return false;

    // The temporary file beside the target, renamed over it at the end.
    std::string tempPath = targetPath + ".XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively. It sits
    // in the target's folder, so the final rename stays on one file system.
    Fd out(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (out.fd < 0) {
        result = UnpackStatus::WriteError;
        return false;
    }
    ::fchmod(out.fd, 0644);

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        ::unlink(tempPath.c_str());
        result = UnpackStatus::WriteError;
        return false;
    }
    std::vector<unsigned char> inBuf(64 * 1024);
    std::vector<unsigned char> outBuf(256 * 1024);
    uint64_t written = 0;
    bool streamEnd = false;
    bool damaged = false;
    bool writeFailed = false;
    bool inputEnd = false;
    // Each pass refills input only after zlib has consumed all of it, inflates into the output
    // buffer, writes at most the bytes still owed to the declared size, and then sorts zlib's
    // result code.
    while (!streamEnd && !damaged && !writeFailed) {
        if (zs.avail_in == 0 && !inputEnd) {
            ssize_t n = ::read(in.fd, inBuf.data(), inBuf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                damaged = true;
                break;
            }
            // At end of input avail_in becomes 0 and inflate still runs, so it can return output
            // it holds or report Z_BUF_ERROR.
            if (n == 0) inputEnd = true;
            zs.next_in = inBuf.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = outBuf.size() - zs.avail_out;
        // Nothing past the declared size is written.
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(produced, declared - written));
        if (keep > 0 && !WriteAll(out.fd, outBuf.data(), keep)) writeFailed = true;
        written += keep;
        // Output past the declared size marks the file damaged. With 100 declared and 150 produced
        // in one pass, 100 are written and the loop stops.
        if (keep < produced) damaged = true;
        if (rc == Z_STREAM_END) {
            streamEnd = true;
        } else if (rc == Z_BUF_ERROR) {
            // No progress possible: the input ended inside the stream.
            if (inputEnd && zs.avail_in == 0) damaged = true;
        } else if (rc != Z_OK) {
            damaged = true;
        }
    }
    inflateEnd(&zs);
    // A stream that ends short of the declared size is damaged too.
    if (streamEnd && written != declared) damaged = true;

    // No flush here: the work file is checked by its digest before it is installed.
    if (writeFailed) {
        ::unlink(tempPath.c_str());
        result = UnpackStatus::WriteError;
        return false;
    }
    // The rename also happens for damaged output, so the target then holds the partial content.
    // Only a write failure or a failed rename leaves the target untouched.
    if (::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        result = UnpackStatus::WriteError;
        return false;
    }
    result = damaged ? UnpackStatus::Damaged : UnpackStatus::Ok;
    return !damaged;
}
