// devil_wrapper: the façade over the image back ends. It holds the library lock, the information
// records and the preview copy that readers take without waiting for the lock, turns the names the
// program passes into the library's numbers, and sends every operation on the working image to the
// back end chosen once: the library in this process (library_backend) or the helper process
// velmira-imaged (helper_backend).
#include "tools/devil_wrapper/devil_wrapper.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "app/message_text.h"
#include "app/paths.h"
#include "platform/files.h"
#include "tools/devil_wrapper/devil_names.h"
#include "tools/devil_wrapper/helper_backend.h"
#include "tools/devil_wrapper/image_helper_client.h"

namespace velmira {

namespace {

// DevIL's lock, which also tells whether some thread holds it. A library call can end the process
// from inside (a codec calling exit()), and the exit-time teardown must then leave the library
// alone rather than wait for a lock its holder will never release.
class library_lock {
  public:
    void lock() {
        mutex.lock();
        held.store(true, std::memory_order_release);
    }
    void unlock() {
        held.store(false, std::memory_order_release);
        mutex.unlock();
    }
    // Takes the lock only when no thread holds it (never waits, and never asks the holder's own
    // thread to take it twice).
    bool try_lock_if_free() {
        if (held.load(std::memory_order_acquire) || !mutex.try_lock())
            return false;
        held.store(true, std::memory_order_release);
        return true;
    }

  private:
    std::mutex mutex;
    std::atomic<bool> held{false};
};

// DevIL's state is process-wide, so its lock is too.
library_lock library_mutex;

using devil_names::kDxtcFormats;
using devil_names::kFilters;
using devil_names::kReadTypes;
using devil_names::kSaveTypes;
using devil_names::look_up;
using devil_names::name_and_value;

// Lower-cases the caller's text in place and looks it up.
template <std::size_t N>
std::uint32_t look_up_lowering(const name_and_value (&table)[N], char* name,
                               std::uint32_t otherwise) {
    if (name == nullptr)
        return otherwise;
    lower_case_in_place(name);
    return look_up(table, name, otherwise);
}

template <std::size_t N>
std::uint32_t look_up_lowering(const name_and_value (&table)[N], std::string& name,
                               std::uint32_t otherwise) {
    lower_case_in_place(name);
    return look_up(table, name, otherwise);
}

template <std::size_t N>
std::uint32_t look_up_lowered_copy(const name_and_value (&table)[N], std::string_view name,
                                   std::uint32_t otherwise) {
    std::string copy(name);
    lower_case_in_place(copy);
    return look_up(table, copy, otherwise);
}

}  // namespace

devil_wrapper::devil_wrapper() {
    // The private heap of the original design is ordinary allocation here; its trace stays.
    trace(__FILE__, __LINE__, "devil_wrapper::devil_wrapper() successfully created hHeap");
    // The library's own set-up waits for its first use in this process (library_locked).
}

devil_wrapper::~devil_wrapper() {
    trace(__FILE__, __LINE__, "devil_wrapper::~devil_wrapper() successfully destroyed hHeap");
    // Runs only at exit. When a thread still holds the lock (it called exit() from inside the
    // library, or is in a call while the process ends), the library is left as it is: the
    // process is going away, and waiting would hang it for good.
    if (!library_mutex.try_lock_if_free())
        return;
    std::lock_guard lock(library_mutex, std::adopt_lock);
    end_library_locked();
}

// --- Where the library runs ---

void devil_wrapper::use_helper(const std::string& program) {
    use_helper(program, kHelperBaseTimeoutMs);
}

void devil_wrapper::use_helper(const std::string& program, std::uint32_t base_timeout_ms) {
    std::lock_guard lock(library_mutex);
    helper = std::make_unique<helper_backend>(program, base_timeout_ms);
    backend = helper.get();
}

void devil_wrapper::run_in_process() {
    std::lock_guard lock(library_mutex);
    helper.reset();
    library_locked().drop_image();
    backend = &library;
}

void devil_wrapper::end_library() {
    std::lock_guard lock(library_mutex);
    end_library_locked();
}

void devil_wrapper::end_library_locked() {
    helper.reset();
    backend = nullptr;
    if (library_started) {
        library.shut_down();
        library_started = false;
    }
}

int devil_wrapper::helper_pid() {
    std::lock_guard lock(library_mutex);
    return helper ? helper->pid() : 0;
}

void devil_wrapper::start_helper_early() {
    std::lock_guard lock(library_mutex);
    if (helper_chosen_locked())
        helper->start_early();
}

bool devil_wrapper::helper_chosen_locked() {
    if (backend == nullptr) {
        const std::string program = install_dir() + kImageHelperName;
        if (platform::is_regular_file(program)) {
            helper = std::make_unique<helper_backend>(program, kHelperBaseTimeoutMs);
            backend = helper.get();
        }
    }
    return helper != nullptr && backend == helper.get();
}

image_backend& devil_wrapper::backend_locked() {
    if (!helper_chosen_locked() && backend == nullptr)
        backend = &library_locked();
    return *backend;
}

library_backend& devil_wrapper::library_locked() {
    if (!library_started) {
        library.start();
        library_started = true;
    }
    return library;
}

// --- The working image ---

std::uint32_t devil_wrapper::generate_image() {
    std::lock_guard lock(library_mutex);
    return backend_locked().generate_image();
}

void devil_wrapper::delete_image(std::uint32_t name) {
    std::lock_guard lock(library_mutex);
    backend_locked().delete_image(name);
}

void devil_wrapper::release_pixels() {
    std::lock_guard lock(library_mutex);
    // No library is started, and no helper, only to free nothing.
    if (backend != nullptr)
        backend->release_pixels();
    pixels_released = true;
    std::lock_guard info_lock(info_mutex);
    current_info_record = image_info{};
}

// --- Encoder and library options ---

void devil_wrapper::set_speed_hint(bool fast) {
    std::lock_guard lock(library_mutex);
    backend_locked().set_speed_hint(fast);
}

std::uint32_t devil_wrapper::dxtc_format_of(char* name) {
    return look_up_lowering(kDxtcFormats, name, devil::kDxtNoComp);
}
std::uint32_t devil_wrapper::dxtc_format_of(std::string& name) {
    return look_up_lowering(kDxtcFormats, name, devil::kDxtNoComp);
}
std::uint32_t devil_wrapper::dxtc_format_of(std::string_view name) {
    return look_up_lowered_copy(kDxtcFormats, name, devil::kDxtNoComp);
}

void devil_wrapper::set_dxtc_format(std::uint32_t format) {
    const std::uint32_t value =
        format >= devil::kDxt1 && format <= devil::kDxt5 ? format : devil::kDxtNoComp;
    std::lock_guard lock(library_mutex);
    backend_locked().set_dxtc_format(value);
}

bool devil_wrapper::build_mipmaps(bool wanted) {
    if (!wanted)
        return true;
    std::lock_guard lock(library_mutex);
    return backend_locked().build_mipmaps(current_info());
}

void devil_wrapper::set_jpg_quality(std::uint32_t quality) {
    std::lock_guard lock(library_mutex);
    backend_locked().set_jpg_quality(quality);
}

void devil_wrapper::set_rle_compression(bool on) {
    std::lock_guard lock(library_mutex);
    backend_locked().set_rle_compression(on);
}

void devil_wrapper::set_png_interlace(bool on) {
    std::lock_guard lock(library_mutex);
    backend_locked().set_png_interlace(on);
}

// --- Loading and saving ---

void devil_wrapper::count_colours_on_load(bool wanted) {
    std::lock_guard lock(library_mutex);
    colours_wanted = wanted;
}

bool devil_wrapper::load(const std::string& path) {
    return load(path.c_str());
}

bool devil_wrapper::load(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    std::lock_guard lock(library_mutex);
    const auto loaded = backend_locked().load(path, colours_wanted);
    if (!loaded)
        return false;
    pixels_released = false;
    std::lock_guard info_lock(info_mutex);
    loaded_info_record = loaded->info;
    colours_used = loaded->colours;
    current_info_record = loaded->info;
    return true;
}

void devil_wrapper::expect_load(const std::string& path) {
    std::lock_guard lock(library_mutex);
    if (backend != nullptr)
        backend->expect_load(path);
}

bool devil_wrapper::save(const char* path, char* extension) {
    if (path == nullptr || *path == '\0')
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

bool devil_wrapper::save(const std::string& path, std::string& extension) {
    if (path.empty())
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

bool devil_wrapper::save(const std::string& path, std::string_view extension) {
    if (path.empty())
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

new_file_save devil_wrapper::save_new_file(const std::string& path, std::string_view extension) {
    if (path.empty())
        return new_file_save::failed;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    if (!can_save_locked(type))
        return new_file_save::failed;
    return backend_locked().save_new_file(path, type, current_info());
}

bool devil_wrapper::can_save_locked(std::uint32_t type) const {
    // The library refuses the unknown type without writing anything; an image whose pixels were
    // released has nothing to write.
    return type != devil::kTypeUnknown && !pixels_released;
}

bool devil_wrapper::save_locked(const std::string& path, std::uint32_t type) {
    return can_save_locked(type) && backend_locked().save(path, type, current_info());
}

std::uint32_t devil_wrapper::save_type_of(char* extension) {
    return look_up_lowering(kSaveTypes, extension, devil::kTypeUnknown);
}
std::uint32_t devil_wrapper::save_type_of(std::string& extension) {
    return look_up_lowering(kSaveTypes, extension, devil::kTypeUnknown);
}
std::uint32_t devil_wrapper::save_type_of(std::string_view extension) {
    return look_up_lowered_copy(kSaveTypes, extension, devil::kTypeUnknown);
}

std::optional<std::string_view> devil_wrapper::name_of_type(std::uint32_t type) {
    for (const auto& entry : kSaveTypes) {
        if (entry.value == type)
            return entry.name;
    }
    return std::nullopt;
}

std::uint32_t devil_wrapper::type_of(char* extension) {
    return look_up_lowering(kReadTypes, extension, 0);
}
std::uint32_t devil_wrapper::type_of(std::string& extension) {
    return look_up_lowering(kReadTypes, extension, 0);
}
std::uint32_t devil_wrapper::type_of(std::string_view extension) {
    return look_up_lowered_copy(kReadTypes, extension, 0);
}

// --- Readers of the last successful load ---

std::uint32_t devil_wrapper::width() const {
    return loaded_info().width;
}
std::uint32_t devil_wrapper::height() const {
    return loaded_info().height;
}
std::uint32_t devil_wrapper::bits_per_pixel() const {
    return std::uint32_t{loaded_info().bytes_per_pixel} * 8;
}
std::uint32_t devil_wrapper::colour_count() const {
    std::lock_guard lock(info_mutex);
    return colours_used;
}
std::uint32_t devil_wrapper::mipmap_count() const {
    return loaded_info().mipmap_count;
}

image_info devil_wrapper::loaded_info() const {
    std::lock_guard lock(info_mutex);
    return loaded_info_record;
}

image_info devil_wrapper::current_info() const {
    std::lock_guard lock(info_mutex);
    return current_info_record;
}

// --- Other operations on the working image ---

bool devil_wrapper::is_power_of_two(std::uint32_t n) {
    if (n == 0)
        return false;
    return (n & (n - 1)) == 0;
}

int devil_wrapper::version() {
    std::lock_guard lock(library_mutex);
    return library_locked().version();
}

bool devil_wrapper::is_rgb_or_rgba() {
    std::lock_guard lock(library_mutex);
    return backend_locked().is_rgb_or_rgba(current_info());
}

bool devil_wrapper::swap_colours() {
    std::lock_guard lock(library_mutex);
    return backend_locked().swap_colours(current_info());
}

bool devil_wrapper::convert_to_bgra() {
    std::lock_guard lock(library_mutex);
    return backend_locked().convert_to_bgra(current_info());
}

// --- Preview ---

std::uint32_t devil_wrapper::filter_of(char* name) {
    return look_up_lowering(kFilters, name, devil::kFilterLanczos3);
}
std::uint32_t devil_wrapper::filter_of(std::string& name) {
    return look_up_lowering(kFilters, name, devil::kFilterLanczos3);
}
std::uint32_t devil_wrapper::filter_of(std::string_view name) {
    return look_up_lowered_copy(kFilters, name, devil::kFilterLanczos3);
}

namespace {

// The refusals that come before the filter is looked up.
bool refuses_scale(std::uint32_t w, std::uint32_t h, const image_info& current) {
    return (w == 0 && h == 0) || (w == current.width && h == current.height);
}

}  // namespace

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, char* filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, std::string& filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, std::string_view filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_locked(std::uint32_t w, std::uint32_t h, std::uint32_t filter) {
    const image_info current = current_info();
    image_backend& chosen = backend_locked();
    if (!chosen.holds_image() || current.width == 0 || current.height == 0)
        return false;
    const auto scaled = chosen.scale(w, h, filter, current);
    if (!scaled)
        return false;
    std::lock_guard info_lock(info_mutex);
    current_info_record = *scaled;
    return true;
}

bool devil_wrapper::capture_preview() {
    std::lock_guard lock(library_mutex);
    image_backend& chosen = backend_locked();
    auto copy = chosen.holds_image() ? chosen.capture_preview(current_info()) : nullptr;
    if (!copy) {
        clear_preview();
        return false;
    }
    std::lock_guard preview_lock(preview_mutex);
    preview = std::move(copy);
    return true;
}

void devil_wrapper::clear_preview() {
    std::lock_guard lock(preview_mutex);
    preview.reset();
}

std::shared_ptr<const preview_image> devil_wrapper::preview_copy() const {
    static const auto kEmpty = std::make_shared<const preview_image>();
    std::lock_guard lock(preview_mutex);
    return preview ? preview : kEmpty;
}

std::optional<std::string> devil_wrapper::probe_dds_compression(const std::string& path) {
    return probe_dds_compression(path.c_str());
}

std::optional<std::string> devil_wrapper::probe_dds_compression(const char* path) {
    if (path == nullptr || *path == '\0' || !get_extension(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(84, std::ios::beg);
    if (!in)
        return std::nullopt;
    {
        std::lock_guard lock(info_mutex);
        std::memset(compression_text, 0, sizeof compression_text);
    }
    char fourcc[4] = {};
    in.read(fourcc, 4);
    if (in.gcount() != 4)
        return std::nullopt;
    std::string name(fourcc, 4);
    lower_case_in_place(name);
    if (look_up(kDxtcFormats, name, 0) == 0)
        return std::nullopt;
    name = upper_case_copy(name);
    std::lock_guard lock(info_mutex);
    std::memcpy(compression_text, name.data(), 4);
    return name;
}

}  // namespace velmira
