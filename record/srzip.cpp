#include "srzip.h"

#include <dlfcn.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "timeline.h"

namespace kxrecord::srzip {
namespace {

// libzip is loaded when the first session file is written, not when a
// program starts: with the libcrypto it brings it would be a good part of
// the panel's and the tool's start-up, for a file few sessions write. The
// functions are taken by the declarations of <zip.h>, so their types are
// the header's.
struct LibZip {
    decltype(&::zip_open) open = nullptr;
    decltype(&::zip_close) close = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_strerror) strerror = nullptr;
    decltype(&::zip_file_add) file_add = nullptr;
    decltype(&::zip_source_buffer) source_buffer = nullptr;
    decltype(&::zip_source_function) source_function = nullptr;
    decltype(&::zip_source_free) source_free = nullptr;
    decltype(&::zip_source_make_command_bitmap) source_make_command_bitmap = nullptr;
    decltype(&::zip_stat_init) stat_init = nullptr;
    decltype(&::zip_error_init) error_init = nullptr;
    decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&::zip_error_fini) error_fini = nullptr;
    decltype(&::zip_error_set) error_set = nullptr;
    decltype(&::zip_error_strerror) error_strerror = nullptr;
    decltype(&::zip_error_to_data) error_to_data = nullptr;
    std::string failure;  // why it could not be loaded; empty once it is
};

template <typename F>
bool take(void* library, const char* name, F& function, std::string& failure) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr && failure.empty()) failure = std::string(KX_LIBZIP_SONAME " has no ") + name;
    return function != nullptr;
}

LibZip load_libzip() {
    LibZip z;
    // Kept for the life of the process, as a linked library would be.
    void* library = dlopen(KX_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        z.failure = std::string(KX_LIBZIP_SONAME " could not be loaded: ") + (why ? why : "unknown reason");
        return z;
    }
    std::string& f = z.failure;
    take(library, "zip_open", z.open, f) && take(library, "zip_close", z.close, f) &&
        take(library, "zip_discard", z.discard, f) && take(library, "zip_strerror", z.strerror, f) &&
        take(library, "zip_file_add", z.file_add, f) && take(library, "zip_source_buffer", z.source_buffer, f) &&
        take(library, "zip_source_function", z.source_function, f) &&
        take(library, "zip_source_free", z.source_free, f) &&
        take(library, "zip_source_make_command_bitmap", z.source_make_command_bitmap, f) &&
        take(library, "zip_stat_init", z.stat_init, f) && take(library, "zip_error_init", z.error_init, f) &&
        take(library, "zip_error_init_with_code", z.error_init_with_code, f) &&
        take(library, "zip_error_fini", z.error_fini, f) && take(library, "zip_error_set", z.error_set, f) &&
        take(library, "zip_error_strerror", z.error_strerror, f) &&
        take(library, "zip_error_to_data", z.error_to_data, f);
    return z;
}

const LibZip& libzip() {
    static const LibZip the_library = load_libzip();
    return the_library;
}

constexpr int kUnitSize = 7;                    // 48 register bits and the interrupt edge
constexpr std::uint64_t kChunkSamples = 1 << 16;  // samples per logic-1-N member (448 KiB)
constexpr std::uint64_t kSecondUs = 1000000;

// The sample each interrupt falls in, at `period_us` per sample, each one
// after the one before it.
std::vector<std::uint64_t> positions(std::span<const Entry> entries, std::uint64_t period_us) {
    std::vector<std::uint64_t> at;
    at.reserve(entries.size());
    Timeline timeline;
    for (const Entry& e : entries) {
        std::uint64_t sample = timeline.next(e.seconds) / period_us;
        if (!at.empty() && sample <= at.back()) sample = at.back() + 1;
        at.push_back(sample);
    }
    return at;
}

void state_of(const Entry& e, std::size_t index, unsigned char* unit) {
    const std::uint16_t regs[] = {e.raw, e.conditioned, e.latched};
    for (int r = 0; r < 3; ++r) {
        unit[2 * r] = static_cast<unsigned char>(regs[r] & 0xFF);
        unit[2 * r + 1] = static_cast<unsigned char>(regs[r] >> 8);
    }
    unit[6] = static_cast<unsigned char>((index + 1) & 1);
}

// One logic-1-N member, made as libzip reads it: samples [first, first +
// count) of the capture.
struct Chunk {
    std::span<const Entry> entries;
    const std::vector<std::uint64_t>* at = nullptr;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint64_t done = 0;  // bytes handed out
    std::size_t entry = 0;   // the one in force at sample first + done
    zip_error_t error{};
};

zip_int64_t read_chunk(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    const LibZip& z = libzip();
    Chunk& c = *static_cast<Chunk*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN: {
            c.done = 0;
            const auto& at = *c.at;
            // The last interrupt at or before the chunk's first sample.
            c.entry = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), c.first) - at.begin()) - 1;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            // libzip asks for any number of bytes, not whole samples.
            auto* out = static_cast<unsigned char*>(data);
            const std::uint64_t n = std::min<std::uint64_t>(length, c.count * kUnitSize - c.done);
            const auto& at = *c.at;
            unsigned char unit[kUnitSize];
            for (std::uint64_t k = 0; k < n;) {
                const std::uint64_t sample = c.first + c.done / kUnitSize;
                while (c.entry + 1 < at.size() && at[c.entry + 1] <= sample) ++c.entry;
                state_of(c.entries[c.entry], c.entry, unit);
                const std::uint64_t offset = c.done % kUnitSize;
                const std::uint64_t m = std::min<std::uint64_t>(kUnitSize - offset, n - k);
                std::memcpy(out + k, unit + offset, m);
                k += m;
                c.done += m;
            }
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            z.stat_init(st);
            st->size = c.count * kUnitSize;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return z.error_to_data(&c.error, data, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return z.source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            z.error_set(&c.error, ZIP_ER_INVAL, 0);
            return -1;
    }
}

std::string rate_text(std::uint64_t period_us) {
    const std::uint64_t hz = kSecondUs / period_us;
    if (hz % 1000000 == 0) return std::to_string(hz / 1000000) + " MHz";
    if (hz % 1000 == 0) return std::to_string(hz / 1000) + " kHz";
    return std::to_string(hz) + " Hz";
}

std::string metadata(std::uint64_t period_us) {
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n";
    text += "total probes=49\nsamplerate=" + rate_text(period_us) + "\ntotal analog=0\n";
    const char* prefixes[] = {"raw_ch", "cond_ch", "latch_ch"};
    int probe = 1;
    for (const char* prefix : prefixes)
        for (int c = 1; c <= 16; ++c) text += "probe" + std::to_string(probe++) + "=" + prefix + std::to_string(c) + "\n";
    text += "probe49=interrupt\nunitsize=" + std::to_string(kUnitSize) + "\n";
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { libzip().discard(archive); }
};

bool add_member(zip_t* archive, const char* name, zip_source_t* source) {
    const LibZip& z = libzip();
    if (source == nullptr) return false;
    if (z.file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0) {
        z.source_free(source);
        return false;
    }
    return true;
}

}  // namespace

Capture plan(std::span<const Entry> entries, std::uint64_t max_samples) {
    if (entries.empty()) return {};
    std::uint64_t period = kSecondUs;
    Timeline timeline;
    for (const Entry& e : entries) period = std::gcd(period, timeline.next(e.seconds));
    if (timeline.last() / period + 2 <= max_samples) return {period, timeline.last() / period + 2, false};
    Capture capture;
    for (std::uint64_t decade = 1; decade <= kSecondUs; decade *= 10)
        for (std::uint64_t step : {1, 2, 5}) {
            const std::uint64_t p = decade * step;
            if (p > kSecondUs) break;
            capture = {p, positions(entries, p).back() + 2, true};
            if (capture.samples <= max_samples) return capture;
        }
    return capture;  // more interrupts than samples allowed: one sample each
}

bool write(const std::string& path, std::span<const Entry> entries, std::string& reason, std::string& warning,
           std::uint64_t max_samples) {
    const Capture capture = plan(entries, max_samples);
    const std::vector<std::uint64_t> at = positions(entries, capture.period_us);
    warning.clear();
    if (capture.coarse)
        warning = "sampled at " + rate_text(capture.period_us) + " to stay within " + std::to_string(max_samples) +
                  " samples: interrupt times to " + std::to_string(capture.period_us) + " us, not 1 us";

    const LibZip& z = libzip();
    if (!z.failure.empty()) {
        reason = z.failure;
        return false;
    }
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(z.open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        zip_error_t e;
        z.error_init_with_code(&e, code);
        reason = z.error_strerror(&e);
        z.error_fini(&e);
        return false;
    }
    static const char version[] = "2";
    const std::string meta = metadata(capture.period_us);
    std::vector<Chunk> chunks;
    chunks.reserve(capture.samples / kChunkSamples + 1);
    bool added = add_member(archive.get(), "version", z.source_buffer(archive.get(), version, 1, 0)) &&
                 add_member(archive.get(), "metadata", z.source_buffer(archive.get(), meta.data(), meta.size(), 0));
    for (std::uint64_t first = 0; added && first < capture.samples; first += kChunkSamples) {
        Chunk& chunk = chunks.emplace_back();
        chunk.entries = entries;
        chunk.at = &at;
        chunk.first = first;
        chunk.count = std::min(kChunkSamples, capture.samples - first);
        z.error_init(&chunk.error);
        const std::string name = "logic-1-" + std::to_string(chunks.size());
        added = add_member(archive.get(), name.c_str(), z.source_function(archive.get(), read_chunk, &chunk));
    }
    if (!added || z.close(archive.get()) != 0) {
        reason = z.strerror(archive.get());
        for (Chunk& chunk : chunks) z.error_fini(&chunk.error);
        return false;  // the archive is discarded: nothing is written
    }
    archive.release();  // closed
    for (Chunk& chunk : chunks) z.error_fini(&chunk.error);
    return true;
}

}  // namespace kxrecord::srzip
