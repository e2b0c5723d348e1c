# Tests of the Options and Progress dialogs (offscreen QApplication, label ui).
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(velmira_dialogs_test_support STATIC dialogs_test_support.cpp)
target_link_libraries(velmira_dialogs_test_support PUBLIC Qt6::Widgets Qt6::Test
                      PRIVATE velmira_warnings)

velmira_add_test(options_dialog_tests LABEL ui TIMEOUT 60
  SOURCES options_dialog_test.cpp
  LIBRARIES velmira_ui velmira_dialogs_test_support)

velmira_add_test(progress_dialog_tests LABEL ui TIMEOUT 120
  SOURCES progress_dialog_test.cpp
  LIBRARIES velmira_ui velmira_dialogs_test_support)

# One whole run through the window; the producers must stand beside the test program.
velmira_add_test(whole_run_tests LABEL ui TIMEOUT 180
  SOURCES whole_run_test.cpp
  LIBRARIES velmira_ui velmira_dialogs_test_support)
add_dependencies(whole_run_tests s3tc nvdxt)
# Outputs are judged by an independent reader (PIL) through this script.
target_compile_definitions(whole_run_tests PRIVATE VELMIRA_UI_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(velmira_screenshots s3tc nvdxt)
