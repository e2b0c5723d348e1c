// The block encoder built for AVX2 and FMA (compiled with -mavx2 -mfma); called only when the
// processor has both.
#include <immintrin.h>

#include "producers/dxt_block_job.h"

#define VELMIRA_DXT_ENTRY encode_block_rows_avx2
#define VELMIRA_DXT_LANES 8
#include "producers/dxt_block_kernels.inc"
