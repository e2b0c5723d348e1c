// velmira-imaged: the helper process that owns the image library for Velmira and velmira-cli, so
// that a damaged image can end only this process, never the program or its run. It ends with the
// program that started it, even when hung in the library.
#include "platform/helper_process.h"
#include "platform/memory.h"
#include "tools/devil_wrapper/image_helper_server.h"

// Before the libraries' initialisers, whose first allocations would start the heap.
[[gnu::section(".preinit_array"), gnu::used]] static void (*const start_heap)() =
    velmira::platform::start_heap_on_huge_page_boundary;

int main() {
    velmira::platform::keep_freed_memory();
    velmira::platform::exit_with_parent(velmira::platform::kHelperChannelFd);
    return velmira::serve_image_requests(velmira::platform::kHelperChannelFd);
}
