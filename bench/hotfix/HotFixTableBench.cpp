// Building the customised-function table from a downloaded text of about 1.3 MB, in its two
// shapes: many modules of one function each, and one module of many functions. The peer is the
// JSON library's own document parse of the same text (a sorted map per object), measured in
// the same run; the ratio shows what the table costs beyond reading the JSON once. The series
// over table sizes shows the cost growing in proportion to the text.
#include "hotfix/HotFixManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using Tessera::GameAssets::HotFixManager;

constexpr int kLargest = 80000;

// {"1000":{"1":0},"1001":{"1":0},...}: 80,000 modules are about 1.3 MB.
std::string ManyModules(int count)
{
    std::string text = "{";
    for (int module = 0; module < count; ++module) {
        text += (module ? ",\"" : "\"") + std::to_string(100000 + module * 11) + "\":{\"1\":0}";
    }
    return text + "}";
}

// {"1000":{"0":0,"1":0,...}}: 80,000 functions of one module are about 0.8 MB.
std::string ManyFunctions(int count)
{
    std::string text = "{\"1000\":{";
    for (int sub = 0; sub < count; ++sub)
        text += (sub ? ",\"" : "\"") + std::to_string(sub * 11) + "\":0";
    return text + "}}";
}

template <std::string (*Make)(int)>
void BuildTable(benchmark::State& state)
{
    const std::string text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state)
        HotFixManager::Instance().InitHotFixFuncNames(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(state.range(0));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

template <std::string (*Make)(int)>
void PeerDocumentParse(benchmark::State& state)
{
    const std::string text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BuildTable<ManyModules>)
    ->RangeMultiplier(2)
    ->Range(kLargest / 8, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(PeerDocumentParse<ManyModules>)->Arg(kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildTable<ManyFunctions>)
    ->RangeMultiplier(2)
    ->Range(kLargest / 8, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(PeerDocumentParse<ManyFunctions>)->Arg(kLargest)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
