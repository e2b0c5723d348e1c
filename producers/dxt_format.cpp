// Names of the DXT encodings and their image helpers.
#include "producers/dxt_format.h"

namespace velmira {

std::string_view dxt_format_name(dxt_format format) {
    switch (format) {
        case dxt_format::dxt1c:
            return "dxt1c";
        case dxt_format::dxt1a:
            return "dxt1a";
        case dxt_format::dxt3:
            return "dxt3";
        case dxt_format::dxt5:
            return "dxt5";
    }
    return "dxt1c";
}

std::optional<dxt_format> dxt_format_from_name(std::string_view name) {
    for (const dxt_format format :
         {dxt_format::dxt1c, dxt_format::dxt1a, dxt_format::dxt3, dxt_format::dxt5}) {
        if (name == dxt_format_name(format))
            return format;
    }
    return std::nullopt;
}

std::string_view dxt_fourcc(dxt_format format) {
    switch (format) {
        case dxt_format::dxt1c:
        case dxt_format::dxt1a:
            return "DXT1";
        case dxt_format::dxt3:
            return "DXT3";
        case dxt_format::dxt5:
            return "DXT5";
    }
    return "DXT1";
}

}  // namespace velmira
