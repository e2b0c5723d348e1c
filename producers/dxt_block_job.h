// What the encoder's front hands to its block loops, which are built once per instruction set.
// Plain data only: the block loops are compiled with different vector flags and must share no
// inline code with the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmira::dxt_detail {

constexpr int kFormatDxt1 = 0;
constexpr int kFormatDxt1a = 1;
constexpr int kFormatDxt3 = 2;
constexpr int kFormatDxt5 = 3;

constexpr int kLevelQuick = 0;
constexpr int kLevelNormal = 1;
constexpr int kLevelBest = 2;

// The endpoint pair (5- or 6-bit values) whose interpolated palette entry comes closest to one
// 8-bit value.
struct single_match {
    std::uint8_t first;
    std::uint8_t second;
};

// Per 8-bit value: best pairs for the 2/3 entry of 4-colour blocks and the 1/2 entry of
// 3-colour blocks, for 5-bit and 6-bit channels.
struct single_tables {
    single_match four5[256];
    single_match four6[256];
    single_match three5[256];
    single_match three6[256];
};

struct block_job {
    const std::uint8_t* pixels;  // RGBA8
    int width;
    int height;
    std::size_t row_pitch;
    std::uint8_t* out;  // blocks row by row
    int format;         // kFormat*
    int level;          // kLevel*
    int weights[3];     // squared-error weights of red, green, blue
    const single_tables* tables;
};

// Encodes the block rows [first_row, end_row) of the job. Reentrant.
void encode_block_rows_sse2(const block_job& job, int first_row, int end_row);
void encode_block_rows_avx2(const block_job& job, int first_row, int end_row);
void encode_block_rows_avx512(const block_job& job, int first_row, int end_row);

}  // namespace velmira::dxt_detail
