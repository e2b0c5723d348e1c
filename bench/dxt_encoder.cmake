# dxt_encoder_bench: our DXT encoder's three levels against libsquish, over the corpus.
add_executable(dxt_encoder_bench ${CMAKE_CURRENT_LIST_DIR}/dxt_encoder_bench.cpp)
target_link_libraries(dxt_encoder_bench PRIVATE velmira_dxt PkgConfig::DEVIL squish velmira_warnings)
target_compile_definitions(dxt_encoder_bench PRIVATE
  VELMIRA_CORPUS_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/corpus")
