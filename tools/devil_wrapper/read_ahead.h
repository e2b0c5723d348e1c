// Files read and decoded ahead of their loads, on a thread beside the caller's: the next files of
// a batch, decoded (and encoded as the saves write them) while the image in hand is saved.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/spread_threads.h"
#include "tools/image_codecs/decoded_image.h"
#include "tools/image_codecs/image_decode.h"

namespace velmira {

// A picture's file made in memory before its save, and the way of saving that made it.
struct encoded_ahead {
    std::uint64_t way = 0;  // 0: none made
    std::vector<std::uint8_t> bytes;
};

// Makes a picture's file in memory as a save would write it; empty when it makes none.
using picture_encoder = std::function<std::vector<std::uint8_t>(const decoded_image&)>;

// The files named to be loaded next, oldest first, read one after the other on one thread of
// their own, and by the caller's thread while a load would otherwise wait for that one. Only our
// own readers decode them (never DevIL), and a load takes a picture only when the file is still
// the one that was read. Once the saves to come are known, the pictures read are also encoded as
// they would write them, in turn with the reads. Not thread-safe: one caller at a time (the back
// end).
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
    // The saves to come most likely write their pictures as `encode` does, a way of saving named
    // `way` (never 0; 0 with no `encode`: saves that make no file in memory, or none known): the
    // pictures read ahead are encoded so from now on, beside the caller. A way of saving named
    // before is let go; a picture being encoded that way is still taken with what it makes.
    void expect_saves(std::uint64_t way, picture_encoder encode);
    // Ends the read-ahead of `path` and puts its picture and outcome in `image` and `outcome`,
    // and its file encoded ahead, if one was made, in `encoded`, when our own readers decoded it
    // and the file has not changed since it was read; false, with all three untouched, otherwise.
    // A `path` the reader has not begun is read here; while the reader reads or encodes it, the
    // later named files' work it has not begun is done here meanwhile, one piece at a time, until
    // `path` is done. A picture whose encoding has not begun is taken without one. The files
    // named before `path` are let go with it, and every one when `path` was not named: those
    // named after it stay for their loads.
    bool take(const char* path, decoded_image& image, decode_outcome& outcome,
              encoded_ahead& encoded);
    // Lets every file go, waiting for those being read or encoded.
    void clear();

  private:
    struct file;
    using file_list = std::deque<std::unique_ptr<file>>;
    // With the lock held: the first file from `from` on with work not begun (a read, or an
    // encoding the way of the saves to come), or `end`.
    file_list::iterator next_work(file_list::iterator from);
    // With `lock` held: does the work of `f` that next_work found, on this thread, the lock let go
    // meanwhile.
    void work_on(std::unique_lock<std::mutex>& lock, file& f);
    // With `lock` held: starts the reader thread unless it runs; false when it cannot start.
    bool serve_beside(std::unique_lock<std::mutex>& lock);
    // On the reader thread: does the files' work in turn until none is left.
    void serve();
    // With `lock` held: reads `waiting` on this thread, the lock let go meanwhile.
    void read_one(std::unique_lock<std::mutex>& lock, file& waiting);
    // With `lock` held: encodes the picture of `read_file` the way of the saves to come, on this
    // thread, the lock let go meanwhile.
    void encode_one(std::unique_lock<std::mutex>& lock, file& read_file);
    // With the lock held: takes the files [first, end) out, their pixels off the count.
    void forget(std::size_t first, std::size_t end);
    // With `lock` held: lets the files before `end` go: the waiting ones at once, the others once
    // the reading or encoding in hand ends (none begins on them meanwhile).
    void let_go_before(std::unique_lock<std::mutex>& lock, std::size_t end);

    std::mutex guard;
    std::condition_variable read;  // a file was read or encoded, or the reader ran out of work
    file_list files;
    // The way of the saves to come (0: none known) and how it encodes; shared with the threads
    // encoding that way when it changes.
    std::uint64_t save_way = 0;
    std::shared_ptr<const picture_encoder> save_encoder;
    // Pixels of the files in `files` counted against the cap, as their checks found them.
    std::uint64_t pixels_held = 0;
    bool serving = false;
    // Last, so that it is joined before the rest goes.
    platform::side_thread reader;
};

}  // namespace velmira
