// Velmira.ini: the configuration file that keeps the settings record from one start to the next,
// written whole from a fixed template and read back key by key through config_parser.
#pragma once

#include <string>

namespace velmira {

// The configuration file's name in the installation folder.
inline constexpr const char* kConfigFileName = "Velmira.ini";

// Uses `folder` instead of install_dir() as the folder that holds Velmira.ini and in which the
// Ombrack executable is looked for (tests and tools use their own folder). Empty restores
// install_dir(). Takes effect at the next locate_config_file. UI thread only.
void set_config_folder(const std::string& folder);

// `config_path`: the installation folder followed by "Velmira.ini", as locate_config_file fixed it
// (empty before), or the user's own copy where the installation folder's cannot be written.
// UI thread only.
const std::string& config_path();

// Fixes config_path; true when that file exists and its size is not 0 (a file that cannot be
// opened for reading counts as empty). The file is the installation folder's Velmira.ini whenever
// that can be written (or made) there. Where it cannot, as in a system-wide installation, each
// user keeps their own: $XDG_CONFIG_HOME/velmira/Velmira.ini (~/.config/velmira/ when the variable
// is unset), made as a copy of the installation folder's file when the user has none yet. UI
// thread only.
bool locate_config_file();

// Writes the whole file from `settings` with CR LF line ends, replacing an existing file. Puts the
// two format fields in lower case and drops the folders' trailing '/' in the record itself. A
// folder that the file cannot hold so that it reads back unchanged (empty, a line break, ';',
// "#eof", blanks at either end, 256 characters or more...) is written as "n/a". False when the
// file cannot be opened or written. UI thread only.
bool write_config_file();

// Reads config_path through config_parser and sets every field of `settings`: a missing key or an
// unusable value gives the field its default (numbers are clamped, an unknown boolean word keeps
// the field's value). Clears elapsed_text. Never fails. UI thread only.
void read_config_file();

// The version text "%c.%c.%c" of the first three decimal digits of `version_number` (162 gives
// "1.6.2"); a missing digit is written as 0.
std::string version_text(int version_number);

}  // namespace velmira
