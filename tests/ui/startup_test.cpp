// The start-up and shutdown sequence: the configuration written when missing or empty, read in
// every case, saved at the end unless a restart has saved it already.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "app/startup.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

using testing::read_file;
using testing::temp_folder;

// Bytes of the process that are resident in memory now.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total_pages = 0;
    std::size_t resident_pages = 0;
    statm >> total_pages >> resident_pages;
    return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class recording_window : public modal_window {
  public:
    explicit recording_window(std::function<void()> during) : during_(std::move(during)) {}
    void run_modal() override { during_(); }

  private:
    std::function<void()> during_;
};

class startup_test : public ::testing::Test {
  protected:
    void SetUp() override {
        set_config_folder(temp.path());
        settings = settings_record{};
        restart_requested = false;
    }
    void TearDown() override {
        set_config_folder(std::string());
        restart_requested = false;
    }

    // Runs the whole sequence with `during` as the main window's modal run.
    bool run(std::function<void()> during) {
        return run_application(
            [&] { return std::make_unique<recording_window>(std::move(during)); });
    }

    std::string ini() const { return read_file(temp.file("Velmira.ini")); }

    temp_folder temp;
};

TEST_F(startup_test, first_start_writes_the_defaults_reads_them_and_writes_again_at_the_end) {
    std::string during_run;
    bool buffer_ready = false;
    ASSERT_TRUE(run([&] {
        during_run = ini();
        buffer_ready = selection_buffer != nullptr && selection_buffer_size == 30000;
        EXPECT_EQ(settings.default_output_format, "dds");
        EXPECT_EQ(settings.default_input_directory, "n/a");
        EXPECT_EQ(settings.jpg_quality, 75);
    }));
    EXPECT_TRUE(buffer_ready);
    EXPECT_NE(during_run.find("$default output format:\t\t\tdds"), std::string::npos);
    EXPECT_NE(during_run.find("$jpg_quality:\t\t\t\t75"), std::string::npos);
    EXPECT_EQ(selection_buffer, nullptr);
    EXPECT_NE(ini().find("#eof"), std::string::npos);
}

TEST_F(startup_test, empty_configuration_file_is_replaced_by_the_defaults_before_reading) {
    temp.write("Velmira.ini", "");
    std::string during_run;
    run([&] { during_run = ini(); });
    EXPECT_NE(during_run.find("$default input format:\t\t\tall"), std::string::npos);
}

TEST_F(startup_test, saved_values_are_read_and_the_buffer_takes_their_size) {
    temp.write("Velmira.ini", "$default max file selection buffer:\t12345\n$jpg_quality:\t50\n");
    std::size_t size = 0;
    int quality = 0;
    run([&] {
        size = selection_buffer_size;
        quality = settings.jpg_quality;
    });
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(quality, 50);
}

TEST_F(startup_test, the_largest_buffer_size_is_a_limit_that_costs_no_memory_up_front) {
    temp.write("Velmira.ini", "$default max file selection buffer:\t2147483647\n");
    const std::size_t before = resident_bytes();
    std::size_t size = 0;
    std::size_t grown = 0;
    std::string first;
    ASSERT_TRUE(run([&] {
        size = selection_buffer_size;
        // The block reads as empty, and a selection written at its start is read back.
        first = std::string(selection_buffer);
        std::memcpy(selection_buffer, "/a\0b.png\0", 10);
        first += std::string(selection_buffer);
        const std::size_t now = resident_bytes();
        grown = now > before ? now - before : 0;
    }));
    EXPECT_EQ(size, 2147483647u);
    EXPECT_EQ(first, "/a");
    EXPECT_LT(grown, std::size_t{64} << 20) << "resident memory grew by " << grown << " bytes";
    EXPECT_EQ(selection_buffer, nullptr);
    EXPECT_NE(ini().find("$default max file selection buffer:\t2147483647"), std::string::npos);
}

TEST_F(startup_test, a_changed_output_format_is_saved_at_the_end) {
    run([] { settings.default_output_format.assign("png"); });
    EXPECT_NE(ini().find("$default output format:\t\t\tpng"), std::string::npos);
}

TEST_F(startup_test, restart_leaves_the_configuration_file_as_restart_wrote_it) {
    run([] {
        settings.default_output_format.assign("png");
        restart_requested = true;
    });
    EXPECT_NE(ini().find("$default output format:\t\t\tdds"), std::string::npos);
    EXPECT_EQ(ini().find("png\t"), std::string::npos);
}

TEST_F(startup_test, a_larger_buffer_chosen_during_the_run_counts_from_the_next_start) {
    std::size_t size_at_end = 0;
    run([&] {
        settings.default_max_file_selection_buffer = 50000;
        size_at_end = selection_buffer_size;
    });
    EXPECT_EQ(size_at_end, 30000u);
    EXPECT_NE(ini().find("$default max file selection buffer:\t50000"), std::string::npos);
}

}  // namespace
}  // namespace velmira
