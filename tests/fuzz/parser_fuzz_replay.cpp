// Replays every saved fuzz input of tbl_parser (the minimised corpus and the named regression
// inputs) through the same driver as the fuzzer; a crash or sanitizer report fails the test.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "parser_fuzz_input.h"

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            velmira::fuzz::run_parser_input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
            ++replayed;
        }
        if (error) {
            std::cerr << "cannot list " << argv[i] << ": " << error.message() << "\n";
            return 1;
        }
    }
    std::cout << "replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}
