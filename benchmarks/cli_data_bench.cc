// The CLI data reader beside RapidJSON and simdjson parsing the equivalent JSON document,
// in one run: a LISTACCOUNTS-style dictionary, a list of quoted strings with escapes, and
// nested settings dictionaries, with the dictionary also at 1, 10 and 100 MB for scaling. The
// Hostile group reads inputs shaped to defeat naive backtracking at 1 to 10 MB; a linear
// reader shows a flat time per byte there.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"
#include "benchmarks/documents.h"

namespace {

using bench::accounts;
using bench::Documents;
using bench::escaped_strings;
using bench::settings;

void read_cli(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    mailcli::Value value = mailcli::parse_to_native_object(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void read_json(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) state.SkipWithError("JSON did not parse");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// simdjson with one parser kept across parses, as its users keep it: the speed of a
// vectorised parse on this machine, the bound the others are seen against.
void read_simdjson(benchmark::State& state, const std::string& text) {
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("JSON did not parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

const Documents& cached(Documents (*make)(int), int count) {
  static std::map<std::pair<void*, int>, Documents> cache;
  auto key = std::make_pair(reinterpret_cast<void*>(make), count);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make(count)).first;
  return it->second;
}

void BM_Accounts_CLI(benchmark::State& state) { read_cli(state, cached(accounts, state.range(0)).cli); }
void BM_Accounts_RapidJSON(benchmark::State& state) { read_json(state, cached(accounts, state.range(0)).json); }
void BM_Accounts_simdjson(benchmark::State& state) { read_simdjson(state, cached(accounts, state.range(0)).json); }
void BM_EscapedStrings_CLI(benchmark::State& state) { read_cli(state, cached(escaped_strings, state.range(0)).cli); }
void BM_EscapedStrings_RapidJSON(benchmark::State& state) {
  read_json(state, cached(escaped_strings, state.range(0)).json);
}
void BM_EscapedStrings_simdjson(benchmark::State& state) {
  read_simdjson(state, cached(escaped_strings, state.range(0)).json);
}
void BM_Settings_CLI(benchmark::State& state) { read_cli(state, cached(settings, state.range(0)).cli); }
void BM_Settings_RapidJSON(benchmark::State& state) { read_json(state, cached(settings, state.range(0)).json); }
void BM_Settings_simdjson(benchmark::State& state) { read_simdjson(state, cached(settings, state.range(0)).json); }

// 1,000,000 accounts (about 18 MB), then about 1, 10 and 100 MB for the scaling.
BENCHMARK(BM_Accounts_CLI)->Arg(1000000)->Arg(55000)->Arg(550000)->Arg(5500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accounts_RapidJSON)->Arg(1000000)->Arg(55000)->Arg(550000)->Arg(5500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accounts_simdjson)->Arg(1000000)->Arg(55000)->Arg(550000)->Arg(5500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapedStrings_CLI)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapedStrings_RapidJSON)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapedStrings_simdjson)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settings_CLI)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settings_RapidJSON)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settings_simdjson)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- Hostile shapes, each at 1, 4 and 10 MB. The reader may refuse them; what counts is
// that the time per byte stays flat.

std::string repeat_to(const std::string& unit, const std::string& head, const std::string& tail, size_t bytes) {
  std::string text = head;
  while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
  return text + tail;
}

// A list of quoted strings whose quotes the naive lazy patterns try to pair across items.
std::string many_strings(size_t bytes) { return repeat_to("\"a\\\" b\", ", "(", "\"z\")", bytes); }
// Password entries whose terminator never comes, so each looks ahead to the end.
std::string passwords_without_end(size_t bytes) { return repeat_to("Password=\"x\"; -", "{", "", bytes); }
// Many "<" values that each look for a closing tag.
std::string many_angles(size_t bytes) { return repeat_to("<a>, ", "(", "", bytes); }
// Adjacent strings that never close, and data blocks that never close.
std::string open_strings(size_t bytes) { return repeat_to("\"a\" \"b\\\" ", "(", "", bytes); }
std::string open_blocks(size_t bytes) { return repeat_to("[a, ", "(", "", bytes); }
// Dictionary entries whose values are followed by something other than ";".
std::string entries_without_semicolon(size_t bytes) { return repeat_to("k=\"v\"w x ", "{", "", bytes); }

void read_hostile(benchmark::State& state, std::string (*make)(size_t)) {
  static std::map<std::pair<void*, int64_t>, std::string> cache;
  auto key = std::make_pair(reinterpret_cast<void*>(make), state.range(0));
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make(static_cast<size_t>(state.range(0)))).first;
  const std::string& text = it->second;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(mailcli::parse_to_native_object(text));
    } catch (const mailcli::NotValidCLIStringError&) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

#define HOSTILE(name)                                                                                   \
  void BM_Hostile_##name(benchmark::State& state) { read_hostile(state, name); }                        \
  BENCHMARK(BM_Hostile_##name)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)->Complexity(benchmark::oN)-> \
      Unit(benchmark::kMillisecond)

HOSTILE(many_strings);
HOSTILE(passwords_without_end);
HOSTILE(many_angles);
HOSTILE(open_strings);
HOSTILE(open_blocks);
HOSTILE(entries_without_semicolon);

}  // namespace

// The fixed sizes above, plus one dictionary of CLI_DATA_BENCH_ACCOUNTS accounts when that
// variable is set: the listing harness (mail_listing_bench.py) compares a listing of any size
// with the reader parsing as many accounts.
int main(int argc, char** argv) {
  if (const char* count = std::getenv("CLI_DATA_BENCH_ACCOUNTS"); count != nullptr && *count != '\0') {
    benchmark::RegisterBenchmark("BM_Accounts_CLI", BM_Accounts_CLI)
        ->Arg(std::atoi(count))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
