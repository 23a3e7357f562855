// The codec in memory, without the file system: compress and expand a buffer,
// and run a stream's dictionary updates alone.
//   build/bench/vornaki_bench [--benchmark_filter=...]
// VORNAKI_BENCH_FILE=path adds a file of your own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "codec/compressor.hpp"
#include "codec/expander.hpp"
#include "codec/fast/compress_tables.hpp"
#include "codec/fast/expand_tables.hpp"
#include "lib/memory_io.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace vornaki;

Bytes make_text(std::size_t n) {
    static const char* const words[] = {"static",   "const",  "int",       "return", "struct", "template",
                                        "typename", "void",   "(",         ")",      "{",      "}",
                                        ";",        "\n    ", "namespace", "std::",  "size_t", "if",
                                        "else",     "for",    "while"};
    std::mt19937 rng(1);
    Bytes b;
    while (b.size() < n) {
        const std::string w = words[rng() % std::size(words)];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(' ');
    }
    b.resize(n);
    return b;
}

Bytes make_random(std::size_t n) {
    std::mt19937 rng(2);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes make_binary(std::size_t n) {
    Bytes b;
    for (const char* path : {"/usr/bin/cmake", "/usr/bin/gdb", "/bin/bash"}) {
        std::ifstream f(path, std::ios::binary);
        b.insert(b.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (b.size() >= n) break;
    }
    if (b.size() > n) b.resize(n);
    return b;
}

Bytes make_file(std::size_t) {
    const char* path = std::getenv("VORNAKI_BENCH_FILE");
    if (path == nullptr) return {};
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

constexpr std::size_t SIZE = 8 << 20;

template <Bytes (*Make)(std::size_t)>
const Bytes& input() {
    static const Bytes b = Make(SIZE);
    return b;
}

Bytes compress(const Bytes& in, CodecWorkspace& ws) {
    SpanSource source(in);
    VectorSink sink;
    compress_stream(source, sink, ws);
    return std::move(sink.bytes);
}

// False, and the benchmark marked skipped, when there is nothing to measure
// (no VORNAKI_BENCH_FILE).
bool have_input(benchmark::State& state, const Bytes& in) {
    if (!in.empty()) return true;
    state.SkipWithError("no input");
    return false;
}

// Lists = true runs the CodeDictionary alone, without the fast tables,
// for comparison in the same run.
template <Bytes (*Make)(std::size_t), bool Lists = false>
void BM_Compress(benchmark::State& state) {
    const Bytes& in = input<Make>();
    if (!have_input(state, in)) return;
    auto ws = std::make_unique<CodecWorkspace>();
    if (Lists) ws->fast_code_limit = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compress(in, *ws));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

template <Bytes (*Make)(std::size_t), bool Lists = false>
void BM_Expand(benchmark::State& state) {
    const Bytes& in = input<Make>();
    if (!have_input(state, in)) return;
    auto ws = std::make_unique<CodecWorkspace>();
    const Bytes stream = compress(in, *ws);
    if (Lists) ws->fast_code_limit = 0;
    for (auto _ : state) {
        SpanSource source(stream);
        VectorSink sink;
        sink.bytes.reserve(in.size());
        const ExpandResult r = expand_stream(source, sink, static_cast<std::uint32_t>(in.size()), *ws);
        if (!r.intact()) state.SkipWithError("not intact");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// What one update of a stream starts from: the previous code, its length
// as sent, and the current string's length and first bytes.
struct UpdateInput {
    Code prev_code;
    std::uint16_t prev_len;
    std::uint16_t cur_len;
    std::array<std::uint8_t, UPDATE_BYTES> head;
};

// The updates of the stream that compresses `in`, in order, found by reading
// the stream back through the CodeDictionary.
std::vector<UpdateInput> updates_of(const Bytes& in, CodecWorkspace& ws) {
    const Bytes stream = compress(in, ws);
    std::vector<UpdateInput> updates;
    CodeDictionary& dict = ws.dict;
    init_dictionary(dict);
    CodingState& cs = ws.state;
    reset_coding_state(cs);
    std::uint64_t restored = 0;
    std::uint32_t bits = 0;
    unsigned nbits = 0;
    for (std::size_t i = 0; i + 1 < stream.size() && restored < in.size(); i += 2) {
        bits = (bits << 16) | stream[i] | (unsigned{stream[i + 1]} << 8);
        for (nbits += 16; nbits >= CODE_BITS && restored < in.size(); nbits -= CODE_BITS) {
            const auto code = static_cast<Code>((bits >> (nbits - CODE_BITS)) & NIL_CODE);
            // The string is spelt from its last byte up; the update wants
            // its first bytes.
            unsigned len = 0;
            for (Code c = code; c != NIL_CODE; c = dict.entries[c].prefix_code, ++len)
                cs.string_buf[len % UPDATE_BYTES] = static_cast<std::uint8_t>(dict.entries[c].suffix_char);
            UpdateInput u{cs.cur_code, cs.cur_len, static_cast<std::uint16_t>(len), {}};
            for (unsigned k = 0; k < UPDATE_BYTES && k < len; ++k)
                u.head[k] = cs.string_buf[(len - 1 - k) % UPDATE_BYTES];
            restored += len;
            if (restored == in.size()) break;  // no update follows the last code
            if (u.prev_code != NIL_CODE) updates.push_back(u);
            cs.prev_code = cs.cur_code;
            cs.prev_len = cs.cur_len;
            cs.cur_code = code;
            cs.cur_len = u.cur_len;
            cs.string_start = 0;
            std::copy(u.head.begin(), u.head.end(), cs.string_buf.begin());
            discrete_update(dict, cs);
        }
    }
    return updates;
}

// True when the fast tables hold every code the CodeDictionary does, with
// the same parent and byte.
bool same_codes(const FastTrie& fast, const CodeDictionary& dict) {
    if (fast.next_code != dict.next_code || fast.reuse_cursor != dict.reuse_cursor) return false;
    for (Code c = FIRST_FREE_CODE; c < dict.next_code; ++c)
        if (prefix_code(fast, c) != dict.entries[c].prefix_code ||
            suffix_char(fast, c) != dict.entries[c].suffix_char)
            return false;
    return true;
}

// Every update of a stream, on the compressor's dictionary...
const FastTrie& run_compress_updates(CodecWorkspace& ws, const std::vector<UpdateInput>& updates) {
    CompressTables& dict = ws.compress_tables;
    init_compress_tables(dict);
    for (const UpdateInput& u : updates)
        compress_update(dict, u.prev_code, u.prev_len, u.head.data(), u.cur_len);
    return dict;
}

// ...and on the expander's, each walking through what the one before linked.
const FastTrie& run_expand_updates(CodecWorkspace& ws, const std::vector<UpdateInput>& updates) {
    ExpandTables& dict = ws.expand_tables;
    init_expand_tables(dict);
    std::array<FastJournal, 2> journals;
    blank_journal(journals[0]);
    FastJournal* last = &journals[0];
    FastJournal* next = &journals[1];
    std::uint32_t pos = 0;
    for (const UpdateInput& u : updates) {
        expand_update(dict, u.prev_code, u.prev_len, u.head.data(), u.cur_len, pos, *last, *next);
        pos += u.cur_len;
        std::swap(last, next);
    }
    return dict;
}

// The dictionary updates alone, without the matching, the check, the copying
// or the buffers: what they cost sets a floor under the whole run of a mode.
template <Bytes (*Make)(std::size_t),
          const FastTrie& (*Run)(CodecWorkspace&, const std::vector<UpdateInput>&)>
void BM_Updates(benchmark::State& state) {
    const Bytes& in = input<Make>();
    if (!have_input(state, in)) return;
    auto ws = std::make_unique<CodecWorkspace>();
    const std::vector<UpdateInput> updates = updates_of(in, *ws);
    for (auto _ : state) {
        const FastTrie& dict = Run(*ws, updates);
        if (dict.unsure || !same_codes(dict, ws->dict)) state.SkipWithError("not the stream's dictionary");
        benchmark::DoNotOptimize(dict.reuse_cursor);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Compress<make_text>)->Name("compress/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_binary>)->Name("compress/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_random>)->Name("compress/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_file>)->Name("compress/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_text>)->Name("expand/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_binary>)->Name("expand/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_random>)->Name("expand/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_file>)->Name("expand/file")->Unit(benchmark::kMillisecond);
// The same through the CodeDictionary alone, to see what the fast
// dictionaries gain.
BENCHMARK(BM_Compress<make_text, true>)->Name("compress-lists/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_binary, true>)->Name("compress-lists/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_random, true>)->Name("compress-lists/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_file, true>)->Name("compress-lists/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_text, true>)->Name("expand-lists/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_binary, true>)->Name("expand-lists/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_random, true>)->Name("expand-lists/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_file, true>)->Name("expand-lists/file")->Unit(benchmark::kMillisecond);
// The updates alone; MB/s count the input bytes the stream stands for.
BENCHMARK(BM_Updates<make_text, run_compress_updates>)
    ->Name("compress-updates/text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_binary, run_compress_updates>)
    ->Name("compress-updates/binary")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_random, run_compress_updates>)
    ->Name("compress-updates/random")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_file, run_compress_updates>)
    ->Name("compress-updates/file")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_text, run_expand_updates>)
    ->Name("expand-updates/text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_binary, run_expand_updates>)
    ->Name("expand-updates/binary")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_random, run_expand_updates>)
    ->Name("expand-updates/random")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates<make_file, run_expand_updates>)
    ->Name("expand-updates/file")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
