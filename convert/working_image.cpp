// The working image's claim and the preview's load under it.
#include "convert/working_image.h"

#include <condition_variable>
#include <mutex>

#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {

namespace {

struct claim_state {
    std::mutex mutex;
    std::condition_variable released;
    int runs = 0;
    bool preview = false;
    std::uint64_t loads = 0;
};

claim_state& state() {
    // Never destroyed: a worker abandoned at the end of the program may still release it.
    static claim_state* shared = new claim_state();
    return *shared;
}

// Releases the preview's claim on every way out of the load.
class preview_hold {
  public:
    explicit preview_hold(working_image_claim& claim) : claim_(claim) {}
    ~preview_hold() { claim_.release_preview(); }
    preview_hold(const preview_hold&) = delete;
    preview_hold& operator=(const preview_hold&) = delete;

  private:
    working_image_claim& claim_;
};

}  // namespace

void working_image_claim::take_for_run() {
    claim_state& s = state();
    std::unique_lock lock(s.mutex);
    s.released.wait(lock, [&] { return !s.preview; });
    ++s.runs;
}

void working_image_claim::release_run() {
    claim_state& s = state();
    std::lock_guard lock(s.mutex);
    if (s.runs > 0)
        --s.runs;
}

bool working_image_claim::try_take_for_preview() {
    claim_state& s = state();
    std::lock_guard lock(s.mutex);
    if (s.runs > 0 || s.preview)
        return false;
    s.preview = true;
    return true;
}

void working_image_claim::release_preview() {
    claim_state& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.preview = false;
    }
    s.released.notify_all();
}

bool working_image_claim::held_by_run() const {
    claim_state& s = state();
    std::lock_guard lock(s.mutex);
    return s.runs > 0;
}

std::uint64_t working_image_claim::note_load() {
    claim_state& s = state();
    std::lock_guard lock(s.mutex);
    return ++s.loads;
}

std::uint64_t working_image_claim::loads() const {
    claim_state& s = state();
    std::lock_guard lock(s.mutex);
    return s.loads;
}

working_image_claim& image_claim() {
    static working_image_claim claim;
    return claim;
}

preview_outcome load_fitted_preview(const std::string& path, std::uint32_t limit, char* filter,
                                    fitted_preview& result) {
    working_image_claim& claim = image_claim();
    if (!claim.try_take_for_preview())
        return preview_outcome::busy;
    const preview_hold hold(claim);
    claim.note_load();
    const bool loaded = image_wrapper.load(path);
    claim.note_load();
    if (!loaded)
        return preview_outcome::failed;
    bool fitted = true;
    if (image_wrapper.width() > limit) {
        fitted = image_wrapper.scale_to(limit, 0, filter);
    } else if (image_wrapper.height() > limit) {
        fitted = image_wrapper.scale_to(0, limit, filter);
    }
    // The fitting changes the working image too.
    claim.note_load();
    if (!fitted)
        return preview_outcome::failed;
    result.width = image_wrapper.width();
    result.height = image_wrapper.height();
    result.bits_per_pixel = image_wrapper.bits_per_pixel();
    result.colour_count = image_wrapper.colour_count();
    result.mipmap_count = image_wrapper.mipmap_count();
    result.compression = image_wrapper.probe_dds_compression(path);
    result.picture = image_wrapper.capture_preview() ? image_wrapper.preview_copy() : nullptr;
    return preview_outcome::ready;
}

}  // namespace velmira
