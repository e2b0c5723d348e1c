// libjpeg, libpng, libdeflate, zlib and minizip, loaded on the first call instead of at every
// start, for the programs that start once a batch or once a file: s3tc and nvdxt, whose usual
// source (the engine's temporary Targa file) needs none of them, velmira-cli, whose image work its
// helper does, and the helper, which needs libjpeg only for jpg files and libpng only for palette
// png files with transparency. Mapping and relocating the five libraries cost about a millisecond
// and a half of every producer's run.
//
// Each definition stands in for the library function of the same name (the compiler checks it
// against the library's own declaration): it opens the library once, by the name the dynamic
// linker would look for, and calls the function there. A library that cannot be loaded ends the
// program with the dynamic linker's status, as it did when the library was needed at start.
#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <libdeflate.h>
#include <minizip/unzip.h>
#include <png.h>
#include <zlib.h>

#include "tools/image_codecs/jpg_statistics.h"

namespace {

[[noreturn]] void cannot_load(const char* what) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, what,
                 why != nullptr ? why : "not found");
    std::_Exit(127);
}

void* open_library(const char* soname) {
    void* const handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        cannot_load(soname);
    return handle;
}

template <class Pointer>
Pointer library_function(void* handle, const char* name) {
    void* const address = ::dlsym(handle, name);
    if (address == nullptr)
        cannot_load(name);
    return reinterpret_cast<Pointer>(address);
}

// The names the dynamic linker would look for.
constexpr char kJpeg[] = "libjpeg.so.62";
constexpr char kPng[] = "libpng16.so.16";
constexpr char kDeflate[] = "libdeflate.so.0";
constexpr char kZlib[] = "libz.so.1";
constexpr char kMinizip[] = "libminizip.so.1";

// Each library is opened once, by its first call.
template <const char* Soname>
void* library() {
    static void* const handle = open_library(Soname);
    return handle;
}

}  // namespace

// The function `name` of `library`, with its parameters and the arguments that pass them on.
#define VELMIRA_ON_DEMAND(library, result, name, parameters, arguments)               \
    extern "C" result name parameters {                                               \
        static const auto real = library_function<decltype(&name)>(library(), #name); \
        return real arguments;                                                        \
    }

VELMIRA_ON_DEMAND(library<kJpeg>, struct jpeg_error_mgr*, jpeg_std_error,
                  (struct jpeg_error_mgr * err), (err))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_CreateCompress,
                  (j_compress_ptr cinfo, int version, size_t structsize),
                  (cinfo, version, structsize))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_CreateDecompress,
                  (j_decompress_ptr cinfo, int version, size_t structsize),
                  (cinfo, version, structsize))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_mem_dest,
                  (j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize),
                  (cinfo, outbuffer, outsize))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_mem_src,
                  (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
                  (cinfo, inbuffer, insize))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_set_quality,
                  (j_compress_ptr cinfo, int quality, boolean force_baseline),
                  (cinfo, quality, force_baseline))
VELMIRA_ON_DEMAND(library<kJpeg>, JHUFF_TBL*, jpeg_alloc_huff_table, (j_common_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_gen_optimal_table,
                  (j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]), (cinfo, htbl, freq))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_start_compress,
                  (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
VELMIRA_ON_DEMAND(library<kJpeg>, JDIMENSION, jpeg_write_scanlines,
                  (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines),
                  (cinfo, scanlines, num_lines))
VELMIRA_ON_DEMAND(library<kJpeg>, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, int, jpeg_read_header,
                  (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
VELMIRA_ON_DEMAND(library<kJpeg>, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
VELMIRA_ON_DEMAND(library<kJpeg>, JDIMENSION, jpeg_read_scanlines,
                  (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),
                  (cinfo, scanlines, max_lines))
VELMIRA_ON_DEMAND(library<kJpeg>, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo),
                  (cinfo))

VELMIRA_ON_DEMAND(library<kPng>, png_structp, png_create_read_struct,
                  (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,
                   png_error_ptr warn_fn),
                  (user_png_ver, error_ptr, error_fn, warn_fn))
VELMIRA_ON_DEMAND(library<kPng>, png_infop, png_create_info_struct, (png_const_structrp png_ptr),
                  (png_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_destroy_read_struct,
                  (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr),
                  (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
VELMIRA_ON_DEMAND(library<kPng>, jmp_buf*, png_set_longjmp_fn,
                  (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size),
                  (png_ptr, longjmp_fn, jmp_buf_size))
VELMIRA_ON_DEMAND(library<kPng>, void, png_set_read_fn,
                  (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn),
                  (png_ptr, io_ptr, read_data_fn))
VELMIRA_ON_DEMAND(library<kPng>, png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr),
                  (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_read_update_info,
                  (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_read_image, (png_structrp png_ptr, png_bytepp image),
                  (png_ptr, image))
VELMIRA_ON_DEMAND(library<kPng>, void, png_read_end, (png_structrp png_ptr, png_inforp info_ptr),
                  (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, png_uint_32, png_get_image_width,
                  (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, png_uint_32, png_get_image_height,
                  (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, png_byte, png_get_color_type,
                  (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, size_t, png_get_rowbytes,
                  (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
VELMIRA_ON_DEMAND(library<kPng>, png_uint_32, png_get_valid,
                  (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag),
                  (png_ptr, info_ptr, flag))
VELMIRA_ON_DEMAND(library<kPng>, void, png_set_filler,
                  (png_structrp png_ptr, png_uint_32 filler, int flags), (png_ptr, filler, flags))
VELMIRA_ON_DEMAND(library<kPng>, int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_set_palette_to_rgb, (png_structrp png_ptr), (png_ptr))
VELMIRA_ON_DEMAND(library<kPng>, void, png_set_tRNS_to_alpha, (png_structrp png_ptr), (png_ptr))

// libpng's two functions that never return.
extern "C" void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
    static const auto real = library_function<decltype(&png_error)>(library<kPng>(), "png_error");
    real(png_ptr, error_message);
    std::abort();
}

extern "C" void png_longjmp(png_const_structrp png_ptr, int val) {
    static const auto real =
        library_function<decltype(&png_longjmp)>(library<kPng>(), "png_longjmp");
    real(png_ptr, val);
    std::abort();
}

VELMIRA_ON_DEMAND(library<kDeflate>, struct libdeflate_decompressor*, libdeflate_alloc_decompressor,
                  (void), ())
VELMIRA_ON_DEMAND(library<kDeflate>, void, libdeflate_free_decompressor,
                  (struct libdeflate_decompressor * decompressor), (decompressor))
VELMIRA_ON_DEMAND(library<kDeflate>, enum libdeflate_result, libdeflate_zlib_decompress,
                  (struct libdeflate_decompressor * decompressor, const void* in, size_t in_nbytes,
                   void* out, size_t out_nbytes_avail, size_t* actual_out_nbytes_ret),
                  (decompressor, in, in_nbytes, out, out_nbytes_avail, actual_out_nbytes_ret))
VELMIRA_ON_DEMAND(library<kDeflate>, struct libdeflate_compressor*, libdeflate_alloc_compressor,
                  (int compression_level), (compression_level))
VELMIRA_ON_DEMAND(library<kDeflate>, void, libdeflate_free_compressor,
                  (struct libdeflate_compressor * compressor), (compressor))
VELMIRA_ON_DEMAND(library<kDeflate>, size_t, libdeflate_zlib_compress,
                  (struct libdeflate_compressor * compressor, const void* in, size_t in_nbytes,
                   void* out, size_t out_nbytes_avail),
                  (compressor, in, in_nbytes, out, out_nbytes_avail))
VELMIRA_ON_DEMAND(library<kDeflate>, size_t, libdeflate_zlib_compress_bound,
                  (struct libdeflate_compressor * compressor, size_t in_nbytes),
                  (compressor, in_nbytes))
VELMIRA_ON_DEMAND(library<kDeflate>, uint32_t, libdeflate_crc32,
                  (uint32_t crc, const void* buffer, size_t len), (crc, buffer, len))

VELMIRA_ON_DEMAND(library<kZlib>, int, deflateInit2_,
                  (z_streamp strm, int level, int method, int windowBits, int memLevel,
                   int strategy, const char* version, int stream_size),
                  (strm, level, method, windowBits, memLevel, strategy, version, stream_size))
VELMIRA_ON_DEMAND(library<kZlib>, int, deflate, (z_streamp strm, int flush), (strm, flush))
VELMIRA_ON_DEMAND(library<kZlib>, int, deflateEnd, (z_streamp strm), (strm))

VELMIRA_ON_DEMAND(library<kMinizip>, unzFile, unzOpen, (const char* path), (path))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzClose, (unzFile file), (file))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzLocateFile,
                  (unzFile file, const char* szFileName, int iCaseSensitivity),
                  (file, szFileName, iCaseSensitivity))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzGetCurrentFileInfo,
                  (unzFile file, unz_file_info* pfile_info, char* szFileName,
                   uLong fileNameBufferSize, void* extraField, uLong extraFieldBufferSize,
                   char* szComment, uLong commentBufferSize),
                  (file, pfile_info, szFileName, fileNameBufferSize, extraField,
                   extraFieldBufferSize, szComment, commentBufferSize))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzOpenCurrentFile, (unzFile file), (file))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzReadCurrentFile,
                  (unzFile file, voidp buf, unsigned len), (file, buf, len))
VELMIRA_ON_DEMAND(library<kMinizip>, int, unzCloseCurrentFile, (unzFile file), (file))
