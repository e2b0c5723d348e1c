// A library call that ends the process from inside (a codec calling exit() on an error, as the
// JPEG library does) while it holds the wrapper's lock: the process still ends, on that thread
// or on another, instead of hanging in the exit-time teardown.
#include <IL/il.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/temp_folder.h"
#include "test_images.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

constexpr int kCodecExitCode = 3;

// Stands in for a codec's fatal-error handler: the first file the library opens for writing ends
// the process (dds is still written by the library itself).
ILHANDLE ILAPIENTRY exit_on_open(ILconst_string) {
    std::exit(kCodecExitCode);
}

void save_ending_in_exit(const testing::temp_folder& folder, bool on_another_thread) {
    image_wrapper.run_in_process();
    const std::string source = folder.write("in.tga", testing::tga_file(testing::pattern(8, 8)));
    if (!image_wrapper.load(source))
        std::exit(1);
    // The picture came from our own reader, which needs no library: started now, the library
    // keeps the write hook below rather than setting its defaults over it at the save.
    image_wrapper.version();
    ilSetWrite(exit_on_open, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto save = [&] { image_wrapper.save(folder.file("out.dds"), std::string_view("dds")); };
    if (on_another_thread)
        std::thread(save).join();
    else
        save();
    std::exit(1);
}

TEST(library_exit, exit_inside_a_save_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::temp_folder folder;
    EXPECT_EXIT(save_ending_in_exit(folder, false), ::testing::ExitedWithCode(kCodecExitCode), "");
    EXPECT_EXIT(save_ending_in_exit(folder, true), ::testing::ExitedWithCode(kCodecExitCode), "");
}

}  // namespace
}  // namespace velmira
