// libFuzzer entry point for tbl_parser (built by scripts/fuzz with clang).
#include <cstddef>
#include <cstdint>

#include "parser_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmira::fuzz::run_parser_input(data, size);
    return 0;
}
