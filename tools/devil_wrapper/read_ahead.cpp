// The read-ahead queue: one reader thread takes the named files' work in turn (each file's read,
// then its encoding once the saves to come are known), a load waits for its own file only, and the
// loading thread does the later files' work rather than wait idle.
#include "tools/devil_wrapper/read_ahead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/image_file.h"

namespace velmira {

namespace {

// Most pixels held ahead, all files together (4096 x 4096): they stand beside the picture in hand
// until their loads, and a file that would pass this waits for its turn.
constexpr std::uint64_t kMostPixelsReadAhead = std::uint64_t{1} << 24;
// Largest file read ahead: such a picture of four bytes a pixel, uncompressed, with room to spare.
constexpr std::uint64_t kMostBytesReadAhead = kMostPixelsReadAhead * 4 + (std::uint64_t{1} << 20);
// A file is read ahead only when it last changed at least this long ago: a change within the
// same tick of the file system's clock could leave its version as it was.
constexpr std::int64_t kSettledMs = 100;

}  // namespace

struct read_ahead_queue::file {
    enum class state { waiting, reading, read, encoding };

    std::string path;
    state now = state::waiting;
    // The file as it was read, set only when our own readers decoded it.
    std::optional<platform::file_version> version;
    decoded_image image;
    decode_outcome outcome;
    // The file encoded ahead, and the way of saving last tried on it (0: none), made or not.
    encoded_ahead encoded;
    std::uint64_t tried_way = 0;
    // Let go by a load, which waits for the work on it in hand: no further work begins.
    bool let_go = false;

    // Whether the queue's way of saving `way` is still to be tried on this file's picture.
    bool to_encode(std::uint64_t way) const {
        return now == state::read && !let_go && version && way != 0 && tried_way != way;
    }

    // Pixels counted against the queue's cap for this file, from its check on.
    std::uint64_t pixels = 0;

    // Without the queue's lock, by the one thread that marked it `reading`: touches nothing but
    // this record, and the queue's count of pixels through `fits`, which counts the picture's
    // pixels against the cap when they fit under it.
    template <class Fits>
    void read(const Fits& fits) {
        try {
            const auto before = platform::version_of(path);
            if (!before || !platform::settled_for(*before, kSettledMs) ||
                before->size > kMostBytesReadAhead)
                return;
            auto bytes = read_image_file(path);
            // A file that changed while it was read is read again by its load.
            if (!bytes || platform::version_of(path) != before)
                return;
            const image_check_result check = check_image(*bytes);
            const std::uint64_t checked = std::uint64_t{check.width} * check.height;
            if (!check.accepted() || !fits(checked))
                return;
            pixels = checked;
            outcome = decode_without_devil(
                *bytes, image, [&] { bytes.reset(); }, &check);
            if (outcome.status == decode_status::loaded)
                version = before;
        } catch (const std::exception&) {
            // Out of memory, for one: the load does the work again, and meets the failure itself.
            version.reset();
        }
    }
};

read_ahead_queue::read_ahead_queue() = default;

read_ahead_queue::~read_ahead_queue() {
    clear();
}

void read_ahead_queue::name(const std::string& path) {
    std::unique_lock lock(guard);
    if (path.empty() || files.size() == kMostFiles ||
        std::any_of(files.begin(), files.end(), [&](const auto& f) { return f->path == path; }) ||
        platform::allowed_core_count() < 2)
        return;
    files.push_back(std::make_unique<file>());
    files.back()->path = path;
    if (!serve_beside(lock))
        files.pop_back();
}

void read_ahead_queue::expect_saves(std::uint64_t way, picture_encoder encode) {
    std::unique_lock lock(guard);
    if (way == save_way)
        return;
    save_way = encode ? way : 0;
    save_encoder = encode ? std::make_shared<const picture_encoder>(std::move(encode)) : nullptr;
    if (next_work(files.begin()) != files.end())
        serve_beside(lock);
}

bool read_ahead_queue::serve_beside(std::unique_lock<std::mutex>& lock) {
    if (serving)
        return true;
    serving = true;
    lock.unlock();
    // The last piece has run out of work, or is about to end.
    reader.join();
    const bool started = reader.start([this] { serve(); });
    lock.lock();
    if (!started)
        serving = false;
    return started;
}

read_ahead_queue::file_list::iterator read_ahead_queue::next_work(file_list::iterator from) {
    return std::find_if(from, files.end(), [&](const auto& f) {
        return f->now == file::state::waiting || f->to_encode(save_way);
    });
}

void read_ahead_queue::work_on(std::unique_lock<std::mutex>& lock, file& f) {
    if (f.now == file::state::waiting)
        read_one(lock, f);
    else
        encode_one(lock, f);
}

void read_ahead_queue::read_one(std::unique_lock<std::mutex>& lock, file& waiting) {
    waiting.now = file::state::reading;
    lock.unlock();
    // Only this thread changes a file being read, and no one removes it meanwhile.
    waiting.read([this](std::uint64_t pixels) {
        const std::lock_guard counting(guard);
        if (pixels > kMostPixelsReadAhead - pixels_held)
            return false;
        pixels_held += pixels;
        return true;
    });
    lock.lock();
    waiting.now = file::state::read;
    read.notify_all();
}

void read_ahead_queue::encode_one(std::unique_lock<std::mutex>& lock, file& read_file) {
    const std::uint64_t way = save_way;
    const std::shared_ptr<const picture_encoder> encode = save_encoder;
    read_file.now = file::state::encoding;
    lock.unlock();
    // Only this thread touches a file being encoded, and no one removes it meanwhile.
    encoded_ahead made{way, {}};
    try {
        made.bytes = (*encode)(read_file.image);
    } catch (const std::exception&) {
        // Out of memory, for one: the save encodes the picture itself, and meets the failure.
        made.bytes.clear();
    }
    lock.lock();
    read_file.tried_way = way;
    if (!made.bytes.empty())
        read_file.encoded = std::move(made);
    read_file.now = file::state::read;
    read.notify_all();
}

void read_ahead_queue::serve() {
    std::unique_lock lock(guard);
    for (;;) {
        const auto next = next_work(files.begin());
        if (next == files.end()) {
            serving = false;
            read.notify_all();
            return;
        }
        work_on(lock, **next);
    }
}

void read_ahead_queue::forget(std::size_t first, std::size_t end) {
    const auto from = files.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = files.begin() + static_cast<std::ptrdiff_t>(end);
    for (auto f = from; f != to; ++f)
        pixels_held -= (*f)->pixels;
    files.erase(from, to);
}

void read_ahead_queue::let_go_before(std::unique_lock<std::mutex>& lock, std::size_t end) {
    for (std::size_t i = 0; i < end;) {
        if (files[i]->now == file::state::waiting) {
            forget(i, i + 1);
            --end;
        } else {
            files[i]->let_go = true;
            ++i;
        }
    }
    read.wait(lock, [&] {
        return std::all_of(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(end),
                           [](const auto& f) { return f->now == file::state::read; });
    });
    forget(0, end);
}

bool read_ahead_queue::take(const char* path, decoded_image& image, decode_outcome& outcome,
                            encoded_ahead& encoded) {
    std::unique_lock lock(guard);
    const auto named =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->path == path; });
    if (named == files.end()) {
        let_go_before(lock, files.size());
        return false;
    }
    const auto position = static_cast<std::size_t>(named - files.begin());
    let_go_before(lock, position);
    // Now first in line. One not yet begun is read here rather than waited for; while the reader
    // reads or encodes it, a later one's work not yet begun is done here meanwhile, so that both
    // cores work.
    file& wanted = *files.front();
    while (wanted.now != file::state::read) {
        if (wanted.now == file::state::waiting) {
            read_one(lock, wanted);
            continue;
        }
        const auto later = next_work(files.begin() + 1);
        if (later == files.end())
            read.wait(lock, [&] { return wanted.now == file::state::read; });
        else
            work_on(lock, **later);
    }
    const std::unique_ptr<file> done = std::move(files.front());
    pixels_held -= done->pixels;
    files.pop_front();
    lock.unlock();
    if (!done->version || platform::version_of(done->path) != done->version)
        return false;
    image = std::move(done->image);
    outcome = done->outcome;
    encoded = std::move(done->encoded);
    return true;
}

void read_ahead_queue::clear() {
    std::unique_lock lock(guard);
    let_go_before(lock, files.size());
}

}  // namespace velmira
