// Temporary folders for tests.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmira::testing {

temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmira-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot create a temporary folder";
    path_ = pattern;
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_folder::file(const std::string& name) const {
    return path_ + "/" + name;
}

std::string temp_folder::write(const std::string& name, const std::string& bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

std::string temp_folder::copy_from_corpus(const std::string& name) const {
    const std::string target = file(name);
    std::error_code error;
    std::filesystem::copy_file(corpus_dir() + "/" + name, target,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        ADD_FAILURE() << "cannot copy " << name << " from the corpus: " << error.message();
    return target;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string corpus_dir() {
    return VELMIRA_CORPUS_DIR;
}
std::string fixture_dir() {
    return VELMIRA_FIXTURE_DIR;
}
std::string bin_dir() {
    return VELMIRA_BIN_DIR;
}

}  // namespace velmira::testing
