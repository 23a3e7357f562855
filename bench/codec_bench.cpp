// The codec in memory, without the file system: compress and expand a buffer.
//   build/bench/vornaki_bench [--benchmark_filter=...]
// VORNAKI_BENCH_FILE=path adds a file of your own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "codec/compressor.hpp"
#include "codec/expander.hpp"
#include "files/memory_io.hpp"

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

// Lists = true runs the CodeDictionary alone, without the lean dictionaries,
// for comparison in the same run.
template <Bytes (*Make)(std::size_t), bool Lists = false>
void BM_Compress(benchmark::State& state) {
    const Bytes& in = input<Make>();
    if (!have_input(state, in)) return;
    auto ws = std::make_unique<CodecWorkspace>();
    if (Lists) ws->lean_code_limit = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compress(in, *ws));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

template <Bytes (*Make)(std::size_t), bool Lists = false>
void BM_Expand(benchmark::State& state) {
    const Bytes& in = input<Make>();
    if (!have_input(state, in)) return;
    auto ws = std::make_unique<CodecWorkspace>();
    const Bytes stream = compress(in, *ws);
    if (Lists) ws->lean_code_limit = 0;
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

BENCHMARK(BM_Compress<make_text>)->Name("compress/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_binary>)->Name("compress/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_random>)->Name("compress/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_file>)->Name("compress/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_text>)->Name("expand/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_binary>)->Name("expand/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_random>)->Name("expand/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_file>)->Name("expand/file")->Unit(benchmark::kMillisecond);
// The same through the CodeDictionary alone, to see what the lean
// dictionaries gain.
BENCHMARK(BM_Compress<make_text, true>)->Name("compress-lists/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_binary, true>)->Name("compress-lists/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_random, true>)->Name("compress-lists/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<make_file, true>)->Name("compress-lists/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_text, true>)->Name("expand-lists/text")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_binary, true>)->Name("expand-lists/binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_random, true>)->Name("expand-lists/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<make_file, true>)->Name("expand-lists/file")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
