// The working image's claim with the real image library: the preview keeps off while a run holds
// it, and the conversion codec refuses to save a picture that another load has replaced.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/image_codec.h"
#include "convert/working_image.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

namespace fs = std::filesystem;

class working_image_test : public ::testing::Test {
  protected:
    void SetUp() override { image_wrapper.generate_image(); }
    static std::string corpus(const char* name) { return testing::corpus_dir() + "/" + name; }
    preview_outcome preview(const char* name) {
        fitted_preview fitted;
        return load_fitted_preview(corpus(name), 256, filter, fitted);
    }
    testing::temp_folder folder;
    char filter[16] = "lanczos";
};

TEST_F(working_image_test, a_load_between_the_codecs_load_and_save_fails_the_save) {
    image_codec& codec = wrapper_image_codec();
    ASSERT_TRUE(codec.load(corpus("a32_ffpit_nm.png")));
    ASSERT_EQ(preview("a24_scorch.png"), preview_outcome::ready);
    const std::string output = folder.file("out.tga");
    EXPECT_FALSE(codec.save(output, "tga"));
    EXPECT_FALSE(fs::exists(output));
    // Its own load again, and nothing in between: the save goes through.
    ASSERT_TRUE(codec.load(corpus("a32_ffpit_nm.png")));
    EXPECT_TRUE(codec.save(output, "tga"));
    EXPECT_TRUE(fs::exists(output));
}

TEST_F(working_image_test, the_preview_gives_up_at_once_while_a_run_holds_the_working_image) {
    image_codec& codec = wrapper_image_codec();
    image_claim().take_for_run();
    ASSERT_TRUE(codec.load(corpus("a32_ffpit_nm.png")));
    EXPECT_EQ(preview("a24_scorch.png"), preview_outcome::busy);
    EXPECT_EQ(image_wrapper.width(), 512U);
    const std::string output = folder.file("out.tga");
    EXPECT_TRUE(codec.save(output, "tga"));
    image_claim().release_run();
    EXPECT_FALSE(image_claim().held_by_run());
    EXPECT_EQ(preview("a24_scorch.png"), preview_outcome::ready);
    EXPECT_EQ(preview("no_such_file.png"), preview_outcome::failed);
}

}  // namespace
}  // namespace velmira
