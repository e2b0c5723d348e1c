// Test helper: prints its argument count, then each argument between '<' and '>', one per line.
// Started held, it first waits for its release, and prints nothing when it is not released.
#include <cstdio>

#include "platform/held_start.h"

int main(int argc, char** argv) {
    if (!velmira::platform::wait_for_release())
        return 9;
    std::printf("%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::printf("<%s>\n", argv[i]);
    return 7;
}
