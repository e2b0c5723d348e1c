// Dispatch of helper requests to image_wrapper running in this process, that is to library_backend:
// the operations the wrapper's client side asks for run in the one back end that holds them.
#include "tools/devil_wrapper/image_helper_server.h"

#include <cstdint>
#include <vector>

#include "platform/helper_process.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/devil_wrapper/image_helper_protocol.h"

namespace velmira {

namespace {

void put_info(helper_message_out& out, const image_info& info) {
    out.u32(info.width).u32(info.height).u8(info.bytes_per_pixel).u32(info.mipmap_count);
}

helper_message_out answer_to(helper_message_in& in) {
    helper_message_out out;
    const auto op = static_cast<helper_op>(in.u8());
    auto done = [&](bool ok) -> helper_message_out& { return out.u8(ok ? 1 : 0); };
    switch (op) {
        case helper_op::generate_image:
            done(true).u32(image_wrapper.generate_image());
            break;
        case helper_op::delete_image:
            image_wrapper.delete_image(in.u32());
            done(true);
            break;
        case helper_op::set_speed_hint:
            image_wrapper.set_speed_hint(in.u8() != 0);
            done(true);
            break;
        case helper_op::set_dxtc_format:
            image_wrapper.set_dxtc_format(in.u32());
            done(true);
            break;
        case helper_op::build_mipmaps:
            done(image_wrapper.build_mipmaps(in.u8() != 0));
            break;
        case helper_op::set_jpg_quality:
            image_wrapper.set_jpg_quality(in.u32());
            done(true);
            break;
        case helper_op::set_rle_compression:
            image_wrapper.set_rle_compression(in.u8() != 0);
            done(true);
            break;
        case helper_op::set_png_interlace:
            image_wrapper.set_png_interlace(in.u8() != 0);
            done(true);
            break;
        case helper_op::load: {
            const std::string path = in.text();
            image_wrapper.count_colours_on_load(in.u8() != 0);
            const bool loaded = in.ok() && image_wrapper.load(path);
            put_info(done(loaded), image_wrapper.loaded_info());
            out.u32(image_wrapper.colour_count());
            break;
        }
        case helper_op::save: {
            const std::string path = in.text();
            const std::string extension = in.text();
            done(in.ok() && image_wrapper.save(path, std::string_view(extension)));
            break;
        }
        case helper_op::save_new_file: {
            const std::string path = in.text();
            const std::string extension = in.text();
            const new_file_save result =
                in.ok() ? image_wrapper.save_new_file(path, extension) : new_file_save::failed;
            done(result == new_file_save::saved).u8(result == new_file_save::unsupported ? 1 : 0);
            break;
        }
        case helper_op::is_rgb_or_rgba:
            done(image_wrapper.is_rgb_or_rgba());
            break;
        case helper_op::swap_colours:
            done(image_wrapper.swap_colours());
            break;
        case helper_op::convert_to_bgra:
            done(image_wrapper.convert_to_bgra());
            break;
        case helper_op::scale_to: {
            const std::uint32_t w = in.u32();
            const std::uint32_t h = in.u32();
            const std::string filter = in.text();
            const bool scaled = in.ok() && image_wrapper.scale_to(w, h, std::string_view(filter));
            put_info(done(scaled), image_wrapper.current_info());
            break;
        }
        case helper_op::capture_preview: {
            const bool captured = image_wrapper.capture_preview();
            const auto copy = image_wrapper.preview_copy();
            done(captured).u32(copy->width).u32(copy->height).blob(copy->rgba);
            break;
        }
        case helper_op::expect_load: {
            const std::string path = in.text();
            if (in.ok())
                image_wrapper.expect_load(path);
            done(in.ok());
            break;
        }
        case helper_op::release_pixels:
            image_wrapper.release_pixels();
            done(true);
            break;
        default:
            done(false);
            break;
    }
    return out;
}

}  // namespace

int serve_image_requests(int fd) {
    image_wrapper.run_in_process();
    for (;;) {
        std::uint8_t length[4];
        if (!platform::read_exact(fd, length, 4))
            return 0;
        const std::uint32_t size =
            length[0] | (length[1] << 8) | (length[2] << 16) | (std::uint32_t{length[3]} << 24);
        if (size == 0 || size > kMaxHelperFrameBytes)
            return 1;
        std::vector<std::uint8_t> request(size);
        if (!platform::read_exact(fd, request.data(), request.size()))
            return 0;
        helper_message_in in(request);
        const helper_message_out answer = answer_to(in);
        const auto answer_size = static_cast<std::uint32_t>(answer.bytes().size());
        const std::uint8_t answer_length[4] = {static_cast<std::uint8_t>(answer_size),
                                               static_cast<std::uint8_t>(answer_size >> 8),
                                               static_cast<std::uint8_t>(answer_size >> 16),
                                               static_cast<std::uint8_t>(answer_size >> 24)};
        if (!platform::write_exact(fd, answer_length, 4, answer.bytes().data(),
                                   answer.bytes().size()))
            return 0;
    }
}

}  // namespace velmira
