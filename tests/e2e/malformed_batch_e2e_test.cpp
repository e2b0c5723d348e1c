// velmira-cli over damaged and valid images: a batch of the kept malformed inputs ends with one
// line per file and a summary, every valid seed and corpus file still converts (to the same bytes
// without the image helper), and a batch goes on when its image helper is killed in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

namespace fs = std::filesystem;
using testing::temp_folder;

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool is_summary(const std::string& line) {
    return line == "All done!" || line == "All conversions have failed" ||
           line.rfind("Partial success: only ", 0) == 0;
}

// A private installation: velmira-cli and velmira-imaged copied into the test's folder, so the
// settings file written beside them is the test's own. Without the helper, velmira-cli loads the
// image library into its own processes.
std::string install(const temp_folder& folder, bool with_helper = true,
                    const std::string& name = "bin") {
    const std::string bin = folder.file(name);
    fs::create_directory(bin);
    for (const char* program : {"velmira-cli", "velmira-imaged"}) {
        if (with_helper || std::string(program) == "velmira-cli")
            fs::copy_file(testing::bin_dir() + "/" + program, bin + "/" + program);
    }
    return bin + "/velmira-cli";
}

std::string make_folder(const temp_folder& folder, const std::string& name) {
    fs::create_directory(folder.file(name));
    return folder.file(name);
}

platform::child_result convert_all(const std::string& cli, const std::string& output,
                                   const std::vector<std::string>& files) {
    // Two worker processes: the lines still come file by file, in order.
    std::vector<std::string> argv = {cli, "-j", "2", "-f", "png", "-o", output, "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    return platform::run_hidden_and_wait(argv);
}

TEST(malformed_batch, every_kept_input_fails_with_one_line_and_the_batch_ends) {
    temp_folder folder;
    const std::string cli = install(folder);
    const std::string output = make_folder(folder, "out");
    std::vector<std::string> files;
    const auto malformed = names_in(testing::fixture_dir() + "/malformed");
    // One folder, so the batch is one run with one summary.
    for (const auto& name : malformed) {
        files.push_back(folder.file(name));
        fs::copy_file(testing::fixture_dir() + "/malformed/" + name, files.back());
    }
    const std::string valid = folder.copy_from_corpus("a24_scorch.png");
    files.push_back(valid);

    const auto result = convert_all(cli, output, files);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const auto lines = lines_of(result.output);
    ASSERT_EQ(lines.size(), malformed.size() + 2) << result.output;
    for (std::size_t i = 0; i < malformed.size(); ++i)
        EXPECT_EQ(lines[i + 1], "Error: cannot load [" + malformed[i] + "]");
    EXPECT_EQ(lines.back(), "Partial success: only 1/" + std::to_string(files.size()) +
                                " file(s) were successfully processed");
    EXPECT_TRUE(fs::exists(output + "/a24_scorch.png"));
}

// Every file of a folder converts to png; the folder is given as one run.
void expect_all_convert(const std::string& source_folder) {
    temp_folder folder;
    const std::string cli = install(folder);
    const std::string output = make_folder(folder, "out");
    std::vector<std::string> files;
    for (const auto& name : names_in(source_folder)) {
        if (name == "MANIFEST.txt")
            continue;
        const std::string copy = folder.file(name);
        fs::copy_file(source_folder + "/" + name, copy);
        files.push_back(copy);
    }
    const auto result = convert_all(cli, output, files);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const auto lines = lines_of(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "All done!") << result.output;
    EXPECT_EQ(names_in(output).size(), files.size()) << result.output;
}

TEST(valid_batch, every_seed_variant_converts) {
    expect_all_convert(testing::fixture_dir() + "/images/seeds");
}

TEST(valid_batch, every_corpus_file_converts) {
    expect_all_convert(testing::corpus_dir());
}

// velmira-cli without its helper (the image library loaded in its own processes, on the first
// call) writes what it writes with the helper.
TEST(valid_batch, corpus_converts_alike_without_the_helper) {
    temp_folder folder;
    std::vector<std::string> files;
    for (const auto& name : names_in(testing::corpus_dir())) {
        if (name == "MANIFEST.txt")
            continue;
        files.push_back(folder.file(name));
        fs::copy_file(testing::corpus_dir() + "/" + name, files.back());
    }
    const std::string with_helper = make_folder(folder, "with");
    const std::string alone = make_folder(folder, "alone");
    const auto helped = convert_all(install(folder, true, "helped"), with_helper, files);
    const auto solo = convert_all(install(folder, false, "solo"), alone, files);
    EXPECT_EQ(helped.exit_code, 0) << helped.output;
    EXPECT_EQ(solo.exit_code, 0) << solo.output;
    EXPECT_EQ(solo.output, helped.output);
    ASSERT_EQ(names_in(alone), names_in(with_helper));
    for (const auto& name : names_in(alone)) {
        EXPECT_TRUE(testing::read_file(alone + "/" + name) ==
                    testing::read_file(with_helper + "/" + name))
            << name;
    }
}

// The process id of a child of `parent` whose command name is `name`; 0 when there is none.
int child_named(int parent, const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name.substr(0, 15))
            return std::stoi(pid);
    }
    return 0;
}

TEST(helper_killed, remaining_files_of_the_batch_convert) {
    temp_folder folder;
    const std::string cli = install(folder);
    const std::string output = make_folder(folder, "out");
    constexpr int kFiles = 12;
    // One process, so that its image helper is its own child.
    std::vector<std::string> argv = {cli, "-j", "1", "-f", "png", "-o", output, "--"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string copy = folder.file("wall" + std::to_string(100 + i) + ".jpg");
        fs::copy_file(testing::corpus_dir() + "/a20_rock02.jpg", copy);
        argv.push_back(copy);
    }
    const std::string log = folder.file("log.txt");
    std::vector<char*> c_argv;
    for (auto& argument : argv)
        c_argv.push_back(argument.data());
    c_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t cli_pid = 0;
    ASSERT_EQ(::posix_spawn(&cli_pid, cli.c_str(), &actions, nullptr, c_argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Kill the helper once the batch is under way: two outputs written, more to come.
    int helper = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (names_in(output).size() >= 2) {
            helper = child_named(cli_pid, "velmira-imaged");
            if (helper != 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(helper, 0);
    const std::size_t done_before_kill = names_in(output).size();
    ASSERT_LT(done_before_kill, std::size_t{kFiles}) << "the batch ended before the kill";
    ::kill(helper, SIGKILL);

    int status = 0;
    ASSERT_EQ(::waitpid(cli_pid, &status, 0), cli_pid);
    ASSERT_TRUE(WIFEXITED(status)) << "velmira-cli did not end by itself";
    const auto lines = lines_of(testing::read_file(log));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(is_summary(lines.back())) << lines.back();
    // At most the file in hand when the helper died fails, with the line of a failed load or save.
    const std::size_t converted = names_in(output).size();
    EXPECT_GE(converted, std::size_t{kFiles - 1});
    EXPECT_LE(lines.size(), 3u);
    if (lines.size() == 3) {
        EXPECT_TRUE(lines[1].rfind("Error: cannot load [wall", 0) == 0 ||
                    lines[1].rfind("Error: cannot save [wall", 0) == 0)
            << lines[1];
    }
    EXPECT_TRUE(fs::exists(output + "/wall" + std::to_string(100 + kFiles - 1) + ".png"));
}

// True while a process `pid` exists and has not yet ended (a zombie counts as ended).
bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// velmira-cli killed in the middle of a batch, its output a pipe as in `velmira-cli ... | tee`:
// the pipe reaches its end (no helper holds it) and the helper ends too.
TEST(cli_killed, helper_ends_with_it_and_holds_none_of_its_output) {
    temp_folder folder;
    const std::string cli = install(folder);
    const std::string output = make_folder(folder, "out");
    // One process, so that its image helper is its own child.
    std::vector<std::string> argv = {cli, "-j", "1", "-f", "png", "-o", output, "--"};
    for (int i = 0; i < 40; ++i) {
        const std::string copy = folder.file("wall" + std::to_string(100 + i) + ".jpg");
        fs::copy_file(testing::corpus_dir() + "/a20_rock02.jpg", copy);
        argv.push_back(copy);
    }
    std::vector<char*> c_argv;
    for (auto& argument : argv)
        c_argv.push_back(argument.data());
    c_argv.push_back(nullptr);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t cli_pid = 0;
    ASSERT_EQ(::posix_spawn(&cli_pid, cli.c_str(), &actions, nullptr, c_argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    int helper = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (helper == 0 && std::chrono::steady_clock::now() < give_up) {
        if (!names_in(output).empty())
            helper = child_named(cli_pid, "velmira-imaged");
        if (helper == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(helper, 0);
    ::kill(cli_pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(cli_pid, &status, 0), cli_pid);

    // Reads until every writer of the pipe is gone: a helper holding the pipe would keep this
    // waiting until the test's time runs out.
    char chunk[4096];
    while (::read(pipe_fds[0], chunk, sizeof chunk) > 0) {
    }
    ::close(pipe_fds[0]);
    while (process_running(helper))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SUCCEED();
}

}  // namespace
}  // namespace velmira
