// GetFileMd5 against a bare OpenSSL EVP loop, and UnpackUpdateFile against a
// bare zlib inflate into a file, over the same 8 MB file in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "tools/updater/engine/FileFunctions.h"
#include "tools/updater/engine/UpdateFiles.h"

namespace {

// Temporary folder with three paths, built once: plain holds 8 MB of generated text, packed holds
// the same data packed, and target is where each unpack writes.
struct Files {
    std::string folder, plain, packed, target;
    Files() {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/bench-updater-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        folder = pattern;
        plain = folder + "/plain";
        packed = folder + "/plain.zip";
        target = folder + "/target";
        // Text-like data that packs about as well as the suite's files.
        std::string data(8 << 20, '\0');
        // A fixed seed makes every run produce the same bytes, so timings can be compared across
        // runs.
        uint32_t x = 12345;
        for (char& c : data) {
            x = x * 1103515245 + 12345;
            // Bits 16 to 20 of the state pick one of the table's 32 characters (the final "\r\n"
            // included; the terminator is never reached). The repeated tags and digits give zlib
            // text-like matches.
            c = "<ROW>ABCDEFGH0123456789 </ROW>\r\n"[(x >> 16) % 32];
        }
        std::ofstream(plain, std::ios::binary) << data;
        // compressBound is zlib's worst case for 8 MB. After compress2 the string is cut back to
        // the real packed size.
        uLongf size = compressBound(data.size());
        std::string out(4 + size, '\0');
        const auto n = static_cast<uint32_t>(data.size());
        // A 4-byte little-endian header ahead of the zlib stream carries the unpacked size: 8 <<
        // 20 = 0x00800000 is written as 00 00 80 00.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
        // Level 9 is zlib's strongest packing.
        compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size,
                  reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
        out.resize(4 + size);
        std::ofstream(packed, std::ios::binary) << out;
    }
    // The folder and everything in it are removed when the static instance is destroyed at exit.
    ~Files() { std::filesystem::remove_all(folder); }
};

// Function-local static: the files are made on the first benchmark's first call and shared by both
// benchmarks.
Files& TheFiles() {
    static Files files;
    return files;
}

// Baseline: reads the file in 256 KB blocks (32 blocks for 8 MB) into an MD5 context and returns
// the raw digest bytes, len of them (16 for MD5).
std::string BareMd5(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> block(256 * 1024);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0) EVP_DigestUpdate(ctx, block.data(), n);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, d, &len);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return std::string(reinterpret_cast<char*>(d), len);
}

// Baseline for unpacking: skips the 4-byte size header, then inflates 64 KB reads into 256 KB
// output blocks. Target is truncated first, so each run writes into an empty file.
void BareInflate(const std::string& packed, const std::string& target) {
    int in = ::open(packed.c_str(), O_RDONLY);
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    unsigned char header[4];
    if (::read(in, header, 4) != 4) throw std::runtime_error("short");
    z_stream zs{};
    inflateInit(&zs);
    std::vector<unsigned char> inBuf(64 * 1024), outBuf(256 * 1024);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // More input is read only when inflate has used up the last read. A read of 0 or an error
        // ends the loop, even before Z_STREAM_END.
        if (zs.avail_in == 0) {
            ssize_t n = ::read(in, inBuf.data(), inBuf.size());
            if (n <= 0) break;
            zs.next_in = inBuf.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("inflate");
        // Writes only what this inflate call produced: the buffer size minus the space left free.
        if (::write(out, outBuf.data(), outBuf.size() - zs.avail_out) < 0)
            throw std::runtime_error("write");
    }
    inflateEnd(&zs);
    ::close(in);
    ::close(out);
}

// Each lambda times one side. The tested side throws when it yields nothing, so a failing call
// ends the run instead of being timed as fast.
void BM_GetFileMd5_vs_BareEvp(benchmark::State& state) {
    const Files& f = TheFiles();
    bench_support::Compare(
        state, "GetFileMd5", [&] { benchmark::DoNotOptimize(BareMd5(f.plain)); },
        [&] {
            if (GetFileMd5(f.plain).empty()) throw std::runtime_error("no digest");
        },
        4, "evp", "GetFileMd5");
}

void BM_UnpackUpdateFile_vs_BareInflate(benchmark::State& state) {
    const Files& f = TheFiles();
    bench_support::Compare(
        state, "UnpackUpdateFile", [&] { BareInflate(f.packed, f.target); },
        [&] {
            if (!UnpackUpdateFile(f.packed, f.target)) throw std::runtime_error("unpack failed");
        },
        2, "inflate", "UnpackUpdateFile");
}

}  // namespace

// Both benchmarks report in milliseconds and run for at least 2 seconds each.
BENCHMARK(BM_GetFileMd5_vs_BareEvp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnpackUpdateFile_vs_BareInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
