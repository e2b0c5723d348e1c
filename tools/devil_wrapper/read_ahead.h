// Files read and decoded ahead of their loads, on a thread beside the caller's: the next files of
// a batch, decoded while the image in hand is saved.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/spread_threads.h"
#include "tools/image_codecs/decoded_image.h"
#include "tools/image_codecs/image_decode.h"

namespace velmira {

// The files named to be loaded next, oldest first, read one after the other on one thread of
// their own, and by the caller's thread while a load would otherwise wait for that one. Only our
// own readers decode them (never DevIL), and a load takes a picture only when the file is still
// the one that was read. Not thread-safe: one caller at a time (the back end).
class read_ahead_queue {
  public:
    // Files named and not yet loaded, at most: a further one is not read ahead.
    static constexpr std::size_t kMostFiles = 3;

    read_ahead_queue();
    read_ahead_queue(const read_ahead_queue&) = delete;
    read_ahead_queue& operator=(const read_ahead_queue&) = delete;
    ~read_ahead_queue();

    // Reads `path` ahead, after the files named before it, when this process may use more than
    // one core; nothing when it is named already.
    void name(const std::string& path);
    // Ends the read-ahead of `path` and puts its picture and outcome in `image` and `outcome`
    // when our own readers decoded it and the file has not changed since it was read; false, with
    // both untouched, otherwise. A `path` the reader has not begun is read here; while the reader
    // is on it, the later named files it has not begun are read here meanwhile, one at a time,
    // until `path` is read. The files named before `path` are let go with it, and every one when
    // `path` was not named: those named after it stay for their loads.
    bool take(const char* path, decoded_image& image, decode_outcome& outcome);
    // Lets every file go, waiting for the one being read.
    void clear();

  private:
    struct file;
    // On the reader thread: reads the waiting files in turn until none is left.
    void serve();
    // With `lock` held: reads `waiting` on this thread, the lock let go meanwhile.
    void read_one(std::unique_lock<std::mutex>& lock, file& waiting);
    // With the lock held: takes the files [first, end) out, their pixels off the count.
    void forget(std::size_t first, std::size_t end);
    // With `lock` held: lets the waiting files before `end` go, then waits for the one being
    // read, if it is before `end`.
    void let_go_before(std::unique_lock<std::mutex>& lock, std::size_t end);

    std::mutex guard;
    std::condition_variable read;  // a file was read, or the reader ran out of files
    std::deque<std::unique_ptr<file>> files;
    // Pixels of the files in `files` counted against the cap, as their checks found them.
    std::uint64_t pixels_held = 0;
    bool serving = false;
    // Last, so that it is joined before the rest goes.
    platform::side_thread reader;
};

}  // namespace velmira
