#include "mods/import/zip_codecs.h"

#include <lzma.h>
#include <zstd.h>

#include <array>
#include <memory>
#include <new>

namespace qk {

namespace {

constexpr std::size_t kInBuffer = 64 * 1024;
// At least ZSTD_DStreamOutSize(), so that zstd never holds back a decoded block for want of room.
constexpr std::size_t kOutBuffer = 256 * 1024;
// The largest window zstd can name on a 64-bit system: the memory bound, not zstd's default of 128 MiB,
// decides what an entry may ask for, as it does for LZMA's dictionaries.
constexpr int kZstdWindowLogMax = 31;

struct Buffers {
    std::unique_ptr<unsigned char[]> in{new (std::nothrow) unsigned char[kInBuffer]};
    std::unique_ptr<unsigned char[]> out{new (std::nothrow) unsigned char[kOutBuffer]};
    [[nodiscard]] bool ready() const { return in && out; }
};

// Hands decoded bytes on, and stops the entry that goes on past its size.
class Output {
public:
    Output(std::uint64_t size, EntrySink& sink) : size_(size), sink_(sink) {}

    [[nodiscard]] ReadStatus put(const unsigned char* data, std::size_t length) {
        if (length > size_ - produced_) return ReadStatus::damaged;
        produced_ += length;
        if (length > 0 && !sink_.put(reinterpret_cast<const char*>(data), length))
            return ReadStatus::sinkFailed;
        return ReadStatus::read;
    }
    [[nodiscard]] bool complete() const { return produced_ == size_; }

private:
    std::uint64_t size_;
    std::uint64_t produced_ = 0;
    EntrySink& sink_;
};

bool readExactly(StoredBytes& stored, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = stored.read(out + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class LzmaStream {
public:
    LzmaStream() = default;
    ~LzmaStream() { lzma_end(&stream_); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    lzma_stream* get() { return &stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

ReadStatus runLzma(lzma_stream* stream, StoredBytes& stored, Output& output, Buffers& buffers) {
    bool inputEnded = false;
    for (;;) {
        if (stream->avail_in == 0 && !inputEnded) {
            const std::int64_t n = stored.read(buffers.in.get(), kInBuffer);
            if (n < 0) return ReadStatus::damaged;
            inputEnded = n == 0;
            stream->next_in = buffers.in.get();
            stream->avail_in = static_cast<std::size_t>(n);
        }
        stream->next_out = buffers.out.get();
        stream->avail_out = kOutBuffer;
        const lzma_ret result = lzma_code(stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        if (const ReadStatus put = output.put(buffers.out.get(), kOutBuffer - stream->avail_out);
            put != ReadStatus::read)
            return put;
        if (result == LZMA_STREAM_END) return output.complete() ? ReadStatus::read : ReadStatus::damaged;
        // Damage, data cut short (no progress once the input ended), or a dictionary the bound refused.
        if (result != LZMA_OK) return ReadStatus::damaged;
    }
}

// A zip LZMA entry: a version (2 bytes), the size of the properties (2) and the properties (5: lc, lp and pb
// in one byte, then the dictionary size), then raw LZMA data with or without an end marker (flag bit 1 says
// which, and archivers differ on heeding it, so either is taken).
ReadStatus decodeLzma(std::uint64_t size, StoredBytes& stored, Output& output, Buffers& buffers) {
    std::array<unsigned char, 9> header{};
    if (!readExactly(stored, header.data(), header.size())) return ReadStatus::damaged;
    if (header[2] != 5 || header[3] != 0) return ReadStatus::damaged;
    unsigned modes = header[4];
    if (modes >= 9 * 5 * 5) return ReadStatus::damaged;
    lzma_options_lzma options{};
    options.lc = modes % 9;
    modes /= 9;
    options.lp = modes % 5;
    options.pb = modes / 5;
    options.dict_size = static_cast<std::uint32_t>(header[5]) | static_cast<std::uint32_t>(header[6]) << 8 |
                        static_cast<std::uint32_t>(header[7]) << 16 |
                        static_cast<std::uint32_t>(header[8]) << 24;
    // 7-Zip's own decoder reads a smaller dictionary as its least.
    if (options.dict_size < LZMA_DICT_SIZE_MIN) options.dict_size = LZMA_DICT_SIZE_MIN;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    LzmaStream stream;
    if (lzma_raw_decoder(stream.get(), filters) != LZMA_OK) return ReadStatus::damaged;
    return runLzma(stream.get(), stored, output, buffers);
}

ReadStatus decodeXz(StoredBytes& stored, Output& output, Buffers& buffers) {
    LzmaStream stream;
    // No limit of liblzma's own: the memory bound refuses what is too much.
    if (lzma_stream_decoder(stream.get(), UINT64_MAX, 0) != LZMA_OK) return ReadStatus::damaged;
    return runLzma(stream.get(), stored, output, buffers);
}

ReadStatus decodeZstandard(StoredBytes& stored, Output& output, Buffers& buffers) {
    struct Free {
        void operator()(ZSTD_DStream* stream) const noexcept { ZSTD_freeDStream(stream); }
    };
    const std::unique_ptr<ZSTD_DStream, Free> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
        return ReadStatus::damaged;
    // Zero once a frame is whole; zstd takes a frame's last byte only after handing out all its data.
    std::size_t pending = 1;
    for (;;) {
        const std::int64_t n = stored.read(buffers.in.get(), kInBuffer);
        if (n < 0) return ReadStatus::damaged;
        if (n == 0) break;
        ZSTD_inBuffer input{buffers.in.get(), static_cast<std::size_t>(n), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer out{buffers.out.get(), kOutBuffer, 0};
            pending = ZSTD_decompressStream(stream.get(), &out, &input);
            if (ZSTD_isError(pending)) return ReadStatus::damaged;
            if (const ReadStatus put = output.put(buffers.out.get(), out.pos); put != ReadStatus::read)
                return put;
        }
    }
    return pending == 0 && output.complete() ? ReadStatus::read : ReadStatus::damaged;
}

}  // namespace

bool decodesZipMethod(std::uint16_t method) noexcept {
    return method == kZipLzma || method == kZipZstandard || method == kZipXz;
}

ReadStatus decodeZipEntry(std::uint16_t method, std::uint64_t size, StoredBytes& stored,
                          EntrySink& sink) noexcept {
    Buffers buffers;
    if (!buffers.ready()) return ReadStatus::sinkFailed;
    Output output(size, sink);
    switch (method) {
        case kZipLzma:
            return decodeLzma(size, stored, output, buffers);
        case kZipXz:
            return decodeXz(stored, output, buffers);
        case kZipZstandard:
            return decodeZstandard(stored, output, buffers);
        default:
            return ReadStatus::damaged;
    }
}

}  // namespace qk
