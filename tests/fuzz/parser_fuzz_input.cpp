// Drives tbl_parser over one arbitrary input: load, searchex of every configuration key with the
// readers the configuration file uses, then the other readers, lists and copies.
#include "parser_fuzz_input.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/tbl_parser/tbl_parser.h"

namespace velmira::fuzz {

namespace {

constexpr std::array<const char*, 18> kKeys{"$default input format:",
                                            "$default output format:",
                                            "$default input directory:",
                                            "$default output directory:",
                                            "$default disable preview:",
                                            "$default window transparency:",
                                            "$default max file selection buffer:",
                                            "$default ombrack executable:",
                                            "$general_autoclose_on_success:",
                                            "$general_autodelete_on_success:",
                                            "$window_preview_filter:",
                                            "$devil_operate_fastly:",
                                            "$dds_use_s3_producer:",
                                            "$dds_dxtc_format:",
                                            "$dds_build_mipmaps:",
                                            "$dds_add_dithering:",
                                            "$dds_use_quick_mode:",
                                            "$jpg_quality:"};

// The work folder's path for its removal at exit. A plain array: it must outlive every static
// object, since the removal runs after the parsers below (which may still write there) are gone.
std::array<char, 64> g_folder_to_remove{};

void remove_work_folder() {
    std::error_code error;
    std::filesystem::remove_all(g_folder_to_remove.data(), error);
}

// A fresh folder per process, removed with everything in it when the process exits normally (a
// replay run, or a fuzzer run that ends); each run thus leaves nothing in /tmp.
const std::string& work_folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/velmira-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::string("/tmp");
        std::strncpy(g_folder_to_remove.data(), pattern.c_str(), g_folder_to_remove.size() - 1);
        std::atexit(remove_work_folder);
        return pattern;
    }();
    return folder;
}

void exercise_keys(tbl_parser& parser) {
    std::array<char, tbl_parser::kDefaultCopyMax + 1> value{};
    for (const char* key : kKeys) {
        if (parser.searchex(key))
            parser.stuff_string(value, 0);
        if (parser.searchex(key))
            parser.stuff_int();
        if (parser.searchex(key))
            parser.stuff_long();
        bool flag = false;
        if (parser.searchex(key))
            parser.stuff_boolean(&flag);
    }
}

void exercise_readers(tbl_parser& parser, const std::string& first_word) {
    parser.rewind();
    parser.stuff_float();
    parser.stuff_byte();
    parser.stuff_vector();
    parser.stuff_parenthesized_vector();
    std::array<std::int32_t, 4> numbers{};
    parser.stuff_parenthesized_int_list(numbers);
    std::array<vec3, 2> vectors{};
    parser.stuff_parenthesized_vector_list(vectors);
    std::array<tbl_parser::string_slot, 3> strings{};
    parser.stuff_parenthesized_string_list(strings);
    parser.find_string_in_list(first_word.c_str(), strings, "fuzz");
    parser.stuff_string({}, 1);
    parser.stuff_string({}, 0);
    parser.stuff_string_white();
    std::array<char, 16> small{};
    parser.stuff_string_white(small);
    parser.get_error_line();
    parser.search_until("$", "(");
    parser.required("$");
    parser.check_either_3("(", "\"", "#");
    parser.optional(first_word.c_str());
    parser.copy_text_until(small, parser.cursor(), ")", 0);
    parser.copy_to_next_white(small, parser.cursor(), 0);
    std::array<char, 64> line{};
    parser.copy_to_eoln(line, parser.cursor(), 0);
    parser.drop_white_space(line.data());
    parser.stuff_boolean();
    parser.search(first_word.c_str());
    parser.get_next_token();
    parser.skip_token();
    parser.advance_to_next_white();
}

}  // namespace

void run_parser_input(const std::uint8_t* data, std::size_t size) {
    const std::string path = work_folder() + "/input.txt";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    // Logging costs a file open per message: only inputs that begin with '!' log, each into a
    // new log so that it never grows across inputs. The two parsers are made once and reset for
    // every input, as an owner reading one table after another does.
    static tbl_parser quiet(false, "fuzz.log", work_folder());
    static tbl_parser logging(true, "fuzz.log", work_folder());
    tbl_parser& parser = size > 0 && data[0] == '!' ? logging : quiet;
    tbl_parser::restart_log();
    parser.reset();
    parser.read(path.c_str());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first_word = text.substr(0, text.find_first_of(" \t\r\n", 0)).substr(0, 20);
    exercise_keys(parser);
    exercise_readers(parser, first_word);
    parser.set_closing_token(first_word.c_str());
    parser.rewind();
    parser.stuff_string({}, 1);
}

}  // namespace velmira::fuzz
