// Who may use the image library's one working image, and the preview's load through that rule.
//
// The library holds a single working image: a load replaces it, and a save, a scaling or a copy
// works on whatever the last load left. A conversion run loads a file and then saves it (as its
// output or as a temporary copy); the preview loads, fits and copies the selected file. Were the
// preview's load to land between the run's load and save, the output would hold the previewed
// picture. So the run holds a claim on the working image from its first file to its last, and the
// preview only ever tries the claim: while a run holds it the preview gives up at once and never
// waits (it runs on the interface thread). Every load made under the claim is counted, so a
// sequence can also tell, before it saves, that no other load came after its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/devil_wrapper/preview_image.h"

namespace velmira {

class working_image_claim {
  public:
    // A conversion run takes the claim for its whole duration; it waits while a preview load is
    // under way (never longer than that one load). Runs may hold it together.
    void take_for_run();
    void release_run();

    // The preview takes the claim only when no run holds it and no other preview does; false at
    // once otherwise.
    bool try_take_for_preview();
    void release_preview();

    // True while any run holds the claim.
    bool held_by_run() const;

    // Every load of the working image is noted right before and right after it (and any other
    // change made outside a run's sequence, such as the preview's fitting); gives the new
    // count. A sequence whose own load took the count from n to exactly n + 2 (its two notes
    // and no other), and which still finds that count before and after its save, saves the
    // picture it loaded itself.
    std::uint64_t note_load();
    std::uint64_t loads() const;
};

// The program's one claim, beside the program's one image library wrapper.
working_image_claim& image_claim();

// What the preview panel shows of a loaded and fitted image, read while the preview held the claim
// (the sizes are the file's own, before fitting).
struct fitted_preview {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
    std::uint32_t colour_count = 0;
    std::uint32_t mipmap_count = 0;
    std::optional<std::string> compression;  // "DXT1" ... "DXT5" for such a dds file
    // The fitted picture; null when the copy failed.
    std::shared_ptr<const preview_image> picture;
};

enum class preview_outcome {
    ready,   // loaded and fitted; the result is filled
    failed,  // the file cannot be loaded or fitted
    busy,    // a conversion run holds the working image; nothing was asked of the library
};

// Loads `path` into the working image under the claim and fits it into `limit` x `limit` pixels,
// the width rule first (an image wider than the limit is fitted to its width, even when that
// leaves it taller than the limit), with the scaling filter `filter` (lower-cased in place).
// Interface thread; never waits for a run.
preview_outcome load_fitted_preview(const std::string& path, std::uint32_t limit, char* filter,
                                    fitted_preview& result);

}  // namespace velmira
