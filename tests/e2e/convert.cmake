# velmira-cli end to end on real textures with the real producers and stand-ins.
velmira_add_test(convert_cli_tests LABEL e2e TIMEOUT 180
  SOURCES convert_cli_test.cpp ../convert/run_harness.cpp
  LIBRARIES velmira_producer_test_images velmira_engine)
add_dependencies(convert_cli_tests velmira-cli s3tc nvdxt)
