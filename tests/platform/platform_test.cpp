// The operating-system layer on real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/helper_process.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace velmira::platform {
namespace {

using velmira::testing::read_file;
using velmira::testing::temp_folder;

const char* const kAwkwardName = "it's a \"strange\" file; $HOME & Ünïcødé.tga";

// An empty folder goes in one call; a full one with its files and folders; a link to a folder goes
// itself, its target stays; a folder that is not there counts as removed.
TEST(remove_folder_tree_test, removes_empty_and_full_folders_and_links_not_their_targets) {
    temp_folder root;
    const auto empty = root.file("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    EXPECT_TRUE(remove_folder_tree(empty));
    EXPECT_FALSE(exists(empty));

    const auto full = root.file("full");
    ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((full + "/inner").c_str(), 0700), 0);
    root.write("full/image", "x");
    root.write("full/inner/.image.part", "y");
    EXPECT_TRUE(remove_folder_tree(full));
    EXPECT_FALSE(exists(full));

    const auto target = root.file("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    root.write("target/kept", "z");
    const auto link = root.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(remove_folder_tree(link));
    EXPECT_EQ(read_file(target + "/kept"), "z");

    EXPECT_TRUE(remove_folder_tree(root.file("missing")));
}

TEST(move_replace_test, replaces_an_existing_target) {
    temp_folder folder;
    const auto from = folder.write("from.tga", "new");
    const auto to = folder.write("to.tga", "old");
    ASSERT_TRUE(move_replace(from, to));
    EXPECT_EQ(read_file(to), "new");
    EXPECT_FALSE(exists(from));
}

TEST(move_replace_test, crosses_file_systems_when_the_source_lives_on_another) {
    temp_folder here;
    const std::string shm = "/dev/shm";
    if (!is_enterable_folder(shm))
        GTEST_SKIP() << "no /dev/shm";
    const std::string from = shm + "/velmira-move-test-" + std::to_string(::getpid());
    {
        FILE* file = std::fopen(from.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("across", file);
        std::fclose(file);
    }
    const auto to = here.write("target.dds", "old");
    ASSERT_TRUE(move_replace(from, to));
    EXPECT_EQ(read_file(to), "across");
    EXPECT_FALSE(exists(from));
}

TEST(move_replace_test, fails_without_touching_the_target_when_the_source_is_missing) {
    temp_folder folder;
    const auto to = folder.write("to.tga", "old");
    EXPECT_FALSE(move_replace(folder.file("missing.tga"), to));
    EXPECT_EQ(read_file(to), "old");
}

TEST(files_test, awkward_names_work_end_to_end) {
    temp_folder folder;
    const auto path = folder.write(kAwkwardName, "12345");
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(file_size(path), 5u);
    const auto moved = folder.file(std::string("moved ") + kAwkwardName);
    ASSERT_TRUE(move_replace(path, moved));
    EXPECT_TRUE(remove_file(moved));
    EXPECT_FALSE(exists(moved));
    EXPECT_FALSE(remove_file(moved));
}

TEST(files_test, folders_count_as_existing_and_names_are_never_patterns) {
    temp_folder folder;
    folder.write("a1.tga", "x");
    EXPECT_FALSE(exists(folder.file("*.tga")));
    EXPECT_FALSE(exists(folder.file("a?.tga")));
    EXPECT_TRUE(exists(folder.file("a1.tga")));
    EXPECT_TRUE(exists(folder.write("*.tga", "x")));
    EXPECT_TRUE(exists(folder.path()));
    EXPECT_FALSE(exists(""));
}

TEST(files_test, sizes_and_folder_tests) {
    temp_folder folder;
    EXPECT_EQ(file_size(folder.write("empty", "")), 0u);
    EXPECT_EQ(file_size(folder.file("missing")), std::nullopt);
    EXPECT_EQ(file_size(folder.path()), std::nullopt);
    EXPECT_TRUE(is_enterable_folder(folder.path()));
    EXPECT_FALSE(is_enterable_folder(folder.file("empty")));
    ::mkdir(folder.file("locked").c_str(), 0600);
    if (::geteuid() != 0) {
        EXPECT_FALSE(is_enterable_folder(folder.file("locked")));
    }
}

// A file's version stays while nothing touches it, and changes when the file is replaced under its
// name, rewritten in place with as many bytes or has its times set back; only a version older than
// the file system's clock's tick counts as settled.
TEST(files_test, a_version_tells_every_change_of_a_file) {
    temp_folder folder;
    const std::string path = folder.write("file", "12345678");
    EXPECT_EQ(version_of(folder.file("missing")), std::nullopt);
    EXPECT_EQ(version_of(folder.path()), std::nullopt);
    const auto fresh = version_of(path);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(settled_for(*fresh, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(settled_for(*fresh, 50));
    EXPECT_EQ(version_of(path), fresh);

    struct change {
        const char* what;
        void (*make)(const std::string& path, const std::string& spare);
    };
    const change changes[] = {
        {"replaced",
         [](const std::string& p, const std::string& spare) {
             std::ofstream(spare) << "12345678";
             std::rename(spare.c_str(), p.c_str());
         }},
        {"rewritten",
         [](const std::string& p, const std::string&) { std::ofstream(p) << "87654321"; }},
        {"times set back",
         [](const std::string& p, const std::string&) {
             struct stat info {};
             ::stat(p.c_str(), &info);
             const timespec times[2] = {info.st_atim, info.st_mtim};
             std::ofstream(p) << "abcdefgh";
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         }},
    };
    for (const change& c : changes) {
        const auto before = version_of(path);
        // A change within the tick of the file system's clock that stamped `before` may not show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.make(path, folder.file("spare"));
        const auto after = version_of(path);
        ASSERT_TRUE(after) << c.what;
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(after->size, 8u) << c.what;
    }
}

// An unnamed file is written through its path and named once; it never takes the name of an
// entry that stands already, and one closed without a name leaves nothing in the folder. Entries
// are told by what stands at the name itself.
TEST(files_test, an_unnamed_file_gets_a_name_only_where_none_stands) {
    temp_folder folder;
    const std::string taken = folder.write("taken", "before");
    const int file = create_unnamed_file(folder.path());
    if (file < 0)
        GTEST_SKIP() << "this file system makes no unnamed files";
    std::ofstream(path_of_descriptor(file), std::ios::binary) << "written";
    EXPECT_FALSE(name_unnamed_file(file, taken));
    EXPECT_EQ(read_file(taken), "before");
    ASSERT_TRUE(name_unnamed_file(file, folder.file("named")));
    close_descriptor(file);
    EXPECT_EQ(read_file(folder.file("named")), "written");

    const int dropped = create_unnamed_file(folder.path());
    ASSERT_GE(dropped, 0);
    std::ofstream(path_of_descriptor(dropped), std::ios::binary) << "dropped";
    close_descriptor(dropped);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"named", "taken"}));
    EXPECT_EQ(create_unnamed_file(folder.file("missing")), -1);

    // A link that leads nowhere is an entry all the same.
    std::filesystem::create_symlink("nowhere", folder.file("dangling"));
    EXPECT_FALSE(has_no_entry(folder.file("dangling")));
    EXPECT_FALSE(has_no_entry(taken));
    EXPECT_TRUE(has_no_entry(folder.file("missing")));
    EXPECT_TRUE(has_no_entry(taken + "/inside"));
}

TEST(free_sibling_name_test, skips_taken_names) {
    temp_folder folder;
    const auto target = folder.file("a.dds");
    folder.write("a.dds.part0", "taken");
    EXPECT_EQ(free_sibling_name(target, "part"), target + ".part1");
}

// Hidden names up to the limit still get a sibling that can be created: the name is cut, never
// the folder, and a multi-byte character is never split.
TEST(free_sibling_name_test, long_names_are_cut_to_fit) {
    temp_folder folder;
    for (const std::size_t length : {236u, 245u, 250u, 255u}) {
        for (const std::string unit : {"x", "\xc3\xa9"}) {
            std::string name = ".";
            while (name.size() + unit.size() <= length)
                name += unit;
            const auto sibling = free_sibling_name(folder.file(name), "velmira-tmp");
            ASSERT_FALSE(sibling.empty());
            ASSERT_EQ(sibling.rfind(folder.path() + "/.", 0), 0u) << sibling;
            const std::string sibling_name = sibling.substr(folder.path().size() + 1);
            EXPECT_LE(sibling_name.size(), 255u);
            const auto tag = sibling_name.rfind(".velmira-tmp0");
            ASSERT_NE(tag, std::string::npos);
            EXPECT_EQ((tag - 1) % unit.size(), 0u) << sibling_name;
            std::ofstream(sibling) << "x";
            EXPECT_TRUE(remove_file(sibling)) << sibling;
        }
    }
}

TEST(process_test, a_path_reaches_the_child_as_one_argument) {
    temp_folder folder;
    const auto path = folder.file(kAwkwardName);
    const auto result = run_hidden_and_wait({VELMIRA_PRINT_ARGS, "/1", path, ""});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.output, "3\n</1>\n<" + path + ">\n<>\n");
}

TEST(process_test, a_missing_program_is_not_started) {
    EXPECT_FALSE(run_hidden_and_wait({"/nonexistent/program"}).started);
    EXPECT_FALSE(run_hidden_and_wait({}).started);
    EXPECT_FALSE(spawn_detached("/nonexistent/program"));
}

// No child of this process is left, running or unreaped.
bool no_child_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(process_test, a_held_child_runs_only_once_released) {
    temp_folder folder;
    const auto path = folder.file(kAwkwardName);
    held_child held = start_held({VELMIRA_PRINT_ARGS, "/1", path, ""});
    ASSERT_TRUE(held.holds());
    EXPECT_EQ(held.argv().size(), 4u);
    // Moved, the child goes along.
    held_child moved = std::move(held);
    EXPECT_FALSE(held.holds());
    const auto result = moved.release_and_wait();
    EXPECT_FALSE(moved.holds());
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.output, "3\n</1>\n<" + path + ">\n<>\n");
    EXPECT_TRUE(no_child_left());
}

TEST(process_test, a_held_child_never_released_ends_without_running) {
    {
        held_child held = start_held({VELMIRA_PRINT_ARGS, "x"});
        ASSERT_TRUE(held.holds());
        held.cancel();
        EXPECT_FALSE(held.holds());
        EXPECT_FALSE(held.release_and_wait().started);
        EXPECT_TRUE(no_child_left());
    }
    {
        // Out of scope unreleased: ended and reaped as well.
        const held_child held = start_held({VELMIRA_PRINT_ARGS, "x"});
        ASSERT_TRUE(held.holds());
    }
    EXPECT_TRUE(no_child_left());
    EXPECT_FALSE(start_held({"/nonexistent/program"}).holds());
    EXPECT_FALSE(start_held({}).holds());
}

// A program that does not wait for its release may end before it: its word is lost without a
// SIGPIPE here, and its output and status still come back.
TEST(process_test, a_held_child_that_ended_on_its_own_still_gives_its_result) {
    held_child held = start_held({"/bin/sh", "-c", "echo early; exit 5"});
    ASSERT_TRUE(held.holds());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto result = held.release_and_wait();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(result.output, "early\n");
}

TEST(process_test, a_detached_program_starts_without_waiting) {
    EXPECT_TRUE(spawn_detached(VELMIRA_PRINT_ARGS));
}

// The helper's heap on huge pages, whatever tunables the program was started with; a setting of
// the same tunable there is the user's and stays.
TEST(helper_environment_test, asks_for_a_huge_page_heap_and_keeps_the_rest) {
    struct example {
        std::vector<const char*> parent;
        std::vector<std::string> helper;
    };
    const example examples[] = {
        {{"HOME=/h", "LANG=C"}, {"HOME=/h", "LANG=C", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
        {{}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
        {{"GLIBC_TUNABLES=glibc.malloc.check=3", "A=1"},
         {"GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1", "A=1"}},
        {{"GLIBC_TUNABLES="}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
        {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}},
        {{"NOT_GLIBC_TUNABLES=x"},
         {"NOT_GLIBC_TUNABLES=x", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
    };
    for (const auto& [parent, helper] : examples) {
        std::vector<const char*> list = parent;
        list.push_back(nullptr);
        EXPECT_EQ(helper_environment(list.data()), helper);
    }
    EXPECT_EQ(helper_environment(nullptr).size(), 1u);
}

void ignore_signal(int) {}

// A send that a signal cuts short after part of the message went: write_exact goes on from the
// first byte not sent, in the head or in the body, and every byte arrives once and in order.
TEST(helper_channel_test, a_send_cut_short_goes_on_where_it_stopped) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the blocked send returns what it sent
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    for (const std::size_t body_size : {std::size_t{0}, std::size_t{3} << 20}) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // A head larger than the socket holds, so that a cut can fall inside it too.
        std::string head(std::size_t{1} << 20, '\0');
        std::string body(body_size, '\0');
        for (std::size_t i = 0; i < head.size(); ++i)
            head[i] = static_cast<char>(i * 3 + i / 4093);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 7 + i / 4096);
        bool sent = false;
        std::thread writer([&] {
            sent = write_exact(fds[0], head.data(), head.size(), body.data(), body.size());
        });
        // The writer blocks on the full socket; each signal cuts its send short, and a little of
        // the message is read before the next.
        std::string received(head.size() + body.size(), '\0');
        constexpr std::size_t kSlice = 65536;
        bool read = true;
        for (std::size_t cut = 0; cut < 5; ++cut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            read = read && read_exact(fds[1], received.data() + cut * kSlice, kSlice);
        }
        read =
            read && read_exact(fds[1], received.data() + 5 * kSlice, received.size() - 5 * kSlice);
        // A writer that would send more than the message fails instead of waiting for ever.
        ::shutdown(fds[1], SHUT_RDWR);
        writer.join();
        EXPECT_TRUE(read) << body_size;
        EXPECT_TRUE(sent) << body_size;
        EXPECT_TRUE(received == head + body) << body_size;
        ::close(fds[0]);
        ::close(fds[1]);
    }
    ::sigaction(SIGUSR1, &before, nullptr);
}

TEST(clock_test, milliseconds_do_not_go_backwards) {
    const auto first = milliseconds();
    EXPECT_GE(milliseconds(), first);
    const auto now = now_local();
    EXPECT_GE(now.year, 2000);
    EXPECT_GE(now.month, 1);
}

}  // namespace
}  // namespace velmira::platform
