// The block encoder built for AVX-512 (compiled with -mavx512f -mavx512bw -mavx512dq
// -mavx512vl); called only when the processor and the system support it.
#include <immintrin.h>

#include "producers/dxt_block_job.h"

#define VELMIRA_DXT_ENTRY encode_block_rows_avx512
#define VELMIRA_DXT_LANES 16
#include "producers/dxt_block_kernels.inc"
