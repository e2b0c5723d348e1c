# Tests of our DXT encoder and decoder; libsquish serves as the reference decoder.
velmira_add_test(dxt_encoder_tests LABEL engine TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dxt_encoder_test.cpp
  LIBRARIES velmira_dxt PkgConfig::DEVIL squish)
