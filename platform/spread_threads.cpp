// Threads started on chosen cores with pthread attributes, then given the caller's whole set.
#include "platform/spread_threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace velmira::platform {

std::vector<int> cores_to_start_on(const std::vector<int>& allowed, int here, unsigned count) {
    std::vector<int> others;
    const auto after = std::upper_bound(allowed.begin(), allowed.end(), here);
    for (auto it = after; it != allowed.end(); ++it)
        others.push_back(*it);
    for (auto it = allowed.begin(); it != after; ++it) {
        if (*it != here)
            others.push_back(*it);
    }
    std::vector<int> cores;
    if (others.empty())
        return cores;
    for (unsigned i = 1; i < count; ++i)
        cores.push_back(others[(i - 1) % others.size()]);
    return cores;
}

namespace {

struct part {
    const std::function<void(unsigned)>* body = nullptr;
    unsigned index = 0;
    const cpu_set_t* allowed = nullptr;  // null: the thread was started without a core
    pthread_t thread{};
};

void* run_part(void* argument) {
    const auto* p = static_cast<const part*>(argument);
    if (p->allowed != nullptr)
        ::pthread_setaffinity_np(::pthread_self(), sizeof(cpu_set_t), p->allowed);
    (*p->body)(p->index);
    return nullptr;
}

bool start(part& p, int core) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    if (core >= 0 && core < CPU_SETSIZE) {
        CPU_SET(core, &one);
        if (::pthread_attr_setaffinity_np(&attributes, sizeof one, &one) != 0)
            p.allowed = nullptr;
    } else {
        p.allowed = nullptr;
    }
    bool started = ::pthread_create(&p.thread, &attributes, run_part, &p) == 0;
    if (!started && p.allowed != nullptr) {
        // The core may have gone (a changed set, a processor taken offline): start it anywhere.
        p.allowed = nullptr;
        ::pthread_attr_destroy(&attributes);
        if (::pthread_attr_init(&attributes) != 0)
            return false;
        started = ::pthread_create(&p.thread, &attributes, run_part, &p) == 0;
    }
    ::pthread_attr_destroy(&attributes);
    return started;
}

// The cores threads 1 … count - 1 start on (see cores_to_start_on), with the calling thread's
// set in `allowed`; empty when that set cannot be read or holds no other core.
std::vector<int> cores_for(unsigned count, cpu_set_t& allowed) {
    CPU_ZERO(&allowed);
    if (::pthread_getaffinity_np(::pthread_self(), sizeof allowed, &allowed) != 0)
        return {};
    std::vector<int> listed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            listed.push_back(cpu);
    }
    return cores_to_start_on(listed, ::sched_getcpu(), count);
}

}  // namespace

unsigned allowed_core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

struct side_thread::state {
    std::mutex guard;
    std::condition_variable changed;
    std::function<void()> body;  // the piece given and not yet ended; empty otherwise
    bool quit = false;
    // The caller's set of cores, which each piece is given back once started on its core.
    cpu_set_t allowed{};
    bool spread = false;  // false: the thread runs wherever the scheduler puts it
    // What the thread was started with: it reads them once it runs.
    std::function<void(unsigned)> entry;
    part thread_part;

    void serve() {
        std::unique_lock lock(guard);
        for (;;) {
            changed.wait(lock, [&] { return quit || body; });
            if (quit)
                return;
            lock.unlock();
            if (spread)
                ::pthread_setaffinity_np(::pthread_self(), sizeof allowed, &allowed);
            body();
            lock.lock();
            body = nullptr;
            changed.notify_all();
        }
    }
};

side_thread::side_thread() = default;

side_thread::~side_thread() {
    join();
    if (!worker)
        return;
    {
        const std::lock_guard lock(worker->guard);
        worker->quit = true;
    }
    worker->changed.notify_all();
    ::pthread_join(worker->thread_part.thread, nullptr);
}

bool side_thread::start(std::function<void()> body) {
    if (busy)
        return false;
    cpu_set_t allowed;
    const std::vector<int> cores = cores_for(2, allowed);
    if (!worker) {
        auto next = std::make_unique<state>();
        next->entry = [s = next.get()](unsigned) { s->serve(); };
        // Started on its core and left there: each piece gives it the caller's set (serve). A
        // thread that cannot start there (a core gone) starts anywhere.
        part& p = next->thread_part;
        p.body = &next->entry;
        if (!velmira::platform::start(p, cores.empty() ? -1 : cores[0]) &&
            (cores.empty() || !velmira::platform::start(p, -1)))
            return false;
        worker = std::move(next);
    } else if (!cores.empty()) {
        // The thread waits for its piece: it wakes on the core chosen here.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores[0], &one);
        ::pthread_setaffinity_np(worker->thread_part.thread, sizeof one, &one);
    }
    {
        const std::lock_guard lock(worker->guard);
        worker->allowed = allowed;
        worker->spread = !cores.empty();
        worker->body = std::move(body);
    }
    worker->changed.notify_all();
    busy = true;
    return true;
}

void side_thread::join() {
    if (!busy)
        return;
    std::unique_lock lock(worker->guard);
    worker->changed.wait(lock, [&] { return !worker->body; });
    busy = false;
}

void run_spread(unsigned count, const std::function<void(unsigned)>& body) {
    if (count <= 1) {
        body(0);
        return;
    }
    cpu_set_t allowed;
    const std::vector<int> cores = cores_for(count, allowed);
    const auto parts = std::make_unique<part[]>(count);
    std::vector<unsigned> unstarted;
    for (unsigned i = 1; i < count; ++i) {
        part& p = parts[i];
        p.body = &body;
        p.index = i;
        p.allowed = cores.empty() ? nullptr : &allowed;
        if (!start(p, cores.empty() ? -1 : cores[i - 1])) {
            p.body = nullptr;
            unstarted.push_back(i);
        }
    }
    // The started threads use `parts` and `body` until they end: they are joined before an
    // exception from this thread's parts goes on.
    std::exception_ptr failure;
    try {
        body(0);
        for (const unsigned i : unstarted)
            body(i);
    } catch (...) {
        failure = std::current_exception();
    }
    for (unsigned i = 1; i < count; ++i) {
        if (parts[i].body != nullptr)
            ::pthread_join(parts[i].thread, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void run_in_bands(std::uint32_t rows, std::size_t work, std::size_t work_per_thread, unsigned most,
                  const std::function<void(std::uint32_t first, std::uint32_t end)>& band) {
    const unsigned cores = most != 0 ? most : std::max(1u, std::thread::hardware_concurrency());
    const auto threads = static_cast<std::uint32_t>(std::min<std::size_t>(
        {cores, std::max<std::size_t>(1, work / work_per_thread), std::max(1u, rows)}));
    const std::uint32_t size = (rows + threads - 1) / threads;
    run_spread(threads, [&](unsigned t) {
        const std::uint32_t first = std::min(rows, t * size);
        const std::uint32_t end = std::min(rows, first + size);
        if (first < end)
            band(first, end);
    });
}

}  // namespace velmira::platform
