// The conversion engine's image codec over the program's one image library wrapper.
#include "convert/image_codec.h"
#include "tools/devil_wrapper.h"

namespace velmira {

namespace {

class wrapper_codec final : public image_codec {
  public:
    bool load(const std::string& path) override { return image_wrapper.load(path); }
    bool save(const std::string& path, const std::string& extension) override {
        std::string type = extension;
        return image_wrapper.save(path, type);
    }
    std::uint32_t width() const override { return image_wrapper.width(); }
    std::uint32_t height() const override { return image_wrapper.height(); }
    bool is_power_of_two(std::uint32_t n) const override {
        return devil_wrapper::is_power_of_two(n);
    }
};

}  // namespace

image_codec& wrapper_image_codec() {
    // Never destroyed: a worker abandoned at program end may still hold it.
    static wrapper_codec* codec = new wrapper_codec();
    return *codec;
}

}  // namespace velmira
