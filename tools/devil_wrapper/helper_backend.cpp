// The proxy back end: devil_wrapper's operations as requests to velmira-imaged.
#include "tools/devil_wrapper/helper_backend.h"

#include <utility>
#include <vector>

#include "app/paths.h"
#include "platform/files.h"
#include "tools/devil_wrapper/devil_names.h"
#include "tools/devil_wrapper/image_helper_protocol.h"

namespace velmira {

namespace {

helper_message_out request_of(helper_op op) {
    helper_message_out request;
    request.u8(static_cast<std::uint8_t>(op));
    return request;
}

image_info read_info(helper_message_in& in) {
    image_info info;
    info.width = in.u32();
    info.height = in.u32();
    info.bytes_per_pixel = in.u8();
    info.mipmap_count = in.u32();
    return info;
}

// Time a request may take beyond the base: 1 s per 4 MiB of a file to load, per 4 megapixels of
// the image to work on.
std::uint64_t extra_ms_for_file(std::uint64_t bytes) {
    return bytes / 4194;
}
std::uint64_t extra_ms_for_image(const image_info& info) {
    return std::uint64_t{info.width} * info.height / 4194;
}

}  // namespace

helper_backend::helper_backend(const std::string& program, std::uint32_t base_timeout_ms)
    : client(program, base_timeout_ms) {}

helper_backend::answer helper_backend::ask(const helper_message_out& request,
                                           std::uint64_t extra_ms, bool about_image) {
    answer result;
    const auto reply = client.call(request, extra_ms, !about_image);
    if (reply && !reply->empty()) {
        result.done = (*reply)[0] == 1;
        result.fields.assign(reply->begin() + 1, reply->end());
    }
    // A new helper holds no image: what the old one had is gone.
    if (client.generation() != generation) {
        generation = client.generation();
        has_image = false;
    }
    return result;
}

void helper_backend::set_option(helper_op op, std::uint32_t value, helper_message_out request) {
    client.remember(op, value);
    ask(request, 0, false);
}

bool helper_backend::ask_yes_no(helper_op op, const image_info& current) {
    return ask(request_of(op), extra_ms_for_image(current), true).done;
}

std::uint32_t helper_backend::generate_image() {
    const answer reply = ask(request_of(helper_op::generate_image), 0, false);
    helper_message_in in(reply.fields);
    const std::uint32_t name = reply.done ? in.u32() : 0;
    if (name != 0)
        client.remember(helper_op::generate_image, 0);
    issued_name = name;
    return name;
}

void helper_backend::delete_image(std::uint32_t name) {
    if (name != 0 && name == issued_name) {
        client.forget(helper_op::generate_image);
        issued_name = 0;
        has_image = false;
        read_ahead_asked = false;
    }
    ask(request_of(helper_op::delete_image).u32(name), 0, false);
}

void helper_backend::release_pixels() {
    read_ahead_asked = false;
    // A helper holding no image has nothing to free; a new one is not started for it.
    if (!has_image)
        return;
    has_image = false;
    ask(request_of(helper_op::release_pixels), 0, false);
}

void helper_backend::set_speed_hint(bool fast) {
    set_option(helper_op::set_speed_hint, fast ? 1 : 0,
               request_of(helper_op::set_speed_hint).u8(fast ? 1 : 0));
}

void helper_backend::set_dxtc_format(std::uint32_t format) {
    set_option(helper_op::set_dxtc_format, format,
               request_of(helper_op::set_dxtc_format).u32(format));
}

void helper_backend::set_jpg_quality(std::uint32_t quality) {
    set_option(helper_op::set_jpg_quality, quality,
               request_of(helper_op::set_jpg_quality).u32(quality));
}

void helper_backend::set_rle_compression(bool on) {
    set_option(helper_op::set_rle_compression, on ? 1 : 0,
               request_of(helper_op::set_rle_compression).u8(on ? 1 : 0));
}

void helper_backend::set_png_interlace(bool on) {
    set_option(helper_op::set_png_interlace, on ? 1 : 0,
               request_of(helper_op::set_png_interlace).u8(on ? 1 : 0));
}

std::optional<loaded_image> helper_backend::load(const char* path, bool count_colours) {
    // file_size opens the file, which would block this process on a pipe; the helper may block.
    const auto size = platform::is_regular_file(path) ? platform::file_size(path) : std::nullopt;
    const answer reply = ask(request_of(helper_op::load).text(path).u8(count_colours ? 1 : 0),
                             extra_ms_for_file(size ? *size : 0), false);
    helper_message_in in(reply.fields);
    loaded_image loaded;
    loaded.info = read_info(in);
    loaded.colours = in.u32();
    if (!reply.done || !in.ok())
        return std::nullopt;
    has_image = true;
    loaded_path = path;
    loaded_counting = count_colours;
    read_ahead_asked = false;
    return loaded;
}

void helper_backend::expect_load(const std::string& path) {
    // Only a running helper reads ahead: none is started for it.
    if (client.pid() == 0)
        return;
    read_ahead_asked = true;
    ask(request_of(helper_op::expect_load).text(path), 0, true);
}

bool helper_backend::save(const std::string& path, std::uint32_t type, const image_info& current) {
    const auto extension = devil_wrapper::name_of_type(type);
    if (!extension)
        return false;
    if (platform::has_no_entry(path)) {
        const new_file_save result = save_new_file_in_helper(path, *extension, current);
        if (result != new_file_save::unsupported)
            return result == new_file_save::saved;
    }
    // The helper writes into a private folder beside the output that this process made and
    // removes whatever becomes of the helper: one that dies or overruns in the middle of the
    // save (it is killed and reaped before the call returns) leaves nothing behind. The
    // finished file is moved over the output from here.
    const auto output_folder = get_folder(path, false, true);
    const std::string staging_folder =
        platform::create_private_folder(output_folder.value_or("."), "velmira-tmp");
    if (staging_folder.empty())
        return false;
    const std::string staged = join_path(staging_folder, "image");
    const auto ask_to_save = [&] {
        return ask(request_of(helper_op::save).text(staged).text(*extension),
                   extra_ms_for_image(current), true);
    };
    answer reply = ask_to_save();
    if (!reply.done && reloaded_after_read_ahead(current))
        reply = ask_to_save();
    const bool saved = reply.done && platform::move_replace(staged, path);
    platform::remove_folder_tree(staging_folder);
    return saved;
}

new_file_save helper_backend::save_new_file_in_helper(const std::string& path,
                                                      std::string_view extension,
                                                      const image_info& current) {
    // The helper writes the file without a name and names it once it is whole, so one that dies
    // or overruns in the middle of the save leaves nothing behind. One that ends without an
    // answer may have named it just before: a file there now is ours, and goes.
    const auto ask_to_save = [&] {
        answer reply = ask(request_of(helper_op::save_new_file).text(path).text(extension),
                           extra_ms_for_image(current), true);
        if (!reply.done && reply.fields.empty())
            platform::remove_file(path);
        return reply;
    };
    answer reply = ask_to_save();
    if (!reply.done && reloaded_after_read_ahead(current))
        reply = ask_to_save();
    if (reply.done)
        return new_file_save::saved;
    helper_message_in in(reply.fields);
    return in.u8() != 0 && in.ok() ? new_file_save::unsupported : new_file_save::failed;
}

bool helper_backend::reloaded_after_read_ahead(const image_info& current) {
    // Only when the helper ended (a failure it answered leaves it running, with the image) while
    // it read a file ahead, with this image as it was loaded: the next file may be what ended it.
    // A new helper loads this one again, if the file still holds a picture of the same size.
    if (!read_ahead_asked || (client.pid() != 0 && has_image))
        return false;
    read_ahead_asked = false;
    const auto again = load(loaded_path.c_str(), loaded_counting);
    return again && again->info == current;
}

bool helper_backend::build_mipmaps(const image_info& current) {
    read_ahead_asked = false;
    return ask(request_of(helper_op::build_mipmaps).u8(1), extra_ms_for_image(current), true).done;
}

bool helper_backend::is_rgb_or_rgba(const image_info& current) {
    return ask_yes_no(helper_op::is_rgb_or_rgba, current);
}

bool helper_backend::swap_colours(const image_info& current) {
    read_ahead_asked = false;
    return ask_yes_no(helper_op::swap_colours, current);
}

bool helper_backend::convert_to_bgra(const image_info& current) {
    read_ahead_asked = false;
    return ask_yes_no(helper_op::convert_to_bgra, current);
}

std::optional<image_info> helper_backend::scale(std::uint32_t w, std::uint32_t h,
                                                std::uint32_t filter, const image_info& current) {
    const std::string_view filter_name =
        devil_names::name_of(devil_names::kFilters, filter, "lanczos");
    read_ahead_asked = false;
    const answer reply = ask(request_of(helper_op::scale_to).u32(w).u32(h).text(filter_name),
                             extra_ms_for_image(current), true);
    helper_message_in in(reply.fields);
    const image_info scaled = read_info(in);
    if (!reply.done || !in.ok())
        return std::nullopt;
    return scaled;
}

std::shared_ptr<preview_image> helper_backend::capture_preview(const image_info& current) {
    const answer reply =
        ask(request_of(helper_op::capture_preview), extra_ms_for_image(current), true);
    helper_message_in in(reply.fields);
    auto copy = std::make_shared<preview_image>();
    copy->width = in.u32();
    copy->height = in.u32();
    const auto rgba = in.blob();
    if (!reply.done || !in.ok() || copy->empty() || rgba.size() != copy->row_bytes() * copy->height)
        return nullptr;
    copy->rgba.assign(rgba.begin(), rgba.end());
    return copy;
}

}  // namespace velmira
