// The mail storage units beside their anchors, in one run (page cache warm):
//  - scanning a text mailbox and a sliced data file (KS_MAIL_BENCH_BYTES, 2 GiB by default;
//    messages of 2-200 KB with 8-bit bytes) against `cat file >/dev/null`;
//  - creating 100,000 stubs in one directory against a C loop of open(O_CREAT|O_EXCL)+close;
//  - removing them against `find dir -maxdepth 1 -name '*.kscp' -type f -empty -delete`;
//  - filling k = 1, 100 and 10,000 stubs from the sliced data file against one sequential
//    read of the file, up to the end of the last of those messages, that writes the same
//    messages into k files; the fill also counts how far it read past that end.
// benchmarks/mail_storage_ratios.py runs it and prints the ratios and peak memory.
// Files go under KS_MAIL_BENCH_DIR (default /tmp) and are removed at the end.
//
// Other modes, for measuring peak memory from outside (/usr/bin/time -v):
//   mail_storage_bench generate sliced|text PATH BYTES
//   mail_storage_bench scan sliced|text PATH
//   mail_storage_bench fill PATH K STUB_DIR
//   mail_storage_bench stubs DIR     (creates the 100,000 stubs)
//   mail_storage_bench clean DIR     (removes them)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"
#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cgmail::StorageFormat;

constexpr int kStubCount = 100'000;
constexpr std::size_t kIoChunk = std::size_t{256} << 10;

std::string message_id(std::size_t i) { return fmt::format("{:010}", i); }
std::string message_date(std::size_t i) { return fmt::format("2022{:010}", i); }

// Body lines: text with 8-bit bytes, base64, and lines that begin like delimiters but are
// none; some end in CR LF.
std::string make_line_pool() {
  std::mt19937_64 random(7);
  const std::vector<std::string> words = {
      "caf\xc3\xa9", "na\xefve", "\xe4\xf6\xfc", "Gr\xfc\xdf", "mail", "the", "For", "From",
      "\xd0\xbf\xd1\x80\xd0\xb8", "message", "backup", "\xff\xfe", "re:", "<b>", "F"};
  const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pool;
  while (pool.size() < (std::size_t{8} << 20)) {
    std::string line;
    switch (random() % 100) {
      case 0:
        line = "From <someone@example.com> wrote:";
        break;
      case 1:
        line = "From the desk of Fran\xe7ois F. <ff@example.com>";
        break;
      case 2 ... 40:
        for (int i = 0; i < 76; ++i) line += b64[random() % b64.size()];
        break;
      default:
        while (line.size() < 40 + random() % 36) line += words[random() % words.size()] + " ";
    }
    pool += line;
    pool += random() % 3 == 0 ? "\r\n" : "\n";
  }
  return pool;
}

std::string delimiter(StorageFormat format, std::size_t i) {
  if (format == StorageFormat::kTextMailbox) {
    return fmt::format("From <user{}@example.com>(R___-{}) {}\n", i % 97, message_id(i),
                       message_date(i));
  }
  return fmt::format("\x01\x01\x01 0 {} {} 4\n", message_id(i), message_date(i));
}

// Writes a storage file of about `bytes` and returns the offsets of its messages.
std::vector<std::uint64_t> generate(const std::string& path, StorageFormat format,
                                    std::uint64_t bytes, std::size_t min_size = 2'000,
                                    std::size_t max_size = 200'000) {
  static const std::string pool = make_line_pool();
  std::mt19937_64 random(42);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::vector<std::uint64_t> offsets;
  std::uint64_t written = 0;
  for (std::size_t i = 0; written < bytes; ++i) {
    offsets.push_back(written);
    std::string head = delimiter(format, i) +
                       fmt::format("From: Jos\xe9 <user@example.com>\nSubject: n\xb0{}\n\n", i);
    std::size_t size = min_size + random() % (max_size - min_size + 1);
    std::size_t body = size > head.size() ? size - head.size() : 0;
    std::size_t from = pool.find('\n', random() % (pool.size() - body - 1));
    std::size_t to = pool.find('\n', from + body);
    if (to == std::string::npos) to = pool.size() - 1;
    std::fwrite(head.data(), 1, head.size(), out);
    std::fwrite(pool.data() + from + 1, 1, to - from, out);
    written += head.size() + (to - from);
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
  return offsets;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Counter : cgmail::ScanListener {
  std::size_t delimiters = 0;
  StorageFormat format;
  explicit Counter(StorageFormat f) : format(f) {}
  void on_delimiter(const cgmail::DelimiterLine& line) override {
    cgmail::DelimiterKeys keys;
    std::string reason;
    if (cgmail::read_delimiter_keys(format, line.text, keys, &reason)) ++delimiters;
  }
};

std::size_t scan_file(const std::string& path, StorageFormat format) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  Counter counter(format);
  cgmail::StorageScanner scanner(format);
  if (std::string error; !scanner.scan(fd, counter, &error)) throw std::runtime_error("cannot read " + path + ": " + error);
  ::close(fd);
  return counter.delimiters;
}

// The benchmark files, made once per process and removed at its end.
class Corpus {
 public:
  Corpus() {
    const char* base = std::getenv("KS_MAIL_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/ks_mail_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const char* size = std::getenv("KS_MAIL_BENCH_BYTES");
    bytes_ = size ? std::stoull(size) : (std::uint64_t{2} << 30);
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }

  const std::string& text_mailbox() {
    if (text_.empty()) {
      text_ = dir_ + "/INBOX.mbox";
      generate(text_, StorageFormat::kTextMailbox, bytes_);
    }
    return text_;
  }
  const std::string& sliced_data() {
    if (sliced_.empty()) {
      sliced_ = dir_ + "/data1";
      sliced_offsets_ = generate(sliced_, StorageFormat::kSliced, bytes_);
      sliced_offsets_.push_back(fs::file_size(sliced_));
    }
    return sliced_;
  }
  // Message offsets of the sliced data file, its size last.
  const std::vector<std::uint64_t>& sliced_offsets() {
    sliced_data();
    return sliced_offsets_;
  }
  // A sliced data file of kStubCount small messages.
  const std::string& many_messages() {
    if (many_.empty()) {
      many_ = dir_ + "/many/data1";
      fs::create_directories(dir_ + "/many");
      std::FILE* out = std::fopen(many_.c_str(), "wb");
      for (int i = 0; i < kStubCount; ++i) {
        std::string message = delimiter(StorageFormat::kSliced, static_cast<std::size_t>(i)) + "body\n";
        std::fwrite(message.data(), 1, message.size(), out);
      }
      std::fclose(out);
    }
    return many_;
  }

  // A fresh empty directory.
  std::string fresh_dir() {
    std::string path = fmt::format("{}/d{}", dir_, ++dirs_);
    fs::create_directories(path);
    return path;
  }

 private:
  std::string dir_;
  std::uint64_t bytes_ = 0;
  std::string text_, sliced_, many_;
  std::vector<std::uint64_t> sliced_offsets_;
  int dirs_ = 0;
};

Corpus& corpus() {
  static Corpus instance;
  return instance;
}

void warm(const std::string& path) { run({"cat", path}); }

// ---- scanning ----

void BM_ScanCat(benchmark::State& state, bool text) {
  const std::string& path = text ? corpus().text_mailbox() : corpus().sliced_data();
  warm(path);
  for (auto _ : state) {
    if (run({"cat", path}) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_Scan(benchmark::State& state, bool text) {
  const std::string& path = text ? corpus().text_mailbox() : corpus().sliced_data();
  warm(path);
  std::size_t found = 0;
  for (auto _ : state) {
    found = scan_file(path, text ? StorageFormat::kTextMailbox : StorageFormat::kSliced);
  }
  state.counters["messages"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

// The whole slicer over the text mailbox: scan, keys, stub names, stub files.
void BM_SliceTextMailbox(benchmark::State& state) {
  const std::string& path = corpus().text_mailbox();
  warm(path);
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = corpus().fresh_dir();
    state.ResumeTiming();
    cgmail::MailSlicing::make_mbox_stubs(path, dir);
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(BM_ScanCat, text_mailbox, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Scan, text_mailbox, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ScanCat, sliced_data, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Scan, sliced_data, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SliceTextMailbox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- stub creation and removal ----

std::vector<std::string> stub_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kStubCount; ++i) {
    names.push_back(message_id(static_cast<std::size_t>(i)) + "|" +
                    message_date(static_cast<std::size_t>(i)) + "|data1.kscp");
  }
  return names;
}

void BM_CreateStubsCLoop(benchmark::State& state) {
  const std::vector<std::string> names = stub_names();
  ::sync();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = corpus().fresh_dir();
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(dir + "/" + name);
    state.ResumeTiming();
    for (const std::string& path : paths) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) state.SkipWithError("open failed");
      ::close(fd);
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

void BM_CreateStubs(benchmark::State& state) {
  const std::vector<std::string> names = stub_names();
  ::sync();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = corpus().fresh_dir();
    state.ResumeTiming();
    cgmail::StubDirectory stubs;
    std::string error;
    if (!stubs.open(dir, &error)) state.SkipWithError("open failed");
    for (const std::string& name : names) {
      cgmail::StubCreation outcome{};
      if (!stubs.create(name, &outcome, &error) || outcome != cgmail::StubCreation::kCreated) {
        state.SkipWithError("create failed");
      }
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// The slicer end to end over a data file of 100,000 small messages: scan, keys, names, files.
void BM_CreateStubsBySlicer(benchmark::State& state) {
  const std::string& data = corpus().many_messages();
  ::sync();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = corpus().fresh_dir();
    fs::copy_file(data, dir + "/data1");
    warm(dir + "/data1");
    state.ResumeTiming();
    cgmail::MailSlicing::make_mslc_stubs(dir);
    state.PauseTiming();
    if (fs::file_size(dir + "/" + stub_names().back()) != 0) state.SkipWithError("stub missing");
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// A fresh directory holding kStubCount empty stubs, a filled one and a data file.
std::string stub_directory() {
  std::string dir = corpus().fresh_dir();
  cgmail::StubDirectory stubs;
  std::string error;
  cgmail::StubCreation outcome{};
  if (stubs.open(dir, &error)) {
    for (const std::string& name : stub_names()) (void)stubs.create(name, &outcome, &error);
  }
  std::FILE* filled = std::fopen((dir + "/filled|1|data1.kscp").c_str(), "w");
  std::fputs("message", filled);
  std::fclose(filled);
  std::fclose(std::fopen((dir + "/data1").c_str(), "w"));
  return dir;
}

void BM_RemoveStubsFind(benchmark::State& state) {
  ::sync();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = stub_directory();
    state.ResumeTiming();
    if (run({"find", dir, "-maxdepth", "1", "-name", "*.kscp", "-type", "f", "-empty", "-delete"}) != 0) {
      state.SkipWithError("find failed");
    }
    state.PauseTiming();
    if (fs::directory_entry(dir + "/" + stub_names().front()).exists()) state.SkipWithError("not removed");
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

void BM_RemoveStubs(benchmark::State& state) {
  ::sync();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = stub_directory();
    state.ResumeTiming();
    if (cgmail::clean_stub_directory(dir) != cgmail::CleanOutcome::kCleaned) state.SkipWithError("clean failed");
    state.PauseTiming();
    if (fs::directory_entry(dir + "/" + stub_names().front()).exists()) state.SkipWithError("not removed");
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_CreateStubsCLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CreateStubs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CreateStubsBySlicer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RemoveStubsFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RemoveStubs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- filling ----

// Between timed passes: every output back to an empty file, as stubs are before a restore
// fills them, and the file system's pending writes done, so no pass pays for the last one's.
void reset_outputs(const std::vector<std::string>& paths, const std::string& dir) {
  for (const std::string& path : paths) {
    if (::truncate(path.c_str(), 0) != 0) std::fclose(std::fopen(path.c_str(), "w"));
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::syncfs(fd);
  ::close(fd);
}

// The k messages taken: spread evenly over the file.
std::vector<std::size_t> chosen_messages(std::size_t messages, std::size_t k) {
  std::vector<std::size_t> chosen;
  for (std::size_t j = 0; j < k; ++j) chosen.push_back((2 * j + 1) * messages / (2 * k));
  return chosen;
}

// The bytes this process has read so far (its "rchar" count), or -1 where it is not kept.
long long bytes_read_by_process() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long long count = -1;
  if (std::fscanf(io, "rchar: %lld", &count) != 1) count = -1;
  std::fclose(io);
  return count;
}

// One sequential read of the data file that writes the k messages into k files and stops
// after the last of them, as a plain program that knows where they lie would.
void BM_FillAnchorReadWrite(benchmark::State& state) {
  const std::string& data = corpus().sliced_data();
  const std::vector<std::uint64_t>& offsets = corpus().sliced_offsets();
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::vector<std::size_t> chosen = chosen_messages(offsets.size() - 1, k);
  const std::string dir = corpus().fresh_dir();
  std::vector<std::string> outputs;
  for (std::size_t i : chosen) outputs.push_back(dir + "/" + message_id(i) + "|" + message_date(i) + "|data1.kscp");
  // Page-aligned, as cat's: the kernel copies markedly slower, on some processors, into a
  // buffer 16 bytes into a page, where a std::vector of this size starts.
  std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::aligned_alloc(4096, kIoChunk)), &std::free);
  warm(data);
  for (auto _ : state) {
    state.PauseTiming();
    reset_outputs(outputs, dir);
    state.ResumeTiming();
    int in = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t at = 0;
    std::size_t next = 0;  // index into chosen of the message being written or next to come
    int out = -1;
    while (next < chosen.size()) {
      ssize_t got = ::read(in, buffer.get(), kIoChunk);
      if (got <= 0) break;
      std::uint64_t chunk_end = at + static_cast<std::uint64_t>(got);
      while (next < chosen.size()) {
        std::uint64_t begin = offsets[chosen[next]];
        std::uint64_t end = offsets[chosen[next] + 1];
        if (begin >= chunk_end) break;
        if (out < 0) out = ::open(outputs[next].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::uint64_t from = std::max(begin, at);
        std::uint64_t to = std::min(end, chunk_end);
        if (::write(out, buffer.get() + (from - at), to - from) < 0) state.SkipWithError("write failed");
        if (end > chunk_end) break;
        ::close(out);
        out = -1;
        ++next;
      }
      at = chunk_end;
    }
    if (out >= 0) ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(data)));
}

void BM_Fill(benchmark::State& state) {
  const std::string& data = corpus().sliced_data();
  const std::vector<std::uint64_t>& offsets = corpus().sliced_offsets();
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::string dir = corpus().fresh_dir();
  std::vector<cgmail::StubFillRequest> requests;
  std::vector<std::string> stubs;
  for (std::size_t i : chosen_messages(offsets.size() - 1, k)) {
    requests.push_back({dir + "/" + message_id(i) + "|" + message_date(i) + "|data1.kscp",
                        message_id(i), message_date(i)});
    stubs.push_back(requests.back().stub_path);
  }
  const std::uint64_t last_message_end = offsets[chosen_messages(offsets.size() - 1, k).back() + 1];
  long long read_past = 0;  // bytes read beyond the end of the last stub's message, all passes
  warm(data);
  for (auto _ : state) {
    state.PauseTiming();
    reset_outputs(stubs, dir);
    long long before = bytes_read_by_process();
    state.ResumeTiming();
    std::vector<cgmail::StubFillResult> results = cgmail::fill_stubs_from_data_file(data, requests);
    state.PauseTiming();
    read_past += std::max(0LL, bytes_read_by_process() - before - static_cast<long long>(last_message_end));
    state.ResumeTiming();
    for (const cgmail::StubFillResult& result : results) {
      if (result.outcome != cgmail::StubFillOutcome::kFilled) state.SkipWithError("not filled");
    }
  }
  state.counters["read_past_last_KiB"] =
      static_cast<double>(read_past) / 1024.0 / static_cast<double>(state.iterations());
  state.counters["after_last_KiB"] = static_cast<double>(offsets.back() - last_message_end) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(data)));
}

BENCHMARK(BM_FillAnchorReadWrite)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Fill)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FillAnchorReadWrite)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Fill)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FillAnchorReadWrite)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Fill)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

StorageFormat format_word(const std::string& word) {
  if (word == "text") return StorageFormat::kTextMailbox;
  if (word == "sliced") return StorageFormat::kSliced;
  throw std::runtime_error("format must be sliced or text");
}

int other_mode(const std::vector<std::string>& args) {
  if (args[0] == "generate" && args.size() == 4) {
    generate(args[2], format_word(args[1]), std::stoull(args[3]));
    return 0;
  }
  if (args[0] == "scan" && args.size() == 3) {
    std::printf("%zu messages\n", scan_file(args[2], format_word(args[1])));
    return 0;
  }
  if (args[0] == "fill" && args.size() == 4) {
    std::size_t messages = scan_file(args[1], StorageFormat::kSliced);
    std::vector<cgmail::StubFillRequest> requests;
    for (std::size_t i : chosen_messages(messages, std::stoull(args[2]))) {
      requests.push_back({args[3] + "/" + message_id(i) + "|" + message_date(i) + "|data1.kscp",
                          message_id(i), message_date(i)});
    }
    std::size_t filled = 0;
    for (const auto& result : cgmail::fill_stubs_from_data_file(args[1], requests)) {
      filled += result.outcome == cgmail::StubFillOutcome::kFilled;
    }
    std::printf("%zu of %zu messages filled\n", filled, requests.size());
    return filled == requests.size() ? 0 : 1;
  }
  if (args[0] == "stubs" && args.size() == 2) {
    cgmail::StubDirectory stubs;
    std::string error;
    if (!stubs.open(args[1], &error)) return 1;
    cgmail::StubCreation outcome{};
    for (const std::string& name : stub_names()) {
      if (!stubs.create(name, &outcome, &error)) return 1;
    }
    return 0;
  }
  if (args[0] == "clean" && args.size() == 2) {
    return cgmail::clean_stub_directory(args[1]) == cgmail::CleanOutcome::kCleaned ? 0 : 1;
  }
  std::fprintf(stderr, "usage: see the top of mail_storage_bench.cc\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    return other_mode(std::vector<std::string>(argv + 1, argv + argc));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
