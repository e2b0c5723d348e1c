# The batch benchmark (run by hand): cmake --build --preset release --target bench_batch
add_custom_target(bench_batch
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/batch.sh $<TARGET_FILE_DIR:velmira-cli>
  DEPENDS velmira-cli velmira-imaged s3tc nvdxt
  USES_TERMINAL)
