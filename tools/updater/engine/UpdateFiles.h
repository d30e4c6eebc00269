// What the updater reads and writes: result codes, the file list entry, the
// version comparison and the packed file format.
//
// Packed file: [size of the unpacked file, u32 little-endian][one zlib stream].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Result codes of the update engine.
enum : int {
    UPD_OK = 1,
    UPD_FAILED = 0,
    UPD_SELFUPDATE = -6,
    UPD_SELFMD5_ERROR = -7,
    UPD_NO_UPDATE = -8,
    UPD_CONFIG_ERROR = -9,
};

// One entry of FileList.xml. Folders are relative to the program folder and
// use "/" here ("\" on the wire); both are empty or end in "/".
struct TFileInfo {
    std::string name;     // file name without folder
    std::string md;       // expected MD5 of the unpacked file, any letter case
    std::string path;     // folder below the program folder
    std::string urlpath;  // the same folder on the server
};

// A version text as its numeric components: each run of decimal digits is one
// component ("2.1.5" -> {2, 1, 5}; "beta" -> {}). A component too large for
// 32 bits counts as the largest 32-bit value.
std::vector<uint32_t> VersionToNumber(const std::string& version);

// Compares two versions component by component, missing components counting
// as 0: negative when a is older than b, 0 when equal, positive when newer.
// So 1.3 is newer than 1.2.10, and 1.3 equals 1.3.0.
int CompareVersions(const std::string& a, const std::string& b);

// True when both are digest texts that are equal without regard to letter case
// (an empty text never matches).
bool SameDigest(const std::string& a, const std::string& b);

// The unpacked size a packed file's first four bytes declare.
uint32_t PackedDeclaredSize(const unsigned char header[4]);

// The largest packed file for a file of `unpackedSize` bytes: the header and
// the longest stream that zlib's compress writes for it.
uint64_t MaxPackedSize(uint32_t unpackedSize);

// Why an unpack failed.
enum class UnpackStatus {
    Ok,
    Unreadable,  // the packed file cannot be read, is under 4 bytes or declares size 0
    Damaged,     // the zlib stream is broken, ends early or runs past the declared size
    WriteError,  // the target cannot be written
};

// Unpacks a packed file into `target`: inflates the stream into a temporary
// file beside the target and renames it over the target. True when the
// target holds exactly the declared number of bytes of a whole stream.
//
// A damaged stream gives false, and the target then holds what was inflated
// before the damage, so that its digest names the fault; every other failure
// leaves the target as it was. `status` (when given) says which.
bool UnpackUpdateFile(const std::string& packedPath, const std::string& targetPath,
                      UnpackStatus* status = nullptr);
