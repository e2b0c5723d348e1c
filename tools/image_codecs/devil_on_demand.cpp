// DevIL, loaded on the first call instead of at every start, for the programs that mostly do
// without it: s3tc and nvdxt, whose usual sources (the engine's temporary Targa files, png) our own
// readers decode, and velmira-cli, whose image work is done by its helper process (the library
// only loads in velmira-cli when no helper stands beside it). Mapping the library with its dozen
// dependencies costs as much as encoding a small texture. These definitions stand in for the
// library's own functions that those programs call: each opens libIL.so.1 (or libILU.so.1) once
// and calls the library's function. Without the library a load fails, and DevIL reports no error.
#include <IL/il.h>
#include <IL/ilu.h>
#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<bool> devil_opened{false};

void* devil() {
    // The name the dynamic linker would look for, searched the same way.
    static void* const handle = [] {
        devil_opened.store(true, std::memory_order_release);
        return ::dlopen("libIL.so.1", RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

void* devil_utilities() {
    static void* const handle =
        devil() != nullptr ? ::dlopen("libILU.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
    return handle;
}

template <class Function>
Function* devil_function(const char* name, void* handle = devil()) {
    return handle != nullptr ? reinterpret_cast<Function*>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

extern "C" {

void ILAPIENTRY ilInit(void) {
    static auto* const f = devil_function<decltype(ilInit)>("ilInit");
    if (f != nullptr)
        f();
}

ILenum ILAPIENTRY ilGetError(void) {
    static auto* const f = devil_function<decltype(ilGetError)>("ilGetError");
    return f != nullptr ? f() : IL_NO_ERROR;
}

ILboolean ILAPIENTRY ilEnable(ILenum mode) {
    static auto* const f = devil_function<decltype(ilEnable)>("ilEnable");
    return f != nullptr ? f(mode) : IL_FALSE;
}

void ILAPIENTRY ilSetMemory(mAlloc allocate, mFree free) {
    static auto* const f = devil_function<decltype(ilSetMemory)>("ilSetMemory");
    if (f != nullptr)
        f(allocate, free);
}

ILboolean ILAPIENTRY ilOriginFunc(ILenum mode) {
    static auto* const f = devil_function<decltype(ilOriginFunc)>("ilOriginFunc");
    return f != nullptr ? f(mode) : IL_FALSE;
}

void ILAPIENTRY ilGenImages(ILsizei count, ILuint* images) {
    static auto* const f = devil_function<decltype(ilGenImages)>("ilGenImages");
    if (f != nullptr) {
        f(count, images);
        return;
    }
    for (ILsizei i = 0; i < count; ++i)
        images[i] = 0;
}

void ILAPIENTRY ilBindImage(ILuint image) {
    static auto* const f = devil_function<decltype(ilBindImage)>("ilBindImage");
    if (f != nullptr)
        f(image);
}

void ILAPIENTRY ilDeleteImages(ILsizei count, const ILuint* images) {
    static auto* const f = devil_function<decltype(ilDeleteImages)>("ilDeleteImages");
    if (f != nullptr)
        f(count, images);
}

ILboolean ILAPIENTRY ilLoadL(ILenum type, const void* lump, ILuint size) {
    static auto* const f = devil_function<decltype(ilLoadL)>("ilLoadL");
    return f != nullptr ? f(type, lump, size) : IL_FALSE;
}

ILboolean ILAPIENTRY ilTexImage(ILuint width, ILuint height, ILuint depth, ILubyte channels,
                                ILenum format, ILenum type, void* data) {
    static auto* const f = devil_function<decltype(ilTexImage)>("ilTexImage");
    return f != nullptr ? f(width, height, depth, channels, format, type, data) : IL_FALSE;
}

ILboolean ILAPIENTRY ilSetData(void* data) {
    static auto* const f = devil_function<decltype(ilSetData)>("ilSetData");
    return f != nullptr ? f(data) : IL_FALSE;
}

ILboolean ILAPIENTRY ilConvertImage(ILenum format, ILenum type) {
    static auto* const f = devil_function<decltype(ilConvertImage)>("ilConvertImage");
    return f != nullptr ? f(format, type) : IL_FALSE;
}

void ILAPIENTRY ilRegisterOrigin(ILenum origin) {
    static auto* const f = devil_function<decltype(ilRegisterOrigin)>("ilRegisterOrigin");
    if (f != nullptr)
        f(origin);
}

void ILAPIENTRY ilRegisterFormat(ILenum format) {
    static auto* const f = devil_function<decltype(ilRegisterFormat)>("ilRegisterFormat");
    if (f != nullptr)
        f(format);
}

void ILAPIENTRY ilRegisterPal(void* palette, ILuint size, ILenum type) {
    static auto* const f = devil_function<decltype(ilRegisterPal)>("ilRegisterPal");
    if (f != nullptr)
        f(palette, size, type);
}

ILint ILAPIENTRY ilGetInteger(ILenum mode) {
    static auto* const f = devil_function<decltype(ilGetInteger)>("ilGetInteger");
    return f != nullptr ? f(mode) : 0;
}

ILubyte* ILAPIENTRY ilGetData(void) {
    static auto* const f = devil_function<decltype(ilGetData)>("ilGetData");
    return f != nullptr ? f() : nullptr;
}

ILubyte* ILAPIENTRY ilGetPalette(void) {
    static auto* const f = devil_function<decltype(ilGetPalette)>("ilGetPalette");
    return f != nullptr ? f() : nullptr;
}

ILuint ILAPIENTRY ilCopyPixels(ILuint x, ILuint y, ILuint z, ILuint width, ILuint height,
                               ILuint depth, ILenum format, ILenum type, void* data) {
    static auto* const f = devil_function<decltype(ilCopyPixels)>("ilCopyPixels");
    return f != nullptr ? f(x, y, z, width, height, depth, format, type, data) : 0;
}

void ILAPIENTRY ilHint(ILenum target, ILenum mode) {
    static auto* const f = devil_function<decltype(ilHint)>("ilHint");
    if (f != nullptr)
        f(target, mode);
}

ILboolean ILAPIENTRY ilSave(ILenum type, ILconst_string file_name) {
    static auto* const f = devil_function<decltype(ilSave)>("ilSave");
    return f != nullptr ? f(type, file_name) : IL_FALSE;
}

void ILAPIENTRY ilSetInteger(ILenum mode, ILint value) {
    static auto* const f = devil_function<decltype(ilSetInteger)>("ilSetInteger");
    if (f != nullptr)
        f(mode, value);
}

// The one call that does not load the library: there is nothing to shut down before it is loaded.
void ILAPIENTRY ilShutDown(void) {
    if (!devil_opened.load(std::memory_order_acquire))
        return;
    static auto* const f = devil_function<decltype(ilShutDown)>("ilShutDown");
    if (f != nullptr)
        f();
}

void ILAPIENTRY iluInit(void) {
    static auto* const f = devil_function<decltype(iluInit)>("iluInit", devil_utilities());
    if (f != nullptr)
        f();
}

ILboolean ILAPIENTRY iluBuildMipmaps(void) {
    static auto* const f =
        devil_function<decltype(iluBuildMipmaps)>("iluBuildMipmaps", devil_utilities());
    return f != nullptr ? f() : IL_FALSE;
}

ILuint ILAPIENTRY iluColoursUsed(void) {
    static auto* const f =
        devil_function<decltype(iluColoursUsed)>("iluColoursUsed", devil_utilities());
    return f != nullptr ? f() : 0;
}

void ILAPIENTRY iluGetImageInfo(ILinfo* info) {
    static auto* const f =
        devil_function<decltype(iluGetImageInfo)>("iluGetImageInfo", devil_utilities());
    if (f != nullptr)
        f(info);
    else
        *info = ILinfo{};
}

ILboolean ILAPIENTRY iluSwapColours(void) {
    static auto* const f =
        devil_function<decltype(iluSwapColours)>("iluSwapColours", devil_utilities());
    return f != nullptr ? f() : IL_FALSE;
}

}  // extern "C"
