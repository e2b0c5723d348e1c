// devil_wrapper as the client of velmira-imaged: loads, information, preview and saves through the
// helper; a helper killed or hung during an operation fails that operation only, and the next one
// gets a new helper with the options re-applied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/spread_threads.h"
#include "read_back.h"
#include "support/temp_folder.h"
#include "test_images.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/devil_wrapper/image_helper_client.h"
#include "tools/devil_wrapper/read_ahead.h"

namespace velmira {
namespace {

using testing::temp_folder;

std::string helper_program() {
    return testing::bin_dir() + "/velmira-imaged";
}

bool process_alive(int pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

void kill_and_wait(int pid) {
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // SIGKILL is delivered asynchronously; give the kernel a moment to end the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class image_helper : public ::testing::Test {
  protected:
    void SetUp() override { image_wrapper.use_helper(helper_program(), 2000); }
    void TearDown() override { image_wrapper.run_in_process(); }
    temp_folder folder;
};

TEST_F(image_helper, loads_reads_fits_and_saves_through_the_helper) {
    const std::string source = folder.copy_from_corpus("a10_logo_1024.png");
    ASSERT_TRUE(image_wrapper.load(source));
    const int pid = image_wrapper.helper_pid();
    EXPECT_NE(pid, 0);
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(image_wrapper.width(), 1024u);
    EXPECT_EQ(image_wrapper.height(), 512u);
    EXPECT_EQ(image_wrapper.bits_per_pixel(), 32u);
    EXPECT_GT(image_wrapper.colour_count(), 1u);

    std::string filter = "Bilinear";
    ASSERT_TRUE(image_wrapper.scale_to(256, 0, filter));
    EXPECT_EQ(filter, "bilinear");
    EXPECT_EQ(image_wrapper.current_info().width, 256u);
    EXPECT_EQ(image_wrapper.current_info().height, 128u);
    EXPECT_EQ(image_wrapper.width(), 1024u);
    ASSERT_TRUE(image_wrapper.capture_preview());
    const auto preview = image_wrapper.preview_copy();
    EXPECT_EQ(preview->width, 256u);
    EXPECT_EQ(preview->height, 128u);
    EXPECT_EQ(preview->rgba.size(), 256u * 128u * 4u);

    std::string extension = "TGA";
    ASSERT_TRUE(image_wrapper.save(folder.file("out.tga"), extension));
    EXPECT_EQ(extension, "tga");
    EXPECT_TRUE(image_wrapper.load(folder.file("out.tga")));
    EXPECT_EQ(image_wrapper.width(), 256u);
    EXPECT_EQ(image_wrapper.helper_pid(), pid);
}

// True when process `pid` has a file whose name holds `name` mapped.
bool maps_file(int pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), {});
    return text.find(name) != std::string::npos;
}

// Pictures our own readers decode (png files of every layout, plain Targa and JPEG files here) are
// loaded, counted, scaled, copied for the preview and written in the five formats of our own
// writers without DevIL: the helper never maps the library. The first operation that needs it (a
// dds of DevIL's own writer) starts it, with the picture held.
TEST_F(image_helper, own_readers_pictures_are_converted_without_loading_devil) {
    // The options as start-up applies them, mipmaps included.
    image_wrapper.set_speed_hint(true);
    image_wrapper.build_mipmaps(true);
    image_wrapper.set_jpg_quality(90);
    for (const char* name : {"layout_palette_8x6.png", "layout_grey_8x6.png", "layout_rgb_8x6.png",
                             "layout_rgba_8x6.png", "layout_rgb_8x6.tga", "layout_rgba_8x6.tga",
                             "jpeg_plain_24x16.jpg"}) {
        SCOPED_TRACE(name);
        // Palette colours are counted by DevIL; the others' are counted here.
        const bool counted = std::string(name) != "layout_palette_8x6.png";
        image_wrapper.count_colours_on_load(counted);
        ASSERT_TRUE(image_wrapper.load(testing::fixture_dir() + "/decode/" + name));
        EXPECT_EQ(image_wrapper.colour_count() > 1, counted);
        for (const char* extension : {"bmp", "jpg", "png", "psd", "tga"}) {
            std::string type = extension;
            const std::string output = folder.file(std::string(name) + "." + extension);
            ASSERT_TRUE(image_wrapper.save(output, type)) << extension;
            // Read back by another reader than ours.
            const auto back = testing::read_back(output, folder.path());
            EXPECT_TRUE(back.accepted) << extension << ": " << back.complaint;
            EXPECT_EQ(back.width, image_wrapper.width()) << extension;
            EXPECT_EQ(back.height, image_wrapper.height()) << extension;
        }
    }
    ASSERT_TRUE(image_wrapper.scale_to(12, 0, std::string_view("bilinear")));
    ASSERT_TRUE(image_wrapper.capture_preview());
    EXPECT_EQ(image_wrapper.preview_copy()->height, 8u);
    const int pid = image_wrapper.helper_pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(maps_file(pid, "libIL"));

    std::string dds = "dds";
    ASSERT_TRUE(image_wrapper.save(folder.file("held.dds"), dds));
    EXPECT_TRUE(maps_file(pid, "libIL"));
    const auto back = testing::read_back(folder.file("held.dds"), folder.path());
    EXPECT_TRUE(back.accepted) << back.complaint;
    EXPECT_EQ(back.width, 12u);
    EXPECT_EQ(back.height, 8u);
    ASSERT_TRUE(image_wrapper.load(folder.file("held.dds")));
    EXPECT_EQ(image_wrapper.width(), 12u);
    EXPECT_EQ(image_wrapper.height(), 8u);
    EXPECT_EQ(image_wrapper.helper_pid(), pid);
}

// The helper counts colours only when the load asks for them; the image loads either way.
TEST_F(image_helper, counts_colours_only_when_asked) {
    const std::string source = folder.copy_from_corpus("a22_fence.tga");
    image_wrapper.count_colours_on_load(false);
    const bool loaded_without = image_wrapper.load(source);
    const std::uint32_t without = image_wrapper.colour_count();
    image_wrapper.count_colours_on_load(true);
    ASSERT_TRUE(loaded_without);
    EXPECT_EQ(without, 0u);
    EXPECT_EQ(image_wrapper.width(), 512u);
    ASSERT_TRUE(image_wrapper.load(source));
    EXPECT_GT(image_wrapper.colour_count(), 1u);
}

TEST_F(image_helper, refused_file_keeps_the_last_good_information) {
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a22_fence.tga")));
    EXPECT_FALSE(image_wrapper.load(testing::fixture_dir() +
                                    "/malformed/crash-dds-depth-field-without-volume-flags.dds"));
    EXPECT_EQ(image_wrapper.width(), 512u);
    EXPECT_EQ(image_wrapper.height(), 256u);
}

// Started early, the helper is the one that then does the work; with the library in this process,
// an early start starts nothing.
TEST_F(image_helper, an_early_start_starts_the_helper_that_then_works) {
    EXPECT_EQ(image_wrapper.helper_pid(), 0);
    image_wrapper.start_helper_early();
    const int early = image_wrapper.helper_pid();
    EXPECT_NE(early, 0);
    image_wrapper.start_helper_early();
    EXPECT_EQ(image_wrapper.helper_pid(), early);
    image_wrapper.set_jpg_quality(5);
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a20_rock02.jpg")));
    std::string jpg = "jpg";
    ASSERT_TRUE(image_wrapper.save(folder.file("low.jpg"), jpg));
    EXPECT_EQ(image_wrapper.helper_pid(), early);

    image_wrapper.run_in_process();
    image_wrapper.start_helper_early();
    EXPECT_EQ(image_wrapper.helper_pid(), 0);
}

TEST_F(image_helper, helper_killed_between_operations_is_replaced_with_its_options) {
    const std::string source = folder.copy_from_corpus("a20_rock02.jpg");
    image_wrapper.set_jpg_quality(5);
    ASSERT_TRUE(image_wrapper.load(source));
    std::string jpg = "jpg";
    ASSERT_TRUE(image_wrapper.save(folder.file("low.jpg"), jpg));
    const int first = image_wrapper.helper_pid();
    kill_and_wait(first);

    // The working image went with the helper: nothing to save until the next load.
    EXPECT_FALSE(image_wrapper.save(folder.file("lost.jpg"), jpg));
    ASSERT_TRUE(image_wrapper.load(source));
    EXPECT_NE(image_wrapper.helper_pid(), first);
    ASSERT_TRUE(image_wrapper.save(folder.file("again.jpg"), jpg));
    // Quality 5 was applied to the new helper too: the output is the same small file.
    EXPECT_EQ(testing::read_file(folder.file("again.jpg")),
              testing::read_file(folder.file("low.jpg")));
}

TEST_F(image_helper, helper_killed_during_a_load_fails_that_load_only) {
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a24_scorch.png")));
    const int first = image_wrapper.helper_pid();
    // A pipe with no writer holds the helper in its read until it is killed.
    const std::string fifo = folder.file("stuck.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread killer([first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(first, SIGKILL);
    });
    EXPECT_FALSE(image_wrapper.load(fifo));
    killer.join();
    EXPECT_EQ(image_wrapper.width(), 256u);
    EXPECT_TRUE(image_wrapper.load(folder.copy_from_corpus("a22_fence.tga")));
    EXPECT_EQ(image_wrapper.width(), 512u);
    EXPECT_NE(image_wrapper.helper_pid(), first);
}

// A file being written for a save into `folder`: one beside the outputs whose name starts with a
// dot, or one in a subfolder; empty while there is none.
std::string staged_file_in(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_directory(error)) {
            if (entry.path().filename().string().front() == '.')
                return entry.path().string();
            continue;
        }
        for (const auto& inner : std::filesystem::directory_iterator(entry.path(), error))
            return inner.path().string();
    }
    return {};
}

// Whether process `pid` is writing a file without a name in `folder`: it holds one, and has
// written some of it.
bool writes_unnamed_file_in(int pid, const std::string& folder) {
    std::error_code error;
    const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with(prefix) && target.ends_with(" (deleted)") &&
            std::filesystem::file_size(entry.path(), error) > 0)
            return true;
    }
    return false;
}

// A helper killed while it writes a save leaves nothing in the output folder: a new file has no
// name until it is whole, the staging files of one that replaces a file lie where this process
// removes them, and the output that stood before stays as it was.
TEST_F(image_helper, helper_killed_during_a_save_leaves_nothing_behind) {
    const std::string output = folder.file("out");
    std::filesystem::create_directory(output);
    const std::string target = output + "/logo.dds";
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a10_logo_1024.png")));
        image_wrapper.set_dxtc_format(devil::kDxt5);
        if (replacing) {
            std::ofstream(target) << "from before";
        }
        const int helper = image_wrapper.helper_pid();
        std::thread killer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((replacing ? staged_file_in(output).empty()
                              : !writes_unnamed_file_in(helper, output)) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ::kill(helper, SIGKILL);
        });
        std::string extension = "dds";
        const bool saved = image_wrapper.save(target, extension);
        killer.join();
        EXPECT_FALSE(saved);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(output))
            left.push_back(entry.path().filename().string());
        if (replacing) {
            EXPECT_EQ(left, std::vector<std::string>{"logo.dds"});
            EXPECT_EQ(testing::read_file(target), "from before");
            std::filesystem::remove(target);
        } else {
            EXPECT_TRUE(left.empty());
        }
    }
}

TEST_F(image_helper, hung_helper_is_killed_at_its_deadline) {
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a24_scorch.png")));
    const int first = image_wrapper.helper_pid();
    const std::string fifo = folder.file("stuck.tga");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(image_wrapper.load(fifo));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_FALSE(process_alive(first));
    EXPECT_TRUE(image_wrapper.load(folder.copy_from_corpus("a22_fence.tga")));
}

// A field in kilobytes of one of a process's /proc files ("status", "smaps_rollup"), in bytes.
std::size_t proc_bytes(int pid, const std::string& file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

std::size_t status_bytes(int pid, const std::string& field) {
    return proc_bytes(pid, "status", field);
}

std::size_t resident_bytes(int pid) {
    return status_bytes(pid, "VmRSS");
}

// Sets the process's peak (VmHWM) back to the memory it holds now, and gives that.
[[maybe_unused]] std::size_t reset_peak(int pid) {
    std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
    return status_bytes(pid, "VmHWM");
}

// Large blocks are whole 2 MiB pages, and the helper's heap grows by whole 2 MiB pages too: a
// file, a picture and the heap's top each round up by at most a page or two.
[[maybe_unused]] constexpr std::size_t kPageRounding = std::size_t{8} << 20;

// How far the helper's peak (VmHWM) rises above what it held while it loads `path`; nothing when
// the load fails. A small file is loaded first, so that the helper runs and holds a picture, and
// colours are not counted: that takes memory of its own.
[[maybe_unused]] std::optional<std::size_t> peak_rise_loading(const std::string& small,
                                                              const std::string& path) {
    if (!image_wrapper.load(small))
        return std::nullopt;
    const int helper = image_wrapper.helper_pid();
    const std::size_t holding = reset_peak(helper);
    image_wrapper.count_colours_on_load(false);
    const bool loaded = image_wrapper.load(path);
    image_wrapper.count_colours_on_load(true);
    if (!loaded)
        return std::nullopt;
    return status_bytes(helper, "VmHWM") - holding;
}

// Where the library runs for release_pixels_test: the helper (true) or this process.
class release_pixels_test : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam())
            image_wrapper.use_helper(helper_program(), 5000);
        else
            image_wrapper.run_in_process();
    }
    void TearDown() override { image_wrapper.run_in_process(); }
    temp_folder folder;
};

// Released pixels are memory given back: a 64 MiB image leaves the process that held it, nothing
// can be saved or shown from it, what the load found stays readable, and the next load works.
TEST_P(release_pixels_test, gives_the_memory_back_and_nothing_is_saved_until_the_next_load) {
    const auto image = testing::pattern(4096, 4096);
    const std::string large = folder.write("large.tga", testing::tga_file(image));
    ASSERT_TRUE(image_wrapper.load(large));
    const image_info loaded = image_wrapper.loaded_info();
    const int holder = GetParam() ? image_wrapper.helper_pid() : ::getpid();
    const std::size_t holding = resident_bytes(holder);

    image_wrapper.release_pixels();
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in quarantine.
    EXPECT_GT(holding, resident_bytes(holder) + (48u << 20));
#else
    (void)holding;
#endif
    EXPECT_EQ(image_wrapper.loaded_info(), loaded);
    EXPECT_EQ(image_wrapper.width(), 4096u);
    EXPECT_EQ(image_wrapper.current_info(), image_info{});
    const std::string refused = folder.file("refused.tga");
    EXPECT_FALSE(image_wrapper.save(refused, std::string_view("tga")));
    EXPECT_FALSE(std::filesystem::exists(refused));
    EXPECT_FALSE(image_wrapper.capture_preview());
    std::string filter = "bilinear";
    EXPECT_FALSE(image_wrapper.scale_to(16, 16, filter));

    const auto small = testing::pattern(24, 12);
    ASSERT_TRUE(image_wrapper.load(folder.write("small.tga", testing::tga_file(small))));
    const std::string saved = folder.file("saved.tga");
    ASSERT_TRUE(image_wrapper.save(saved, std::string_view("tga")));
    ASSERT_TRUE(image_wrapper.load(saved));
    ASSERT_TRUE(image_wrapper.capture_preview());
    EXPECT_EQ(image_wrapper.preview_copy()->rgba, small.rgba);
    if (GetParam()) {
        EXPECT_EQ(image_wrapper.helper_pid(), holder);
    }
}

// A Targa's pixels, held blue first, reach the writers without a copy: writing a 64 MiB image as
// an uncompressed Targa of the same size raises the helper's peak by about that file, not twice it.
TEST_F(image_helper, blue_first_image_is_written_without_a_copy_of_it) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own allocations decide the peak";
#else
    const auto image = testing::pattern(4096, 4096);
    ASSERT_TRUE(image_wrapper.load(folder.write("large.tga", testing::tga_file(image))));
    ASSERT_FALSE(image_wrapper.is_rgb_or_rgba());
    const int helper = image_wrapper.helper_pid();
    const std::size_t holding = reset_peak(helper);
    ASSERT_EQ(holding, resident_bytes(helper));
    ASSERT_TRUE(image_wrapper.save(folder.file("copy.tga"), std::string_view("tga")));
    const std::size_t image_bytes = image.rgba.size();
    EXPECT_LT(status_bytes(helper, "VmHWM"), holding + image_bytes + image_bytes / 4);
#endif
}

// Whether the kernel hands out transparent huge pages to memory that asks for them.
[[maybe_unused]] bool huge_pages_on_request() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(setting, line);
    return line.find("[always]") != std::string::npos ||
           line.find("[madvise]") != std::string::npos;
}

// A large picture is held in huge pages, in the helper's own buffers and in the library's alike:
// one fault maps 2 MiB of it instead of 4 KiB.
TEST_F(image_helper, large_pictures_are_held_in_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own allocator places the blocks";
#else
    if (!huge_pages_on_request())
        GTEST_SKIP() << "transparent huge pages are off on this machine";
    const auto image = testing::pattern(2048, 2048);
    ASSERT_TRUE(image_wrapper.load(folder.write("large.tga", testing::tga_file(image))));
    EXPECT_GE(proc_bytes(image_wrapper.helper_pid(), "smaps_rollup", "AnonHugePages"),
              image.rgba.size() / 2);
#endif
}

// A file is let go as soon as nothing reads it: a bmp with a V5 header, which DevIL reads from a
// rewritten copy, goes once the copy is made. Loading 64 MiB of pixels from a 64 MiB file raises
// the helper's peak by about two of them, not three.
TEST_F(image_helper, file_is_let_go_before_the_library_copies_its_picture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own allocations decide the peak";
#else
    const auto image = testing::pattern(4096, 4096);
    const std::string bmp = folder.write("large.bmp", testing::bmp_v5_file(image, 32, false));
    const auto rise = peak_rise_loading(folder.copy_from_corpus("a22_fence.tga"), bmp);
    ASSERT_TRUE(rise);
    const std::size_t image_bytes = image.rgba.size();
    EXPECT_LT(*rise, 2 * image_bytes + image_bytes / 4);
#endif
}

// A layered psd is read without its layers, and its merged image goes straight into the copy
// DevIL reads: a 64 MiB picture from a file of twice that raises the helper's peak by about two
// pictures, not four.
TEST_F(image_helper, layered_psd_costs_its_merged_image_only) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own allocations decide the peak";
#else
    const auto image = testing::pattern(4096, 4096);
    ASSERT_TRUE(image_wrapper.load(folder.write("large.tga", testing::tga_file(image))));
    const std::string psd = folder.file("large.psd");
    ASSERT_TRUE(image_wrapper.save(psd, std::string_view("psd")));
    const std::size_t image_bytes = image.rgba.size();
    ASSERT_GT(std::filesystem::file_size(psd), 2 * image_bytes);
    const auto rise = peak_rise_loading(folder.copy_from_corpus("a22_fence.tga"), psd);
    ASSERT_TRUE(rise);
    EXPECT_LT(*rise, 2 * image_bytes + image_bytes / 4 + kPageRounding);
    ASSERT_TRUE(image_wrapper.capture_preview());
    EXPECT_EQ(image_wrapper.preview_copy()->rgba, image.rgba);
#endif
}

// A DXT5 file's top level, which our reader decodes over DevIL's, is written into DevIL's pixels:
// no picture of ours is held beside them.
TEST_F(image_helper, dds_top_level_is_decoded_into_the_library_pixels) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own allocations decide the peak";
#else
    constexpr std::uint32_t kSide = 4096;
    std::string dds(128, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dds[at + i] = static_cast<char>(v >> (8 * i));
    };
    dds.replace(0, 4, "DDS ");
    put32(4, 124);
    put32(8, 0x81007);  // caps, height, width, pixel format, linear size
    put32(12, kSide);
    put32(16, kSide);
    put32(20, kSide * kSide);
    put32(76, 32);
    put32(80, 0x4);  // four-character code
    dds.replace(84, 4, "DXT5");
    put32(108, 0x1000);
    // Blocks of varied colours and alpha, one byte pattern repeated.
    std::string blocks(std::size_t{kSide} * kSide, '\0');
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<char>(i * 37 + i / 16);
    const std::string path = folder.write("large.dds", dds + blocks);
    const auto rise = peak_rise_loading(folder.copy_from_corpus("a22_fence.tga"), path);
    ASSERT_TRUE(rise);
    const std::size_t image_bytes = std::size_t{kSide} * kSide * 4;
    EXPECT_LT(*rise, blocks.size() + image_bytes + image_bytes / 4 + kPageRounding);
#endif
}

INSTANTIATE_TEST_SUITE_P(both_back_ends, release_pixels_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "helper" : "in_process"; });

// Bytes the process (or, given, its thread `tid`) has read so far, files and channels alike.
std::uint64_t bytes_read_by(int pid, int tid = 0) {
    std::ifstream in("/proc/" + std::to_string(pid) +
                     (tid != 0 ? "/task/" + std::to_string(tid) : std::string()) + "/io");
    std::string field;
    std::uint64_t value = 0;
    while (in >> field >> value) {
        if (field == "rchar:")
            return value;
    }
    return 0;
}

class read_ahead_test : public release_pixels_test {
  protected:
    // The process that reads the files: the helper, or this one.
    static int reading_process() {
        return GetParam() ? image_wrapper.helper_pid() : static_cast<int>(::getpid());
    }
    // Whether the working image is `image`.
    static bool shows(const testing::rgba_pixels& image) {
        return image_wrapper.capture_preview() && image_wrapper.preview_copy()->rgba == image.rgba;
    }
};

// A file named as the next load is read once, beside the work in hand, and its load gives the
// picture a plain load gives; one changed after it was named (replaced, rewritten, removed) loads
// as it stands then, and another file loaded first leaves it to load as usual later.
TEST_P(read_ahead_test, the_named_file_is_read_once_and_loads_as_it_stands) {
    const auto first = testing::pattern(64, 32);
    const auto next = testing::pattern(512, 512);
    const auto other = testing::pattern(512, 512 - 8);
    const std::string first_path = folder.write("first.tga", testing::tga_file(first));
    const std::string next_file = testing::tga_file(next);
    const std::string next_path = folder.write("next.tga", next_file);
    const std::string other_file = testing::tga_file(other);
    const std::string other_path = folder.write("other.tga", other_file);
    // Files read ahead are older than a few ticks of the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    // Names the next file once `first` is loaded (or, not `holding`, with no picture held, as
    // the first file of a run is named), and waits until the file has been read beside this
    // thread (where a second core allows it): the reader's count of bytes read then.
    const bool beside = platform::allowed_core_count() > 1;
    const auto name_next_and_wait = [&](bool holding = true) {
        if (holding ? !image_wrapper.load(first_path) : (image_wrapper.release_pixels(), false))
            return std::uint64_t{0};
        const int reader = reading_process();
        const std::uint64_t before = bytes_read_by(reader);
        image_wrapper.expect_load(next_path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (beside && bytes_read_by(reader) - before < next_file.size() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::uint64_t read = bytes_read_by(reader);
        if (beside) {
            EXPECT_GE(read - before, next_file.size());
        }
        return read;
    };

    const std::uint64_t read_ahead = name_next_and_wait();
    ASSERT_TRUE(image_wrapper.load(next_path));
    // Its load reads it no more.
    const int reader = reading_process();
    if (beside) {
        EXPECT_LT(bytes_read_by(reader) - read_ahead, next_file.size() / 2);
    }
    EXPECT_TRUE(shows(next));

    struct change {
        const char* what;
        std::function<void()> make;
        const testing::rgba_pixels* loads;  // null: the load fails
    };
    // The same size, one pixel changed.
    auto altered = next;
    altered.rgba[0] ^= 0xFF;
    const std::string altered_file = testing::tga_file(altered);
    const change changes[] = {
        {"replaced",
         [&] {
             const std::string spare = folder.write("spare.tga", other_file);
             std::filesystem::rename(spare, next_path);
         },
         &other},
        {"rewritten", [&] { std::ofstream(next_path, std::ios::binary) << altered_file; },
         &altered},
        {"removed", [&] { std::filesystem::remove(next_path); }, nullptr},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        folder.write("next.tga", next_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        name_next_and_wait();
        c.make();
        if (c.loads != nullptr) {
            ASSERT_TRUE(image_wrapper.load(next_path));
            EXPECT_TRUE(shows(*c.loads));
        } else {
            EXPECT_FALSE(image_wrapper.load(next_path));
            EXPECT_TRUE(shows(first));
        }
    }

    folder.write("next.tga", next_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    image_wrapper.expect_load(next_path);
    ASSERT_TRUE(image_wrapper.load(other_path));
    EXPECT_TRUE(shows(other));
    ASSERT_TRUE(image_wrapper.load(next_path));
    EXPECT_TRUE(shows(next));

    const std::uint64_t read_first = name_next_and_wait(false);
    ASSERT_TRUE(image_wrapper.load(next_path));
    if (beside) {
        EXPECT_LT(bytes_read_by(reader) - read_first, next_file.size() / 2);
    }
    EXPECT_TRUE(shows(next));
}

// Three files named are read one after the other, beside the caller, and each load takes its own;
// a fourth named while three wait is left to its load. A load of the second lets the first go,
// which then loads from its file as usual.
TEST_P(read_ahead_test, three_named_files_are_read_in_turn_and_each_load_takes_its_own) {
    if (platform::allowed_core_count() < 2)
        GTEST_SKIP() << "files are read ahead only beside another core";
    const auto first = testing::pattern(64, 32);
    const std::string first_path = folder.write("first.tga", testing::tga_file(first));
    std::vector<testing::rgba_pixels> pictures;
    std::vector<std::string> files;
    std::vector<std::string> paths;
    for (const char* name : {"a.tga", "b.tga", "c.tga", "d.tga"}) {
        pictures.push_back(testing::pattern(512, 512 - 8 * static_cast<int>(paths.size())));
        files.push_back(testing::tga_file(pictures.back()));
        paths.push_back(folder.write(name, files.back()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Waits until `bytes` more have been read than `before`: the count then.
    const auto wait_for = [&](std::uint64_t before, std::uint64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (bytes_read_by(reading_process()) - before < bytes &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return bytes_read_by(reading_process());
    };

    ASSERT_TRUE(image_wrapper.load(first_path));
    const std::uint64_t before = bytes_read_by(reading_process());
    for (const std::string& path : paths)
        image_wrapper.expect_load(path);
    const std::uint64_t three = files[0].size() + files[1].size() + files[2].size();
    const std::uint64_t read = wait_for(before, three);
    EXPECT_GE(read - before, three);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(bytes_read_by(reading_process()) - before, three + files[3].size());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t at = bytes_read_by(reading_process());
        ASSERT_TRUE(image_wrapper.load(paths[i]));
        if (i < 3) {
            EXPECT_LT(bytes_read_by(reading_process()) - at, files[i].size() / 2);
        } else {
            EXPECT_GE(bytes_read_by(reading_process()) - at, files[i].size());
        }
        EXPECT_TRUE(shows(pictures[i]));
    }

    const std::uint64_t named_again = bytes_read_by(reading_process());
    image_wrapper.expect_load(paths[0]);
    image_wrapper.expect_load(paths[1]);
    wait_for(named_again, files[0].size() + files[1].size());
    ASSERT_TRUE(image_wrapper.load(paths[1]));
    EXPECT_TRUE(shows(pictures[1]));
    const std::uint64_t at = bytes_read_by(reading_process());
    ASSERT_TRUE(image_wrapper.load(paths[0]));
    EXPECT_GE(bytes_read_by(reading_process()) - at, files[0].size());
    EXPECT_TRUE(shows(pictures[0]));
}

// A load that finds the reader on its own file does not wait idle: the loading thread reads a
// later named file meanwhile (or its own file, when the reader has not begun it). Both files are
// read once, and the later load reads nothing more.
TEST_P(read_ahead_test, a_load_waiting_for_the_reader_reads_a_later_file_meanwhile) {
    if (platform::allowed_core_count() < 2)
        GTEST_SKIP() << "files are read ahead only beside another core";
    const std::string first_path =
        folder.write("first.tga", testing::tga_file(testing::pattern(64, 32)));
    // The first is large, so that the reader is still on it when its load comes.
    const auto large = testing::pattern(2048, 2048);
    const auto small = testing::pattern(512, 256);
    const std::string large_file = testing::tga_file(large);
    const std::string small_file = testing::tga_file(small);
    const std::string large_path = folder.write("large.tga", large_file);
    const std::string small_path = folder.write("small.tga", small_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(image_wrapper.load(first_path));
    // The thread that loads: the helper's main thread, or this one.
    const int process = reading_process();
    const int loader = GetParam() ? process : static_cast<int>(::gettid());
    const std::uint64_t process_before = bytes_read_by(process);
    const std::uint64_t loader_before = bytes_read_by(process, loader);

    image_wrapper.expect_load(large_path);
    image_wrapper.expect_load(small_path);
    ASSERT_TRUE(image_wrapper.load(large_path));
    EXPECT_GE(bytes_read_by(process, loader) - loader_before, small_file.size());
    const std::uint64_t loader_at = bytes_read_by(process, loader);
    ASSERT_TRUE(image_wrapper.load(small_path));
    EXPECT_LT(bytes_read_by(process, loader) - loader_at, small_file.size() / 2);
    EXPECT_TRUE(shows(small));
    EXPECT_LT(bytes_read_by(process) - process_before,
              large_file.size() + small_file.size() + small_file.size() / 2);
}

// A file encoded ahead the way the last save wrote is saved as a plain save writes it, whatever
// changed in between: the same way, the png interlaced, another type and quality, the picture
// scaled. Each save comes after the reader has had time to encode the next files the last way.
TEST_P(read_ahead_test,
       a_save_writes_what_a_plain_save_writes_whatever_changed_since_the_encoding) {
    if (platform::allowed_core_count() < 2)
        GTEST_SKIP() << "files are read ahead only beside another core";
    struct step {
        const char* what;
        std::function<void()> before_load;
        std::function<void()> before_save;
        const char* extension;
    };
    const auto nothing = [] {};
    const step steps[] = {
        {"the same way", nothing, nothing, "png"},
        {"interlaced", [] { image_wrapper.set_png_interlace(true); }, nothing, "png"},
        {"scaled", nothing,
         [] { ASSERT_TRUE(image_wrapper.scale_to(150, 0, std::string_view("bilinear"))); }, "png"},
        {"jpg at 60", [] { image_wrapper.set_jpg_quality(60); }, nothing, "jpg"},
        {"jpg at 90", [] { image_wrapper.set_jpg_quality(90); }, nothing, "jpg"},
    };
    const std::string first_path =
        folder.write("first.tga", testing::tga_file(testing::pattern(256, 256)));
    std::vector<std::string> paths;
    for (const step& s : steps)
        paths.push_back(folder.write(
            std::string(s.what) + ".tga",
            testing::tga_file(testing::pattern(300, 200 + 8 * static_cast<int>(paths.size())))));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

    image_wrapper.set_png_interlace(false);
    ASSERT_TRUE(image_wrapper.load(first_path));
    for (std::size_t i = 0; i < 3; ++i)
        image_wrapper.expect_load(paths[i]);
    ASSERT_TRUE(image_wrapper.save(folder.file("first.png"), "png"));
    settle();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        steps[i].before_load();
        ASSERT_TRUE(image_wrapper.load(paths[i]));
        if (i + 3 < paths.size())
            image_wrapper.expect_load(paths[i + 3]);
        steps[i].before_save();
        ASSERT_TRUE(
            image_wrapper.save(folder.file("ahead" + std::to_string(i)), steps[i].extension));
        settle();
    }

    // The same saves again, of files loaded with nothing named.
    image_wrapper.set_png_interlace(false);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        steps[i].before_load();
        ASSERT_TRUE(image_wrapper.load(paths[i]));
        steps[i].before_save();
        const std::string plain = folder.file("plain" + std::to_string(i));
        ASSERT_TRUE(image_wrapper.save(plain, steps[i].extension));
        EXPECT_EQ(testing::read_file(folder.file("ahead" + std::to_string(i))),
                  testing::read_file(plain));
    }
    image_wrapper.set_png_interlace(false);
    image_wrapper.set_jpg_quality(99);
}

INSTANTIATE_TEST_SUITE_P(both_back_ends, read_ahead_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "helper" : "in_process"; });

// read_ahead_queue on its own, with encoders of the tests' own that note where they run and wait
// for the tests' signals under `guard`.
class read_ahead_queue_test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (platform::allowed_core_count() < 2)
            GTEST_SKIP() << "files are read ahead only beside another core";
    }
    // Targa files of pattern(width, height), one for each width, old enough to be read ahead.
    std::vector<std::string> settled_files(std::initializer_list<std::uint32_t> widths,
                                           std::uint32_t height) {
        std::vector<std::string> paths;
        for (const std::uint32_t width : widths)
            paths.push_back(folder.write(std::to_string(width) + ".tga",
                                         testing::tga_file(testing::pattern(width, height))));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return paths;
    }
    // Waits until `done` holds, for 10 s at most: whether it came.
    template <class Done>
    bool wait_until(Done done) {
        std::unique_lock lock(guard);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
    // `path` taken from `queue`, its file encoded ahead in `encoded`; the picture is not looked at.
    static bool take(read_ahead_queue& queue, const std::string& path, encoded_ahead& encoded) {
        decoded_image image;
        decode_outcome outcome;
        return queue.take(path.c_str(), image, outcome, encoded);
    }

    temp_folder folder;
    std::mutex guard;
    std::condition_variable changed;
};

// Once the saves to come are known, the pictures read are encoded beside the caller and their
// loads take the files made, and a change of the way of saving encodes the files left again.
TEST_F(read_ahead_queue_test, pictures_read_are_encoded_beside_the_caller_the_way_of_the_saves) {
    const auto paths = settled_files({64, 65, 66}, 32);
    // The threads the encodings ran on.
    std::vector<std::thread::id> threads;
    const auto marking = [&](std::uint8_t mark) {
        return [&, mark](const decoded_image& picture) {
            const std::lock_guard lock(guard);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
            return std::vector<std::uint8_t>{mark, static_cast<std::uint8_t>(picture.width)};
        };
    };
    read_ahead_queue queue;

    for (const std::string& path : paths)
        queue.name(path);
    queue.expect_saves(1, marking(1));
    EXPECT_TRUE(wait_until([&] { return threads.size() >= 3; }));
    encoded_ahead encoded;
    ASSERT_TRUE(take(queue, paths[0], encoded));
    EXPECT_EQ(encoded.way, 1U);
    EXPECT_EQ(encoded.bytes, (std::vector<std::uint8_t>{1, 64}));

    queue.expect_saves(2, marking(2));
    EXPECT_TRUE(wait_until([&] { return threads.size() >= 5; }));
    ASSERT_TRUE(take(queue, paths[1], encoded));
    EXPECT_EQ(encoded.way, 2U);
    EXPECT_EQ(encoded.bytes, (std::vector<std::uint8_t>{2, 65}));
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

// A load whose picture the reader is encoding encodes the next file meanwhile, on the loading
// thread: here the reader's encoding ends only once the next file's has begun elsewhere.
TEST_F(read_ahead_queue_test, a_load_waiting_for_the_readers_encoding_encodes_a_later_file) {
    const auto paths = settled_files({64, 65}, 32);
    // The thread each picture (by its width) was encoded on.
    std::map<std::uint32_t, std::thread::id> threads;
    read_ahead_queue queue;
    queue.expect_saves(1, [&](const decoded_image& picture) {
        std::unique_lock lock(guard);
        threads[picture.width] = std::this_thread::get_id();
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return threads.count(65) != 0; });
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(picture.width)};
    });
    queue.name(paths[0]);
    queue.name(paths[1]);
    ASSERT_TRUE(wait_until([&] { return threads.count(64) != 0; }));
    encoded_ahead encoded;
    ASSERT_TRUE(take(queue, paths[0], encoded));
    EXPECT_EQ(encoded.bytes, std::vector<std::uint8_t>{64});
    ASSERT_TRUE(take(queue, paths[1], encoded));
    EXPECT_EQ(encoded.bytes, std::vector<std::uint8_t>{65});
    EXPECT_NE(threads[64], std::this_thread::get_id());
    EXPECT_EQ(threads[65], std::this_thread::get_id());
}

// Files a load lets go are not encoded while it waits for the one being encoded: here the load of
// a file never named waits for the first file's encoding, and the second, read already, is not
// encoded after it.
TEST_F(read_ahead_queue_test, files_let_go_are_not_encoded_while_the_load_waits) {
    const auto paths = settled_files({4, 5, 6}, 4);
    std::vector<std::uint32_t> encoded_widths;
    bool first_may_end = false;
    read_ahead_queue queue;
    queue.name(paths[0]);
    queue.name(paths[1]);
    // Both small files are read long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue.expect_saves(1, [&](const decoded_image& picture) {
        std::unique_lock lock(guard);
        encoded_widths.push_back(picture.width);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return first_may_end; });
        return std::vector<std::uint8_t>{1};
    });
    ASSERT_TRUE(wait_until([&] { return !encoded_widths.empty(); }));
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::lock_guard lock(guard);
        first_may_end = true;
        changed.notify_all();
    });
    encoded_ahead encoded;
    EXPECT_FALSE(take(queue, paths[2], encoded));
    ending.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::lock_guard lock(guard);
    EXPECT_EQ(encoded_widths, std::vector<std::uint32_t>{4});
}

// A helper that ends while it reads the next file ahead may have ended on that file: the image in
// hand, unchanged since its load, is loaded again into a new helper and saved. Without a read-ahead
// the image went with the helper, and its save fails.
TEST_F(image_helper, a_helper_ending_while_it_reads_ahead_fails_no_save_of_the_image_in_hand) {
    const auto image = testing::pattern(64, 32);
    const std::string source = folder.write("source.tga", testing::tga_file(image));
    const std::string next = folder.write("next.tga", testing::tga_file(testing::pattern(8, 8)));
    ASSERT_TRUE(image_wrapper.load(source));
    image_wrapper.expect_load(next);
    const int first = image_wrapper.helper_pid();
    kill_and_wait(first);
    const std::string saved = folder.file("saved.tga");
    ASSERT_TRUE(image_wrapper.save(saved, std::string_view("tga")));
    EXPECT_NE(image_wrapper.helper_pid(), first);
    ASSERT_TRUE(image_wrapper.load(saved));
    ASSERT_TRUE(image_wrapper.capture_preview());
    EXPECT_EQ(image_wrapper.preview_copy()->rgba, image.rgba);

    kill_and_wait(image_wrapper.helper_pid());
    EXPECT_FALSE(image_wrapper.save(folder.file("lost.tga"), std::string_view("tga")));
}

class malformed_through_helper : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { image_wrapper.use_helper(helper_program(), 5000); }
    void TearDown() override { image_wrapper.run_in_process(); }
};

TEST_P(malformed_through_helper, fails_to_load_and_leaves_the_helper_alive) {
    EXPECT_FALSE(image_wrapper.load(testing::fixture_dir() + "/malformed/" + GetParam()));
    const int pid = image_wrapper.helper_pid();
    EXPECT_TRUE(process_alive(pid));
}

INSTANTIATE_TEST_SUITE_P(kept, malformed_through_helper,
                         ::testing::Values("crash-dds-cube-map-missing-faces.dds",
                                           "crash-psd-rle-table-truncated.psd",
                                           "hang-png-truncated-in-image-data.png",
                                           "runaway-bmp-header-only-4gb.bmp",
                                           "uninitialised-tga-rle-truncated.tga"));

// The helper's open descriptors as "number -> target".
std::vector<std::string> descriptors_of(int pid) {
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        found.push_back(entry.path().filename().string() + " -> " +
                        (target.string().rfind("socket:", 0) == 0 ? "socket" : target.string()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The helper starts in a process group of its own (a Ctrl-C on the terminal does not reach it in
// the middle of a load), outside the sanitizers under its address-space limit, and with its heap
// asked for huge pages.
TEST_F(image_helper, helper_has_its_own_group_address_space_limit_and_huge_page_heap) {
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a24_scorch.png")));
    const int pid = image_wrapper.helper_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid);
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max address space", 0) != 0) {
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(line.find("unlimited"), std::string::npos) << line;
#else
    EXPECT_NE(line.find(std::to_string(kHelperAddressSpaceBytes)), std::string::npos) << line;
#endif
    // Its heap is asked for huge pages, in the environment it started with.
    std::ifstream environment_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> environment;
    for (std::string entry; std::getline(environment_file, entry, '\0');)
        environment.push_back(entry);
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& entry) {
                                return entry.starts_with("GLIBC_TUNABLES=") &&
                                       entry.find("glibc.malloc.hugetlb=") != std::string::npos;
                            }),
              1);
}

// The one child process of `parent`; 0 while it has none.
int only_child_of(int parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    int pid = 0;
    children >> pid;
    return pid;
}

// True while the main thread of `pid` waits in open(2): here, opening a pipe nobody writes to.
bool blocked_in_open(int pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    constexpr long kOpen = 2;
    constexpr long kOpenAt = 257;
    return number == kOpen || number == kOpenAt;
}

bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// A program killed while its helper is stuck in a load: the helper holds none of the program's
// descriptors and ends with it instead of staying behind.
TEST(image_helper_parent, helper_stuck_in_a_load_ends_with_its_killed_parent) {
    temp_folder folder;
    const std::string fifo = folder.file("stuck.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = folder.file("log.txt");
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The program's output is a file it keeps open; the helper must not get it.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        image_wrapper.use_helper(helper_program(), 600000);
        image_wrapper.load(fifo);
        ::_exit(0);
    }
    // The helper opens the pipe for reading and waits there for a writer that never comes. (A
    // writer would end its wait: the load then finds no regular file and answers at once.)
    int helper = 0;
    while ((helper = only_child_of(program)) == 0 || !blocked_in_open(helper))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> expected = {"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null",
                                               "3 -> socket"};
    EXPECT_EQ(descriptors_of(helper), expected);

    ::kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    while (!ended(helper))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace velmira
