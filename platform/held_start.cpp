// The held program's side of a held start: one byte on standard input, then /dev/null there.
#include "platform/held_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmira::platform {

bool wait_for_release() {
    const char* held = std::getenv(kHeldStartVariable);
    if (held == nullptr || std::strcmp(held, kHeldStartValue) != 0)
        return true;
    // Nothing this program starts is held.
    ::unsetenv(kHeldStartVariable);
    char word = 0;
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, &word, 1);
    } while (got < 0 && errno == EINTR);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != STDIN_FILENO) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    return got == 1 && word == kReleaseByte;
}

}  // namespace velmira::platform
