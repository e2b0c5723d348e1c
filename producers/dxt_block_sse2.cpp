// The block encoder built for SSE2, the x86-64 baseline: runs on every processor.
#include <immintrin.h>

#include "producers/dxt_block_job.h"

#define VELMIRA_DXT_ENTRY encode_block_rows_sse2
#define VELMIRA_DXT_LANES 4
#include "producers/dxt_block_kernels.inc"
