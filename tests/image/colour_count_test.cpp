// The distinct-pixel count against DevIL's own iluColoursUsed, which it stands in for, and
// against a plain set on synthetic pixels of every size.
#include "tools/devil_wrapper/colour_count.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velmira {
namespace {

TEST(colour_count, matches_devil_on_every_corpus_image_it_loads) {
    ilInit();
    iluInit();
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::corpus_dir())) {
        const ILuint name = ilGenImage();
        ilBindImage(name);
        if (ilLoadImage(entry.path().c_str()) == IL_TRUE &&
            ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_BYTE &&
            ilGetInteger(IL_IMAGE_FORMAT) != IL_COLOUR_INDEX) {
            const auto* data = ilGetData();
            const auto size = static_cast<std::size_t>(ilGetInteger(IL_IMAGE_SIZE_OF_DATA));
            EXPECT_EQ(count_distinct_pixels({data, size}, ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL)),
                      iluColoursUsed())
                << entry.path().filename();
            ++compared;
        }
        ilDeleteImage(name);
    }
    EXPECT_GE(compared, 20);
}

TEST(colour_count, counts_each_pixel_size_like_a_set) {
    std::mt19937 random(7);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        // Few values (many repeats) and, for the wider pixels, mostly distinct ones.
        for (unsigned range : {3u, 200u, 0xffffffffu}) {
            std::vector<std::uint8_t> data;
            std::set<std::vector<std::uint8_t>> distinct;
            for (int i = 0; i < 5000; ++i) {
                std::vector<std::uint8_t> pixel;
                for (int c = 0; c < bpp; ++c)
                    pixel.push_back(static_cast<std::uint8_t>(random() % (range + 1ull)));
                data.insert(data.end(), pixel.begin(), pixel.end());
                distinct.insert(pixel);
            }
            if (bpp > 1)
                data.push_back(0xab);  // a partial pixel at the end is not counted
            EXPECT_EQ(count_distinct_pixels(data, bpp), distinct.size())
                << bpp << " bytes, range " << range;
        }
    }
}

TEST(colour_count, gives_zero_for_no_pixel_or_an_unknown_size) {
    const std::vector<std::uint8_t> three = {1, 2, 3};
    EXPECT_EQ(count_distinct_pixels({}, 4), 0u);
    EXPECT_EQ(count_distinct_pixels(three, 4), 0u);
    EXPECT_EQ(count_distinct_pixels(three, 0), 0u);
    EXPECT_EQ(count_distinct_pixels(three, 5), 0u);
    EXPECT_EQ(count_distinct_pixels(three, 1), 3u);
}

}  // namespace
}  // namespace velmira
