// The names the wrapper's interface accepts for the library's types, DXT compressions and scaling
// filters, in DevIL's own numbers (devil_wrapper.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira::devil_names {

struct name_and_value {
    std::string_view name;
    std::uint32_t value;
};

inline constexpr name_and_value kSaveTypes[] = {
    {"bmp", devil::kTypeBmp}, {"dds", devil::kTypeDds}, {"jpg", devil::kTypeJpg},
    {"pcx", devil::kTypePcx}, {"png", devil::kTypePng}, {"pnm", devil::kTypePnm},
    {"psd", devil::kTypePsd}, {"raw", devil::kTypeRaw}, {"sgi", devil::kTypeSgi},
    {"tga", devil::kTypeTga}, {"tif", devil::kTypeTif},
};

inline constexpr name_and_value kReadTypes[] = {
    {"bmp", devil::kTypeBmp}, {"cut", devil::kTypeCut}, {"dcx", devil::kTypeDcx},
    {"dds", devil::kTypeDds}, {"gif", devil::kTypeGif}, {"ico", devil::kTypeIco},
    {"jng", devil::kTypeJng}, {"jpg", devil::kTypeJpg}, {"lbm", devil::kTypeLbm},
    {"lif", devil::kTypeLif}, {"mdl", devil::kTypeMdl}, {"mng", devil::kTypeMng},
    {"pcd", devil::kTypePcd}, {"pcx", devil::kTypePcx}, {"pic", devil::kTypePic},
    {"pix", devil::kTypePix}, {"png", devil::kTypePng}, {"pnm", devil::kTypePnm},
    {"psd", devil::kTypePsd}, {"psp", devil::kTypePsp}, {"pxr", devil::kTypePxr},
    {"raw", devil::kTypeRaw}, {"sgi", devil::kTypeSgi}, {"tga", devil::kTypeTga},
    {"tif", devil::kTypeTif}, {"wal", devil::kTypeWal}, {"xpm", devil::kTypeXpm},
};

inline constexpr name_and_value kDxtcFormats[] = {
    {"dxt1", devil::kDxt1}, {"dxt2", devil::kDxt2}, {"dxt3", devil::kDxt3},
    {"dxt4", devil::kDxt4}, {"dxt5", devil::kDxt5},
};

inline constexpr name_and_value kFilters[] = {
    {"nearest", devil::kFilterNearest},   {"linear", devil::kFilterLinear},
    {"bilinear", devil::kFilterBilinear}, {"box", devil::kFilterBox},
    {"triangle", devil::kFilterTriangle}, {"bell", devil::kFilterBell},
    {"bspline", devil::kFilterBspline},   {"lanczos", devil::kFilterLanczos3},
    {"mitchell", devil::kFilterMitchell},
};

template <std::size_t N>
constexpr std::uint32_t look_up(const name_and_value (&table)[N], std::string_view name,
                                std::uint32_t otherwise) {
    for (const auto& entry : table) {
        if (entry.name == name)
            return entry.value;
    }
    return otherwise;
}

// The name of `value` in `table` (the last entry with that value); `otherwise` when none has it.
template <std::size_t N>
constexpr std::string_view name_of(const name_and_value (&table)[N], std::uint32_t value,
                                   std::string_view otherwise) {
    std::string_view name = otherwise;
    for (const auto& entry : table) {
        if (entry.value == value)
            name = entry.name;
    }
    return name;
}

}  // namespace velmira::devil_names
