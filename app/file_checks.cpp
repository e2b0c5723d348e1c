// Existence and size tests, over the platform layer.
#include "app/file_checks.h"

#include "platform/files.h"

namespace velmira {

bool file_exists(const std::string& name) {
    return platform::exists(name);
}

std::uint32_t file_size(const std::string& name) {
    const auto size = platform::file_size(name);
    return size ? static_cast<std::uint32_t>(*size & 0xFFFFFFFFu) : 0;
}

}  // namespace velmira
