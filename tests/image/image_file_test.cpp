// read_image_file: the bytes the load path works on. A psd's layer section is left out when the
// file holds it; the check and the decoders then find what they found in the whole file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/image_file.h"

namespace velmira {
namespace {

std::vector<std::uint8_t> as_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 |
           static_cast<std::uint8_t>(bytes[at + 3]);
}

// The psd with its layer section cut out and its length written as 0.
std::string without_layers(const std::string& psd) {
    std::size_t at = 26;
    at += 4 + be32(psd, at);  // colour mode data
    at += 4 + be32(psd, at);  // image resources
    const std::uint32_t layers = be32(psd, at);
    return psd.substr(0, at) + std::string(4, '\0') + psd.substr(at + 4 + layers);
}

struct read_case {
    const char* path;  // under the fixtures folder
    bool layers_left_out;
};

void PrintTo(const read_case& c, std::ostream* os) {
    *os << c.path;
}

class read_image_file_test : public ::testing::TestWithParam<read_case> {};

TEST_P(read_image_file_test, checks_and_decodes_as_the_whole_file) {
    const std::string path = testing::fixture_dir() + "/" + GetParam().path;
    const std::string file = testing::read_file(path);
    ASSERT_FALSE(file.empty());
    const auto read = read_image_file(path);
    ASSERT_TRUE(read);
    const auto whole = as_bytes(file);
    EXPECT_EQ(*read, GetParam().layers_left_out ? as_bytes(without_layers(file)) : whole);

    const image_check_result checked = check_image(*read);
    const image_check_result expected = check_image(whole);
    EXPECT_EQ(checked.format, expected.format);
    EXPECT_EQ(checked.reason, expected.reason);
    std::string reason;
    std::string whole_reason;
    const auto decoded = decode_rgba8(*read, reason);
    const auto whole_decoded = decode_rgba8(whole, whole_reason);
    ASSERT_EQ(decoded.has_value(), whole_decoded.has_value());
    EXPECT_EQ(reason, whole_reason);
    if (decoded) {
        EXPECT_EQ(decoded->width, whole_decoded->width);
        EXPECT_EQ(decoded->pixels, whole_decoded->pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, read_image_file_test,
    ::testing::Values(read_case{"corpus/b01_panel015_cc.psd", true},
                      read_case{"corpus/b02_panel012_nm.psd", true},
                      read_case{"images/seeds/psd_rgba8_rle_layered.psd", true},
                      read_case{"image/psd/rgba16_rle.psd", true},
                      // No layer section: read as it is.
                      read_case{"images/seeds/psd_rgb8_rle.psd", false},
                      // A layer section longer than the file: read whole, and refused.
                      read_case{"malformed/crash-psd-sections-past-end.psd", false},
                      read_case{"corpus/a24_scorch.png", false}));

TEST(read_image_file, missing_file_gives_nothing) {
    EXPECT_FALSE(read_image_file(testing::fixture_dir() + "/no such file.psd"));
}

}  // namespace
}  // namespace velmira
