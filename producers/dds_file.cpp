// The producers' DDS writer and reader.
#include "producers/dds_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace velmira {

namespace {

// Bits of the header's flags word (offset 8), the pixel-format flags word (offset 80) and the caps
// word (offset 108). dds_file_frame sets them. read_dds_file keeps these words as read and does
// not check them.
constexpr std::uint32_t kDdsdCaps = 0x1;
constexpr std::uint32_t kDdsdHeight = 0x2;
constexpr std::uint32_t kDdsdWidth = 0x4;
constexpr std::uint32_t kDdsdPixelFormat = 0x1000;
constexpr std::uint32_t kDdsdMipmapCount = 0x20000;
constexpr std::uint32_t kDdsdLinearSize = 0x80000;
constexpr std::uint32_t kDdpfFourcc = 0x4;
constexpr std::uint32_t kCapsComplex = 0x8;
constexpr std::uint32_t kCapsTexture = 0x1000;
constexpr std::uint32_t kCapsMipmap = 0x400000;

// Stores `value` little-endian, lowest byte first, at offset..offset+3. For example, 124 becomes
// 7C 00 00 00. Bounds are not checked, so the caller must have sized `bytes` to hold all four.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reverses put32 by assembling four little-endian bytes. read_dds_file calls it only after
// checking that the buffer holds the full 128-byte header.
std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// Builds a hidden name in the same folder as `path`, so the rename in write_file_complete never
// leaves that folder: "out/a.dds" becomes "out/.a.dds.<12 hex digits>.part". The 48 random bits
// come from one generator, seeded once per process. The suffix is 18 characters plus its
// terminator, which fits the 24-byte buffer.
std::string temporary_sibling(const std::string& path) {
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path target(path);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    // Appended piece by piece: g++ 12 takes `"." + name + suffix` for an overlapping copy
    // (a false -Wrestrict in release builds).
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return (target.parent_path() / name).string();
}

}  // namespace

// Walks the chain once to sum the sizes. Each side is halved with rounding down and never drops
// below 1, so a 5x3 top level is followed by 2x1 and then 1x1.
std::vector<std::uint8_t> dds_file_frame(dxt_format format, int width, int height,
                                         int level_count) {
    std::size_t total = kDdsHeaderBytes;
    int w = width;
    int h = height;
    for (int i = 0; i < level_count; ++i) {
        total += dxt_level_bytes(format, w, h);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    // Sized once: the levels are written in place, never by growing the file.
    std::vector<std::uint8_t> bytes(total, 0);
    // The magic goes at offset 0, and every header field is then placed at a fixed offset from 4
    // onward; all other bytes stay zero.
    std::memcpy(bytes.data(), "DDS ", 4);
    const auto count = static_cast<std::uint32_t>(level_count);
    std::uint32_t flags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat | kDdsdLinearSize;
    std::uint32_t caps = kCapsTexture;
    // With a single level, the mipmap-count flag and the complex and mipmap caps stay unset, but
    // the count field at offset 28 is still written as 1.
    if (count > 1) {
        flags |= kDdsdMipmapCount;
        caps |= kCapsComplex | kCapsMipmap;
    }
    put32(bytes, 4, 124);
    put32(bytes, 8, flags);
    put32(bytes, 12, static_cast<std::uint32_t>(height));
    put32(bytes, 16, static_cast<std::uint32_t>(width));
    // The linear-size field holds only the top level's byte count, not the whole chain's.
    put32(bytes, 20, static_cast<std::uint32_t>(dxt_level_bytes(format, width, height)));
    put32(bytes, 28, count);
    put32(bytes, 76, 32);  // pixel format size
    put32(bytes, 80, kDdpfFourcc);
    std::memcpy(&bytes[84], dxt_fourcc(format).data(), 4);
    put32(bytes, 108, caps);
    return bytes;
}

bool write_file_complete(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& reason) {
    std::string temporary;
    std::FILE* file = nullptr;
    // "x" refuses an existing name, so a name that happens to exist is never overwritten.
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        // Only a name collision (EEXIST) leads to another try, up to 16 in all. Any other failure
        // leaves the loop at once, so errno still describes it for the message below.
        temporary = temporary_sibling(path);
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr) {
        reason = std::string("cannot create a file in the output folder: ") + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is saved before fclose can overwrite it, so the message reports the write's error even
    // when only the close failed.
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code error;
    // Any write or close failure removes the partial temporary file; errors from that removal are
    // ignored.
    if (!written || !closed) {
        std::filesystem::remove(temporary, error);
        reason = std::string("cannot write the output file: ") + std::strerror(write_error);
        return false;
    }
    std::filesystem::rename(temporary, path, error);
    // The message is taken from `error` before remove reuses that same error code.
    if (error) {
        reason = "cannot put the output file in place: " + error.message();
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

// Refuses a buffer shorter than the header, one without the magic, or one whose size field is not
// 124, before any other field is read.
std::optional<dds_info> read_dds_file(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kDdsHeaderBytes || std::memcmp(bytes.data(), "DDS ", 4) != 0 ||
        get32(bytes, 4) != 124) {
        return std::nullopt;
    }
    dds_info info;
    info.flags = get32(bytes, 8);
    info.height = get32(bytes, 12);
    info.width = get32(bytes, 16);
    info.linear_size = get32(bytes, 20);
    info.mipmap_count = get32(bytes, 28);
    info.pixel_flags = get32(bytes, 80);
    info.fourcc.assign(reinterpret_cast<const char*>(&bytes[84]), 4);
    info.caps = get32(bytes, 108);
    // DXT1 needs no branch because `format` keeps its default, dxt1c. Any FourCC other than the
    // three known ones is refused.
    if (info.fourcc == "DXT3") {
        info.format = dxt_format::dxt3;
    } else if (info.fourcc == "DXT5") {
        info.format = dxt_format::dxt5;
    } else if (info.fourcc != "DXT1") {
        return std::nullopt;
    }
    // Each side is limited to 65536, so the casts to int below cannot overflow.
    constexpr std::uint32_t kMaxSide = 1u << 16;
    if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide) {
        return std::nullopt;
    }
    // A stored count of 0 is read as one level, and larger counts are capped at 32: 0 gives 1, and
    // 40 gives 32.
    const std::uint32_t count = info.mipmap_count == 0 ? 1 : std::min(info.mipmap_count, 32u);
    std::size_t offset = kDdsHeaderBytes;
    int width = static_cast<int>(info.width);
    int height = static_cast<int>(info.height);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t size = dxt_level_bytes(info.format, width, height);
        // A level that does not fit in the remaining bytes ends the walk, and the complete levels
        // before it are kept. offset never passes bytes.size(), so this subtraction cannot wrap.
        if (bytes.size() - offset < size)
            break;
        info.levels.emplace_back(bytes.begin() + offset, bytes.begin() + offset + size);
        offset += size;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    // Only a file lacking even its top level is refused as cut short.
    if (info.levels.empty())
        return std::nullopt;
    return info;
}

}  // namespace velmira
