// The statistics pass of libjpeg's optimised Huffman coding, done faster than libjpeg's own.
//
// With optimize_coding, libjpeg (libjpeg-turbo 2.1) compresses in two passes over the quantised
// coefficients: the first counts the Huffman symbols every block will need, one coefficient at a
// time with a branch each (about half of libjpeg's time in a save at the usual qualities); the
// second writes them with the tables made from those counts. The pass taken over here stands in for
// the library's entropy coder during the first pass only: it finds a block's non-zero coefficients
// with a few vector compares and visits just those, makes the tables as the library's own
// jpeg_gen_optimal_table does (make_optimal_table), and hands the second pass back to the library's
// coder. The counts, and so the tables and the file, are exactly the library's.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

// libjpeg's table builder (jchuff.c): exported by every libjpeg since 6b, though only its private
// header declares it. The library's own statistics pass ends with the same call.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace velmira {

// Call right after jpeg_start_compress of a sequential compression with optimize_coding: the
// symbols of its statistics passes are counted here instead of by libjpeg's coder. The state lives
// in the compressor's image pool and goes with it. Errors long-jump through the compressor's
// error manager, as the library's own pass does.
void take_over_statistics_pass(j_compress_ptr info);

// The table jpeg_gen_optimal_table makes from the same counts (a symbol's count at its index, 256
// the library's pseudo-symbol), bit for bit, with the two smallest counts taken from a heap instead
// of two scans of all 257 for every merge. `counts` is left as it is.
void make_optimal_table(j_compress_ptr info, JHUFF_TBL* table, const long (&counts)[257]);

}  // namespace velmira
