// Interrupt requests taken by sigwait on a dedicated thread.
#include "platform/interrupts.h"

#include <signal.h>

#include <thread>
#include <utility>

namespace velmira::platform {

bool watch_interrupts(std::function<void(int signal)> on_signal) {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGHUP);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &watched, &previous) != 0)
        return false;
    try {
        std::thread([watched, on_signal = std::move(on_signal)] {
            for (;;) {
                int signal = 0;
                if (::sigwait(&watched, &signal) == 0)
                    on_signal(signal);
            }
        }).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    return true;
}

}  // namespace velmira::platform
