// The read-ahead queue: one reader thread takes the named files in turn, and each load waits for
// its own file only.
#include "tools/devil_wrapper/read_ahead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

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
    enum class state { waiting, reading, read };

    std::string path;
    state now = state::waiting;
    // The file as it was read, set only when our own readers decoded it.
    std::optional<platform::file_version> version;
    decoded_image image;
    decode_outcome outcome;

    std::uint64_t pixels() const { return version ? std::uint64_t{image.width} * image.height : 0; }

    // On the reader thread, without the queue's lock: touches nothing but this record. At most
    // `room` pixels are decoded.
    void read(std::uint64_t room) {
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
            if (!check.accepted() || std::uint64_t{check.width} * check.height > room)
                return;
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
    if (serving)
        return;
    serving = true;
    lock.unlock();
    // The last piece has run out of files, or is about to end.
    reader.join();
    if (!reader.start([this] { serve(); })) {
        lock.lock();
        files.pop_back();
        serving = false;
    }
}

void read_ahead_queue::serve() {
    std::unique_lock lock(guard);
    for (;;) {
        const auto next = std::find_if(files.begin(), files.end(), [](const auto& f) {
            return f->now == file::state::waiting;
        });
        if (next == files.end()) {
            serving = false;
            read.notify_all();
            return;
        }
        std::uint64_t held = 0;
        for (const auto& f : files)
            held += f->now == file::state::read ? f->pixels() : 0;
        file& reading = **next;
        reading.now = file::state::reading;
        lock.unlock();
        // Only this thread changes a file being read, and no one removes it meanwhile.
        reading.read(kMostPixelsReadAhead - std::min(held, kMostPixelsReadAhead));
        lock.lock();
        reading.now = file::state::read;
        read.notify_all();
    }
}

void read_ahead_queue::let_go_before(std::unique_lock<std::mutex>& lock, std::size_t end) {
    for (std::size_t i = 0; i < end;) {
        if (files[i]->now == file::state::waiting) {
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
        } else {
            ++i;
        }
    }
    read.wait(lock, [&] {
        return std::none_of(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(end),
                            [](const auto& f) { return f->now == file::state::reading; });
    });
    files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(end));
}

bool read_ahead_queue::take(const char* path, decoded_image& image, decode_outcome& outcome) {
    std::unique_lock lock(guard);
    const auto named =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->path == path; });
    if (named == files.end()) {
        let_go_before(lock, files.size());
        return false;
    }
    const auto position = static_cast<std::size_t>(named - files.begin());
    let_go_before(lock, position);
    // Now first in line: the reader takes it next, if it has not yet.
    read.wait(lock, [&] { return files.front()->now == file::state::read; });
    const std::unique_ptr<file> done = std::move(files.front());
    files.pop_front();
    lock.unlock();
    if (!done->version || platform::version_of(done->path) != done->version)
        return false;
    image = std::move(done->image);
    outcome = done->outcome;
    return true;
}

void read_ahead_queue::clear() {
    std::unique_lock lock(guard);
    let_go_before(lock, files.size());
}

}  // namespace velmira
