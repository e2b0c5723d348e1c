// One fuzz input for tbl_parser: arbitrary bytes loaded as a table, then searched and read with
// every reader. Shared by the libFuzzer target and the replay of the saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmira::fuzz {

// Writes `data` to a file of this process's own, loads it with a logging parser and runs
// searchex and the typed readers over it. Crashes or sanitizer reports are the only failures.
void run_parser_input(const std::uint8_t* data, std::size_t size);

}  // namespace velmira::fuzz
