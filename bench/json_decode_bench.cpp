// Decode speed of request bodies (bytes per second): our typed decoder beside
// nlohmann/json's parser building its document from the same bytes.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json_decode/record.hpp"
#include "server_core/dto/mixer.hpp"
#include "types.hpp"

namespace {

// A DSP preset as the mixer UI saves it: a chain of five nodes, one with a
// ten-band equaliser, pretty-printed.
std::string preset_body() {
  // Ten bands an octave apart, from 31.25 Hz at i = 0 to 31.25 * 512 = 16000 Hz at i = 9.
  // std::to_string writes six decimals ("31.250000"), so the decoders get longer numbers to read
  // than the values need.
  std::string bands;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) bands += ",\n";
    bands += "        {\"kind\": \"peak\", \"freqHz\": " + std::to_string(31.25 * (1 << i)) +
             ", \"gainDb\": -1.5, \"q\": 1.41, \"enabled\": true}";
  }
  return "{\n  \"name\": \"Evening listening \\u2013 headphones\",\n  \"chain\": [\n"
         "    {\"kind\": \"gain\", \"name\": \"Pre-gain\", \"params\": {\"gainDb\": -3.0}},\n"
         "    {\"kind\": \"eq\", \"name\": \"Room EQ\", \"bypass\": false, \"params\": {\"bands\": [\n" +
         bands +
         "]}},\n"
         "    {\"kind\": \"balance\", \"name\": \"Balance\", \"params\": {\"panDb\": 0.5}},\n"
         "    {\"kind\": \"crossfeed\", \"name\": \"Crossfeed\", \"params\": {\"crossfeedDb\": -4.5, "
         "\"crossfeedDelayMs\": 0.3}},\n"
         "    {\"kind\": \"limiter\", \"name\": \"Limiter\", \"params\": {\"thresholdDb\": -0.1, \"attackMs\": 5, "
         "\"releaseMs\": 50}}\n  ]\n}\n";
}

// The small counterpart to the preset: one flat object with three strings and no escapes.
const std::string login_body =
    R"({"username":"owner","password":"correct horse battery staple","clientAgent":"Corvantique desktop 0.2.1"})";

template <class T>
void decode(benchmark::State& state, const std::string& body) {
  // The same bytes are decoded on every pass. An error is reported through the state, so a body
  // that does not decode cannot pass for a fast result, and DoNotOptimize keeps the compiler from
  // dropping a result that nothing reads.
  for (auto _ : state) {
    auto r = json_decode::decode_body<T>(body);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Passes times body size gives the total bytes, from which the library works out the bytes per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void nlohmann_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // The last argument turns exceptions off: a parse error yields a discarded value, which the
    // next line checks.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) state.SkipWithError("nlohmann parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Built once during static initialisation, before main runs the benchmarks, so putting the text
// together is not timed.
const std::string preset = preset_body();

void BM_preset_json_decode(benchmark::State& s) { decode<server_core::dto::SaveDspPresetRequest>(s, preset); }
void BM_preset_nlohmann(benchmark::State& s) { nlohmann_parse(s, preset); }
void BM_login_json_decode(benchmark::State& s) { decode<json_test::LoginRequest>(s, login_body); }
void BM_login_nlohmann(benchmark::State& s) { nlohmann_parse(s, login_body); }

// Sends the reader over the preset without a request type to fill, as a comparison for
// BM_preset_json_decode. The reader is made inside the loop so that each pass starts at the first
// byte.
void BM_preset_skip(benchmark::State& state) {
  for (auto _ : state) {
    json_decode::Reader r(preset);
    auto ok = r.skip_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * preset.size()));
}

}  // namespace

// Benchmarks run in the order of registration, which keeps the results for the same body next to
// each other.
BENCHMARK(BM_preset_json_decode);
BENCHMARK(BM_preset_nlohmann);
BENCHMARK(BM_preset_skip);
BENCHMARK(BM_login_json_decode);
BENCHMARK(BM_login_nlohmann);

BENCHMARK_MAIN();
