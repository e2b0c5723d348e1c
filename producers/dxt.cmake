# Our DXT encoder and decoder (velmira_dxt). The block loops are built three times, for SSE2, AVX2
# (with FMA) and AVX-512, and chosen at run time; floating-point contraction stays off so all give
# the same bytes (the kernels fuse by hand only where the values are exact). Type-based alias
# analysis stays off in them too: with it, GCC 12's -O3 loop-invariant motion has been seen to
# make the local search skip moves it should take, depending on unrelated code around it.
add_library(velmira_dxt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dxt_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx512.cpp)
target_include_directories(velmira_dxt PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velmira_dxt PUBLIC velmira_spread_threads PRIVATE velmira_warnings)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx512.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off;-fno-strict-aliasing")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx2.cpp APPEND PROPERTY COMPILE_OPTIONS -mavx2 -mfma)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/dxt_block_avx512.cpp APPEND PROPERTY COMPILE_OPTIONS
  -mavx512f -mavx512bw -mavx512dq -mavx512vl)
