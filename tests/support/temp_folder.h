// A fresh temporary folder per test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace velmira::testing {

class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    // The folder, without a trailing '/'.
    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;
    // Writes `bytes` to the file `name` in the folder and gives its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // Copies a file of the shared corpus into the folder and gives its path.
    std::string copy_from_corpus(const std::string& name) const;

  private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The corpus folder and the repository's test fixture folder.
std::string corpus_dir();
std::string fixture_dir();
// The folder that holds the built executables.
std::string bin_dir();

}  // namespace velmira::testing
