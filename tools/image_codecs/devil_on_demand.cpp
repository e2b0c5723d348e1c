// DevIL for s3tc and nvdxt, loaded on the first call instead of at every start. Most sources (the
// engine's temporary Targa files, png) are decoded by our own readers and never reach DevIL, and
// mapping the library with its dozen dependencies costs as much as encoding a small texture.
// These definitions stand in for the library's own functions that the load path calls: each
// opens libIL.so.1 once and calls the library's function. Without the library a load fails, and
// DevIL reports no error.
#include <IL/il.h>
#include <dlfcn.h>

namespace {

void* devil() {
    // The name the dynamic linker would look for, searched the same way.
    static void* const handle = ::dlopen("libIL.so.1", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class Function>
Function* devil_function(const char* name) {
    void* const handle = devil();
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

}  // extern "C"
