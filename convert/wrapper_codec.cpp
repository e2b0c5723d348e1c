// The conversion engine's image codec over the program's one image library wrapper.
#include <atomic>

#include "convert/image_codec.h"
#include "convert/working_image.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {

namespace {

class wrapper_codec final : public image_codec {
  public:
    bool load(const std::string& path) override {
        working_image_claim& claim = image_claim();
        const std::uint64_t before = claim.note_load();
        const bool loaded = image_wrapper.load(path);
        const std::uint64_t after = claim.note_load();
        // Another load noted between ours leaves the working image's content in doubt: nothing
        // is saved from it.
        own_load_ = loaded && after == before + 1 ? after : 0;
        return loaded;
    }
    bool save(const std::string& path, const std::string& extension) override {
        // Only the picture of this codec's own last load is ever written: a load by anyone else
        // since then fails the save (before it, or after it, when it came in during the save).
        working_image_claim& claim = image_claim();
        const std::uint64_t own = own_load_.load();
        if (own == 0 || claim.loads() != own)
            return false;
        std::string type = extension;
        const bool saved = image_wrapper.save(path, type);
        return saved && claim.loads() == own;
    }
    void release_pixels() override {
        working_image_claim& claim = image_claim();
        const std::uint64_t own = own_load_.exchange(0);
        // A picture someone else loaded since is theirs to keep.
        if (own == 0 || claim.loads() != own)
            return;
        claim.note_load();
        image_wrapper.release_pixels();
    }
    void expect_load(const std::string& path) override { image_wrapper.expect_load(path); }
    std::uint32_t width() const override { return image_wrapper.width(); }
    std::uint32_t height() const override { return image_wrapper.height(); }
    bool is_power_of_two(std::uint32_t n) const override {
        return devil_wrapper::is_power_of_two(n);
    }

  private:
    // The claim's load count right after this codec's last load; 0 when that load failed or
    // another load was noted during it.
    std::atomic<std::uint64_t> own_load_{0};
};

}  // namespace

image_codec& wrapper_image_codec() {
    // Never destroyed: a worker abandoned at program end may still hold it.
    static wrapper_codec* codec = new wrapper_codec();
    return *codec;
}

}  // namespace velmira
