// The helper's side of velmira-imaged: answers the wrapper's requests with the in-process
// image_wrapper, one at a time, until the wrapper closes the socket.
#pragma once

namespace velmira {

// Serves requests arriving on descriptor `fd` until end of stream or a malformed frame; gives the
// process exit status (0 after a clean end). Switches image_wrapper to run in this process first.
int serve_image_requests(int fd);

}  // namespace velmira
