// Runs read_back.py with the system's Python, where PIL is installed.
#include "read_back.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/temp_folder.h"

namespace velmira::testing {

read_back_result read_back(const std::string& path, const std::string& scratch_folder,
                           const std::string& reader) {
    read_back_result result;
    const std::string out = scratch_folder + "/read_back.rgba";
    const std::string err = scratch_folder + "/read_back.err";
    const std::string command = std::string("/usr/bin/python3 '") + VELMIRA_READ_BACK_SCRIPT +
                                "' '" + path + "' '" + out + "' " + reader + " 2>'" + err + "'";
    const int status = std::system(command.c_str());
    result.complaint = read_file(err);
    if (status != 0)
        return result;
    const std::string bytes = read_file(out);
    const auto line_end = bytes.find('\n');
    if (line_end == std::string::npos)
        return result;
    std::istringstream header(bytes.substr(0, line_end));
    header >> result.width >> result.height >> result.reader;
    result.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(line_end) + 1, bytes.end());
    result.accepted = header && result.rgba.size() == std::size_t{result.width} * result.height * 4;
    return result;
}

double rgb_psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
        ++count;
    }
    if (count == 0 || squared == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

}  // namespace velmira::testing
