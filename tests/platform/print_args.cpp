// Test helper: prints its argument count, then each argument between '<' and '>', one per line.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::printf("<%s>\n", argv[i]);
    return 7;
}
