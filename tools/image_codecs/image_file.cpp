// Reading an image file into memory, in large pieces, leaving out a psd's layer section.
#include "tools/image_codecs/image_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/image_check.h"

namespace velmira {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

// An open file read forward in pieces, with skips.
class file_reader {
  public:
    explicit file_reader(const std::string& path) : in_(path, std::ios::binary) {}

    bool is_open() const { return in_.is_open(); }
    bool bad() const { return in_.bad(); }

    // The file's size, the read position left at its start; nothing when it cannot be told.
    std::optional<std::uint64_t> size() {
        const auto end = in_.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
        if (end == std::streampos(std::streamoff(-1)) ||
            in_.rdbuf()->pubseekpos(0, std::ios::in) != std::streampos(0))
            return std::nullopt;
        return static_cast<std::uint64_t>(std::streamoff(end));
    }

    // Appends up to `count` more bytes of the file to `bytes` (fewer at its end); the number
    // appended.
    std::size_t append(std::vector<std::uint8_t>& bytes, std::size_t count) {
        char piece[kPiece];
        std::size_t appended = 0;
        while (appended < count) {
            const std::size_t want = std::min(kPiece, count - appended);
            const auto got = in_.rdbuf()->sgetn(piece, static_cast<std::streamsize>(want));
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), piece, piece + got);
            appended += static_cast<std::size_t>(got);
        }
        return appended;
    }

    bool skip(std::uint64_t count) {
        return in_.rdbuf()->pubseekoff(static_cast<std::streamoff>(count), std::ios::cur,
                                       std::ios::in) != std::streampos(std::streamoff(-1));
    }

  private:
    std::ifstream in_;
};

// The length that ends `bytes`, as a psd gives the length of a section before it.
std::uint32_t trailing_length(const std::vector<std::uint8_t>& bytes) {
    return image_check_detail::byte_cursor(bytes, bytes.size() - 4).be32();
}

// Reads a psd's header, colour mode data and image resources into `bytes`, up to and including
// the layer section's length; that section's size when the file holds it whole, else nothing
// (then `bytes` holds what was read, and the rest is read as it is).
std::optional<std::uint32_t> read_to_layer_section(file_reader& file,
                                                   std::vector<std::uint8_t>& bytes,
                                                   std::uint64_t file_size) {
    constexpr std::size_t kHeaderBytes = 26;
    if (file.append(bytes, kHeaderBytes + 4) != kHeaderBytes + 4)
        return std::nullopt;
    // The signature and version 1 (version 2, the large format, is not read).
    constexpr std::uint8_t kSignature[] = {'8', 'B', 'P', 'S', 0, 1};
    if (std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    // Colour mode data, then image resources, each behind its length.
    for (int section = 0; section < 2; ++section) {
        const std::uint32_t length = trailing_length(bytes);
        if (file.append(bytes, std::size_t{length} + 4) != std::size_t{length} + 4)
            return std::nullopt;
    }
    const std::uint32_t layer_bytes = trailing_length(bytes);
    if (bytes.size() > file_size || layer_bytes > file_size - bytes.size())
        return std::nullopt;
    return layer_bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    file_reader file(path);
    if (!file.is_open())
        return std::nullopt;
    const auto size = file.size();
    if (!size || *size > kMaxImageFileBytes)
        return std::nullopt;

    std::vector<std::uint8_t> bytes;
    std::uint64_t left_out = 0;
    if (const auto layer_bytes = read_to_layer_section(file, bytes, *size);
        layer_bytes && *layer_bytes > 0) {
        if (!file.skip(*layer_bytes))
            return std::nullopt;
        std::fill(bytes.end() - 4, bytes.end(), std::uint8_t{0});
        left_out = *layer_bytes;
    }
    // The file as large as it was measured: one that grows meanwhile is not read past that.
    const auto wanted = static_cast<std::size_t>(*size - left_out);
    if (bytes.size() < wanted) {
        bytes.reserve(wanted);
        file.append(bytes, wanted - bytes.size());
    }
    if (file.bad())
        return std::nullopt;
    return bytes;
}

}  // namespace velmira
