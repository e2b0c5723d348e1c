// Existence and size tests on files, as the engine and the interface use them.
#pragma once

#include <cstdint>
#include <string>

namespace velmira {

// True when a search for `name` finds at least one entry; folders count, '*' and '?' are wildcards.
bool file_exists(const std::string& name);

// Size of the file in bytes (its low 32 bits) when it can be opened for reading; 0 otherwise.
std::uint32_t file_size(const std::string& name);

}  // namespace velmira
