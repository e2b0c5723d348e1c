// Existence and size tests on files, as the engine and the interface use them.
#pragma once

#include <cstdint>
#include <string>

namespace velmira {

// True when an entry of exactly this name exists; folders count. Every caller asks about one
// named file (Velmira.ini, the Ombrack executable, a producer), so the name is never a pattern: an
// installation folder such as "/opt/game [v2]" or "what?" works like any other.
bool file_exists(const std::string& name);

// Size of the file in bytes (its low 32 bits) when it can be opened for reading; 0 otherwise.
std::uint32_t file_size(const std::string& name);

}  // namespace velmira
