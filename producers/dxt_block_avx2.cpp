// The block encoder built for AVX2 (compiled with -mavx2); called only when the processor has it.
#include <immintrin.h>

#include "producers/dxt_block_job.h"

#define VELMIRA_DXT_ENTRY encode_block_rows_avx2
#define VELMIRA_DXT_LANES 8
#include "producers/dxt_block_kernels.inc"
