// Front of the DXT encoder: checks, optional dithering, the split of block rows over threads and
// the choice of the instruction set.
#include "producers/dxt_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/spread_threads.h"
#include "producers/dxt_block_job.h"

namespace velmira {

namespace {

using dxt_detail::block_job;
using dxt_detail::single_match;
using dxt_detail::single_tables;

int expand_bits(int v, int bits) {
    return bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4);
}

// For each 8-bit value, the endpoint pair whose interpolated entry lies closest to it; among
// equally close pairs the one with the closest ends (they stay accurate on decoders that round
// differently), then the first by (a, b). Each entry value keeps its best pair, then each 8-bit
// value looks at the nearest entries that any pair reaches, on either side.
void fill_single(single_match table[256], int bits, bool four) {
    const int top = (1 << bits) - 1;
    struct best_pair {
        int spread = -1;  // |a - b|; -1 while no pair gives this entry
        std::uint8_t a = 0, b = 0;
    };
    best_pair by_entry[256];
    for (int a = 0; a <= top; ++a) {
        for (int b = 0; b <= top; ++b) {
            const int ea = expand_bits(a, bits);
            const int eb = expand_bits(b, bits);
            const int entry = four ? (2 * ea + eb) / 3 : (ea + eb) / 2;
            best_pair& kept = by_entry[entry];
            // Pairs come in (a, b) order, so a later pair replaces only a strictly closer one.
            if (kept.spread < 0 || std::abs(a - b) < kept.spread)
                kept = {std::abs(a - b), static_cast<std::uint8_t>(a),
                        static_cast<std::uint8_t>(b)};
        }
    }
    for (int v = 0; v < 256; ++v) {
        for (int distance = 0; distance < 256; ++distance) {
            const best_pair* chosen = nullptr;
            for (const int entry : {v - distance, v + distance}) {
                if (entry < 0 || entry > 255 || by_entry[entry].spread < 0)
                    continue;
                const best_pair& c = by_entry[entry];
                if (chosen == nullptr || c.spread < chosen->spread ||
                    (c.spread == chosen->spread &&
                     (c.a < chosen->a || (c.a == chosen->a && c.b < chosen->b))))
                    chosen = &c;
            }
            if (chosen != nullptr) {
                table[v] = {chosen->a, chosen->b};
                break;
            }
        }
    }
}

const single_tables& tables() {
    static const single_tables kTables = [] {
        single_tables t{};
        fill_single(t.four5, 5, true);
        fill_single(t.four6, 6, true);
        fill_single(t.three5, 5, false);
        fill_single(t.three6, 6, false);
        return t;
    }();
    return kTables;
}

// The widest set up to `widest` that this processor (and the system, which must save the wider
// registers) supports.
dxt_vectors usable_vectors(dxt_vectors widest) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool kAvx512 =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    static const bool kAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (widest >= dxt_vectors::avx512 && kAvx512)
        return dxt_vectors::avx512;
    if (widest >= dxt_vectors::avx2 && kAvx2)
        return dxt_vectors::avx2;
#else
    (void)widest;
#endif
    return dxt_vectors::sse2;
}

// Floyd-Steinberg error diffusion of each colour channel to its 5:6:5 level (and of alpha to
// its 4-bit level for DXT3), so that the encoder sees values it can hold exactly. Channel values
// 0 and 255 are held exactly on every grid and stay as they are.
std::vector<std::uint8_t> dithered_copy(const rgba_view& image, bool alpha) {
    const int w = image.width;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * image.height * 4);
    std::vector<float> error_now(static_cast<std::size_t>(w + 2) * 4, 0.0f);
    std::vector<float> error_next(error_now.size(), 0.0f);
    const int levels[4] = {31, 63, 31, 15};
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels + static_cast<std::size_t>(y) * image.row_pitch;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * w * 4;
        std::fill(error_next.begin(), error_next.end(), 0.0f);
        for (int x = 0; x < w; ++x) {
            dst[4 * x + 3] = src[4 * x + 3];
            for (int ch = 0; ch < channels; ++ch) {
                const int original = src[4 * x + ch];
                if (original == 0 || original == 255) {
                    // Full black, white, transparency and opacity stay exact and spread nothing.
                    dst[4 * x + ch] = static_cast<std::uint8_t>(original);
                    continue;
                }
                const float wanted = static_cast<float>(original) +
                                     error_now[static_cast<std::size_t>(x + 1) * 4 + ch];
                const float top = static_cast<float>(levels[ch]);
                const int level =
                    std::clamp(static_cast<int>(wanted * top / 255.0f + 0.5f), 0, levels[ch]);
                const int value = ch == 3 ? level * 17 : expand_bits(level, ch == 1 ? 6 : 5);
                dst[4 * x + ch] = static_cast<std::uint8_t>(value);
                const float e = wanted - static_cast<float>(value);
                error_now[static_cast<std::size_t>(x + 2) * 4 + ch] += e * 7.0f / 16.0f;
                error_next[static_cast<std::size_t>(x) * 4 + ch] += e * 3.0f / 16.0f;
                error_next[static_cast<std::size_t>(x + 1) * 4 + ch] += e * 5.0f / 16.0f;
                error_next[static_cast<std::size_t>(x + 2) * 4 + ch] += e * 1.0f / 16.0f;
            }
        }
        std::swap(error_now, error_next);
    }
    return out;
}

// Each vector set's build of the block loops and its name, in dxt_vectors order.
struct vector_build {
    void (*encode_rows)(const block_job&, int, int);
    const char* name;
};
constexpr vector_build kBuilds[] = {{&dxt_detail::encode_block_rows_sse2, "sse2"},
                                    {&dxt_detail::encode_block_rows_avx2, "avx2"},
                                    {&dxt_detail::encode_block_rows_avx512, "avx512"}};

const vector_build& build_for(dxt_vectors widest) {
    return kBuilds[static_cast<int>(usable_vectors(widest))];
}

}  // namespace

const char* dxt_vector_level(dxt_vectors widest) {
    return build_for(widest).name;
}

bool dxt_encode(const rgba_view& image, dxt_format format, const dxt_options& options,
                std::span<std::uint8_t> out) {
    const dxt_image_task task{image, out};
    return dxt_encode_all(std::span(&task, 1), format, options);
}

bool dxt_encode_all(std::span<const dxt_image_task> tasks, dxt_format format,
                    const dxt_options& options) {
    for (const dxt_image_task& task : tasks) {
        const rgba_view& image = task.image;
        if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr ||
            image.row_pitch < static_cast<std::size_t>(image.width) * 4 ||
            task.out.size() < dxt_level_bytes(format, image.width, image.height))
            return false;
    }

    block_job common{};
    switch (format) {
        case dxt_format::dxt1c:
            common.format = dxt_detail::kFormatDxt1;
            break;
        case dxt_format::dxt1a:
            common.format = dxt_detail::kFormatDxt1a;
            break;
        case dxt_format::dxt3:
            common.format = dxt_detail::kFormatDxt3;
            break;
        case dxt_format::dxt5:
            common.format = dxt_detail::kFormatDxt5;
            break;
    }
    common.level = options.quality == dxt_quality::quick    ? dxt_detail::kLevelQuick
                   : options.quality == dxt_quality::normal ? dxt_detail::kLevelNormal
                                                            : dxt_detail::kLevelBest;
    // Perceptual weights follow the channels' share of luminance (about 0.3, 0.59, 0.11).
    const int perceptual[3] = {5, 9, 2};
    for (int ch = 0; ch < 3; ++ch)
        common.weights[ch] = options.perceptual ? perceptual[ch] : 1;
    common.tables = &tables();

    std::vector<std::vector<std::uint8_t>> dithered(options.dither ? tasks.size() : 0);
    std::vector<block_job> jobs(tasks.size(), common);
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const rgba_view& image = tasks[i].image;
        block_job& job = jobs[i];
        job.pixels = image.pixels;
        job.width = image.width;
        job.height = image.height;
        job.row_pitch = image.row_pitch;
        if (options.dither) {
            dithered[i] = dithered_copy(image, format == dxt_format::dxt3);
            job.pixels = dithered[i].data();
            job.row_pitch = static_cast<std::size_t>(image.width) * 4;
        }
        job.out = tasks[i].out.data();
        blocks += static_cast<std::size_t>((image.height + 3) / 4) * ((image.width + 3) / 4);
    }

    auto* const encode_rows = build_for(options.widest).encode_rows;
    unsigned threads = options.threads;
    if (threads == 0) {
        // One per core, but a thread costs about as much to start as a few hundred blocks take
        // to encode, so small images (the lower mipmap levels) get fewer of them.
        constexpr std::size_t kBlocksPerThread = 2048;
        threads = static_cast<unsigned>(std::clamp<std::size_t>(
            blocks / kBlocksPerThread, 1, std::max(1u, std::thread::hardware_concurrency())));
    }
    // Blocks are independent, so any split gives the same bytes. Small bands of block rows,
    // the largest image's first, handed out in turn keep the threads busy when some parts of
    // the images are harder than others.
    struct band {
        std::uint32_t job;
        int first;
        int end;
    };
    std::vector<band> bands;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const int rows = (jobs[i].height + 3) / 4;
        const unsigned used = std::clamp(threads, 1u, static_cast<unsigned>(rows));
        const int size = std::max(1, std::min(16, rows / static_cast<int>(used * 4)));
        for (int first = 0; first < rows; first += size)
            bands.push_back({static_cast<std::uint32_t>(i), first, std::min(rows, first + size)});
    }
    if (bands.empty()) {
        if (options.beside)
            options.beside();
        return true;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const std::size_t at = next.fetch_add(1);
            if (at >= bands.size())
                return;
            encode_rows(jobs[bands[at].job], bands[at].first, bands[at].end);
        }
    };
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, bands.size()));
    // The work beside goes to the first helper thread, or before the blocks when there is none.
    const unsigned beside_on = threads > 1 ? 1 : 0;
    platform::run_spread(threads, [&](unsigned i) {
        if (i == beside_on && options.beside)
            options.beside();
        worker();
    });
    return true;
}

}  // namespace velmira
