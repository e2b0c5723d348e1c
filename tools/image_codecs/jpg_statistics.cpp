// The entropy coder is a module of libjpeg's internal interface, declared in jpegint.h (which
// libjpeg-turbo installs): start_pass, encode_mcu and finish_pass, reached through info->entropy,
// which the compressor reads afresh for every call. The pass below puts itself there for the
// statistics pass and puts the library's coder back when the output pass starts.
#include "tools/image_codecs/jpg_statistics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <jerror.h>
#include <jpegint.h>
#undef MAX
#undef MIN

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmira {

namespace {

// Coefficients of an 8-bit baseline JPEG hold at most this many bits (a DC difference one more).
constexpr int kMaxCoefficientBits = 10;

// The zigzag order: kZigzag[k] is the natural (row-major) index of the k-th coefficient.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct statistics_pass {
    // First, so that info->entropy can point at the whole pass.
    jpeg_entropy_encoder methods;
    jpeg_entropy_encoder* library;
    int last_dc[MAX_COMPS_IN_SCAN];
    unsigned restarts_to_go;
    long dc_counts[NUM_HUFF_TBLS][257];
    long ac_counts[NUM_HUFF_TBLS][257];
};

statistics_pass& pass_of(j_compress_ptr info) {
    return *reinterpret_cast<statistics_pass*>(info->entropy);
}

int bits_of(unsigned magnitude) {
    return static_cast<int>(std::bit_width(magnitude));
}

[[noreturn]] void bad_coefficient(j_compress_ptr info) {
    ERREXIT(info, JERR_BAD_DCT_COEF);
    std::abort();  // error_exit does not return
}

// kZigzagBits[row][b]: the bits, in zigzag order, of the coefficients of one row of a block
// (natural order) whose columns are the bits of b. Eight lookups turn the block's mask into zigzag
// order.
constexpr auto kZigzagBits = [] {
    int position[DCTSIZE2] = {};
    for (int k = 0; k < DCTSIZE2; ++k)
        position[kZigzag[k]] = k;
    std::array<std::array<std::uint64_t, 256>, DCTSIZE> table{};
    for (int row = 0; row < DCTSIZE; ++row)
        for (int b = 0; b < 256; ++b)
            for (int column = 0; column < DCTSIZE; ++column)
                if ((b >> column & 1) != 0)
                    table[row][b] |= std::uint64_t{1} << position[row * DCTSIZE + column];
    return table;
}();

// Bit k set where the k-th coefficient in zigzag order is not zero.
std::uint64_t non_zero_mask(const JCOEF* block) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < DCTSIZE; row += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + row * DCTSIZE));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + (row + 1) * DCTSIZE));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        const auto non_zero = ~static_cast<std::uint32_t>(_mm_movemask_epi8(zeros));
        mask |= kZigzagBits[row][non_zero & 0xFF] | kZigzagBits[row + 1][(non_zero >> 8) & 0xFF];
    }
#else
    for (int row = 0; row < DCTSIZE; ++row) {
        unsigned non_zero = 0;
        for (int column = 0; column < DCTSIZE; ++column)
            non_zero |= unsigned{block[row * DCTSIZE + column] != 0} << column;
        mask |= kZigzagBits[row][non_zero];
    }
#endif
    return mask;
}

// Counts the symbols of one block as libjpeg's htest_one_block does: the DC difference's size,
// then for every non-zero AC coefficient its run of zeros before it (runs of 16 as ZRL) and its
// size, and an end of block when zeros close the block.
void count_block(j_compress_ptr info, const JCOEF* block, int last_dc, long* dc, long* ac) {
    const int dc_bits = bits_of(static_cast<unsigned>(std::abs(block[0] - last_dc)));
    if (dc_bits > kMaxCoefficientBits + 1)
        bad_coefficient(info);
    ++dc[dc_bits];

    int previous = 0;
    for (std::uint64_t mask = non_zero_mask(block) & ~std::uint64_t{1}; mask != 0;
         mask &= mask - 1) {
        const int k = std::countr_zero(mask);
        int run = k - previous - 1;
        for (; run > 15; run -= 16)
            ++ac[0xF0];
        const int bits = bits_of(static_cast<unsigned>(std::abs(int{block[kZigzag[k]]})));
        if (bits > kMaxCoefficientBits)
            bad_coefficient(info);
        ++ac[(run << 4) + bits];
        previous = k;
    }
    if (previous != DCTSIZE2 - 1)
        ++ac[0];
}

// The statistics pass is installed after the library started it, and only the output pass (or a
// later scan's statistics pass, which the library then counts itself) starts after: every pass
// from here on is the library coder's, with the tables made below.
void start_pass(j_compress_ptr info, boolean gather_statistics) {
    info->entropy = pass_of(info).library;
    (*info->entropy->start_pass)(info, gather_statistics);
}

boolean encode_mcu(j_compress_ptr info, JBLOCKROW* mcu) {
    statistics_pass& pass = pass_of(info);
    if (info->restart_interval != 0) {
        if (pass.restarts_to_go == 0) {
            for (int c = 0; c < info->comps_in_scan; ++c)
                pass.last_dc[c] = 0;
            pass.restarts_to_go = info->restart_interval;
        }
        --pass.restarts_to_go;
    }
    for (int b = 0; b < info->blocks_in_MCU; ++b) {
        const int c = info->MCU_membership[b];
        const jpeg_component_info* component = info->cur_comp_info[c];
        const JCOEF* block = mcu[b][0];
        count_block(info, block, pass.last_dc[c], pass.dc_counts[component->dc_tbl_no],
                    pass.ac_counts[component->ac_tbl_no]);
        pass.last_dc[c] = block[0];
    }
    return TRUE;
}

}  // namespace

void make_optimal_table(j_compress_ptr info, JHUFF_TBL* table, const long (&counts)[257]) {
    constexpr int kSymbols = 257;
    constexpr int kMaxCodeLength = 32;
    // The library never picks a count above this; totals below it keep every count below it.
    constexpr long kLibraryCountLimit = 1000000000L;
    long freq[kSymbols];
    std::copy(counts, counts + kSymbols, freq);
    freq[256] = 1;  // the pseudo-symbol that keeps a code of all ones out of the table
    long total = 0;
    bool library_decides = false;
    std::array<int, kSymbols> heap{};
    int size = 0;
    for (int s = 0; s < kSymbols; ++s) {
        if (freq[s] < 0 || (total += freq[s]) >= kLibraryCountLimit)
            library_decides = true;
        if (freq[s] != 0)
            heap[static_cast<std::size_t>(size++)] = s;
    }
    if (size < 2 || library_decides) {
        // No real symbol, or counts the library treats in its own way: the library decides.
        long copy[kSymbols];
        std::copy(counts, counts + kSymbols, copy);
        jpeg_gen_optimal_table(info, table, copy);
        return;
    }
    // The smaller count first and, of equal counts, the larger symbol, as the library's scans pick.
    const auto later = [&](int a, int b) {
        return freq[a] > freq[b] || (freq[a] == freq[b] && a < b);
    };
    const auto pop = [&] {
        std::pop_heap(heap.begin(), heap.begin() + size, later);
        return heap[static_cast<std::size_t>(--size)];
    };
    std::make_heap(heap.begin(), heap.begin() + size, later);

    int codesize[kSymbols] = {};
    int others[kSymbols];
    std::fill(others, others + kSymbols, -1);
    while (size >= 2) {
        const int first = pop();
        const int second = pop();
        freq[first] += freq[second];
        freq[second] = 0;
        int c = first;
        ++codesize[c];
        while (others[c] >= 0) {
            c = others[c];
            ++codesize[c];
        }
        others[c] = second;
        c = second;
        ++codesize[c];
        while (others[c] >= 0) {
            c = others[c];
            ++codesize[c];
        }
        heap[static_cast<std::size_t>(size++)] = first;
        std::push_heap(heap.begin(), heap.begin() + size, later);
    }

    // From here on as the library: lengths counted, those over 16 bits moved up the tree, the
    // pseudo-symbol taken out of the longest, and the symbols listed by length.
    std::uint8_t bits[kMaxCodeLength + 1] = {};
    for (int s = 0; s < kSymbols; ++s) {
        if (codesize[s] == 0)
            continue;
        if (codesize[s] > kMaxCodeLength)
            ERREXIT(info, JERR_HUFF_CLEN_OVERFLOW);
        ++bits[codesize[s]];
    }
    int length = kMaxCodeLength;
    for (; length > 16; --length) {
        while (bits[length] > 0) {
            int prefix = length - 2;
            while (bits[prefix] == 0)
                --prefix;
            bits[length] -= 2;
            ++bits[length - 1];
            bits[prefix + 1] += 2;
            --bits[prefix];
        }
    }
    while (bits[length] == 0)
        --length;
    --bits[length];
    std::copy(bits, bits + sizeof table->bits, table->bits);

    int starts[kMaxCodeLength + 2] = {};
    for (int s = 0; s < 256; ++s)
        ++starts[codesize[s] + 1];
    for (int l = 1; l <= kMaxCodeLength + 1; ++l)
        starts[l] += starts[l - 1];
    // Length 0 (unused symbols) comes first in `starts`; the list begins with length 1.
    const int unused = starts[1];
    for (int s = 0; s < 256; ++s) {
        if (codesize[s] != 0)
            table->huffval[starts[codesize[s]]++ - unused] = static_cast<UINT8>(s);
    }
    table->sent_table = FALSE;
}

namespace {

// Makes table `number` of `tables` from its counts, once.
void make_table(j_compress_ptr info, JHUFF_TBL** tables, long (&counts)[NUM_HUFF_TBLS][257],
                bool (&done)[NUM_HUFF_TBLS], int number) {
    if (done[number])
        return;
    JHUFF_TBL*& table = tables[number];
    if (table == nullptr)
        table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(info));
    make_optimal_table(info, table, counts[number]);
    done[number] = true;
}

// The DC and AC tables of the scan's components.
void finish_pass(j_compress_ptr info) {
    statistics_pass& pass = pass_of(info);
    bool dc_done[NUM_HUFF_TBLS] = {};
    bool ac_done[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < info->comps_in_scan; ++c) {
        const jpeg_component_info* component = info->cur_comp_info[c];
        make_table(info, info->dc_huff_tbl_ptrs, pass.dc_counts, dc_done, component->dc_tbl_no);
        make_table(info, info->ac_huff_tbl_ptrs, pass.ac_counts, ac_done, component->ac_tbl_no);
    }
}

}  // namespace

void take_over_statistics_pass(j_compress_ptr info) {
    // Only the sequential Huffman coder counts this way; progressive and arithmetic coding keep
    // the library's own pass, as does the data precision of another build.
    if (!info->optimize_coding || info->progressive_mode || info->arith_code ||
        info->data_precision != 8)
        return;
    void* memory = (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                             sizeof(statistics_pass));
    auto* pass = new (memory) statistics_pass{};
    pass->methods.start_pass = start_pass;
    pass->methods.encode_mcu = encode_mcu;
    pass->methods.finish_pass = finish_pass;
    pass->library = info->entropy;
    // jpeg_start_compress has already started the library's statistics pass; this one counts from
    // nothing (the zeroed counts and predictions) in its place.
    info->entropy = &pass->methods;
}

}  // namespace velmira
