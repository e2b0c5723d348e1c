// tbl_parser archive sources: members read from a zip archive, letter case of member names, the
// mirror rule, missing archives and members, and members too large for the text buffer.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "parser_test_support.h"

namespace velmira::testing {
namespace {

// Writes a zip archive with the given members (name, contents), deflated.
void make_zip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, contents] : members) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, contents.data(), static_cast<unsigned>(contents.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

class archive_test : public parser_test {
  protected:
    archive_test() {
        archive = folder.file("tables.zip");
        make_zip(archive, {{"Tables/Sub/Data.txt", "$key:\t1\r\nline two ; note\r\n"},
                           {"top.txt", "$top:\t2\n"},
                           {"big.txt", std::string(tbl_parser::kTextSize, 'b')}});
        parser->set_zip_archive(archive.c_str());
    }
    std::string archive;
};

TEST_F(archive_test, member_is_found_whatever_the_letter_case_and_crlf_parses_like_lf) {
    parser->read("tables/sub/data.txt");
    ASSERT_TRUE(parser->is_read());
    EXPECT_EQ(parsed(), "$key:\t1\nline two \n");
    EXPECT_TRUE(parser->zip_archive_set());
    EXPECT_TRUE(logged("Zip archive set [" + archive + "]"));
    EXPECT_TRUE(logged("File parse OK [tables/sub/data.txt]"));
}

TEST_F(archive_test, loose_copy_in_the_mirror_folders_takes_precedence) {
    std::filesystem::create_directories(folder.file("tables/sub"));
    folder.write("tables/sub/data.txt", "$key:\tloose\n");
    parser->read("tables/sub/data.txt");
    ASSERT_TRUE(parser->is_read());
    EXPECT_EQ(parsed(), "$key:\tloose\n");
    EXPECT_FALSE(parser->zip_archive_set());
    EXPECT_TRUE(logged("File [data.txt] is mirrored in [" + folder.file("tables/sub") +
                       "] -> it will be opened from there"));
}

TEST_F(archive_test, member_without_folder_is_mirrored_directly_in_the_base_folder) {
    folder.write("top.txt", "$top:\tloose\n");
    parser->read("top.txt");
    EXPECT_EQ(parsed(), "$top:\tloose\n");
}

TEST_F(archive_test, missing_member_and_missing_archive_fail_the_read) {
    EXPECT_FALSE(parser->find_file("absent.txt"));
    EXPECT_TRUE(logged("Specified file not found in zip [absent.txt] (warning #1)"));
    EXPECT_TRUE(parser->find_file("TOP.TXT"));
    EXPECT_TRUE(logged("Specified file found in zip [TOP.TXT]"));
    parser->read("absent.txt");
    EXPECT_FALSE(parser->is_read());

    parser->set_zip_archive(folder.file("none.zip").c_str());
    EXPECT_TRUE(logged("Zip archive set [" + folder.file("none.zip") + "]"));
    EXPECT_FALSE(parser->find_file("top.txt"));
    EXPECT_TRUE(logged("Cannot open [" + folder.file("none.zip") +
                       "] => Specified file not found in zip [top.txt] (warning #1)"));
    parser->read("top.txt");
    EXPECT_FALSE(parser->is_read());
    // Each read starts its counters again.
    EXPECT_TRUE(logged("File parse failed [top.txt] (error #1)"));
}

TEST_F(archive_test, member_too_large_for_the_text_is_refused) {
    parser->read("big.txt");
    EXPECT_FALSE(parser->is_read());
    EXPECT_TRUE(logged("File parse failed [big.txt] (error #1)"));
}

TEST_F(archive_test, damaged_archive_fails_the_read) {
    std::string bytes = read_file(archive);
    bytes.resize(bytes.size() / 2);
    folder.write("tables.zip", bytes);
    parser->read("top.txt");
    EXPECT_FALSE(parser->is_read());
}

TEST_F(parser_test, split_folders_and_find_file_on_disk) {
    parser->read("one/two/name.txt");  // fails, but names the file
    EXPECT_EQ(parser->split_folders(), 2);
    EXPECT_EQ(parser->folder(0), "one");
    EXPECT_EQ(parser->folder(1), "two");
    load("x\n", "plain.txt");
    EXPECT_TRUE(parser->find_file(folder.file("plain.txt").c_str()));
    EXPECT_FALSE(parser->find_file(folder.file("none.txt").c_str()));
    EXPECT_TRUE(logged("Specified file not found [" + folder.file("none.txt") + "] (warning #1)"));
}

}  // namespace
}  // namespace velmira::testing
