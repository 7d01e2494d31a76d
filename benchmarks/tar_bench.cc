// Snapshot tar writer and reader against GNU tar on the same sets: a snapshot directory of
// 10,000 small files and one with a 1 GiB file. The reader's cases: the whole unpacking (the
// judging of every member from the headers, then the writing), the judging pass alone, and
// GNU tar extracting the same archive. Set KS_TAR_BENCH_SKIP_LARGE=1 to leave the 1 GiB
// cases out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/utils/tar_wrapper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Ten thousand files are spread by i % 100 over 100 subdirectories, so each holds 100 files.
constexpr int kSmallFiles = 10'000;
// Each small file is 2,000 bytes of 's', about 20 MB of data in all before tar headers.
constexpr std::size_t kSmallFileSize = 2'000;
// This is a whole number of 1 MiB chunks, so large_set writes exactly this size in 1024 writes.
constexpr std::size_t kLargeFileSize = std::size_t{1} << 30;

// The benchmark tree: base/small.snap_dir (10,000 files in 100 subdirectories) and
// base/large.snap_dir/blob (1 GiB), built once per process.
class BenchTree {
 public:
  // mkdtemp rewrites the XXXXXX in place, so pattern becomes the unique directory's name. A
  // failure throws from the first tree() call.
  BenchTree() {
    std::string pattern = (fs::temp_directory_path() / "ks_tar_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
  }
  // The error_code overload is used so that a failed removal at teardown is ignored rather than
  // thrown.
  ~BenchTree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  const std::string& base() const { return base_; }

  // The tree is built lazily: an empty small_ means not yet built, so later calls reuse it. For
  // example, file 257 lands in d57/f257.
  const std::string& small_set() {
    if (small_.empty()) {
      small_ = base_ + "/small.snap_dir";
      std::string content(kSmallFileSize, 's');
      for (int i = 0; i < kSmallFiles; ++i) {
        std::string dir = small_ + "/d" + std::to_string(i % 100);
        fs::create_directories(dir);
        std::ofstream(dir + "/f" + std::to_string(i)) << content;
      }
    }
    return small_;
  }

  // One 1 MiB chunk is filled with the pattern i*131 mod 251, so the bytes are not one repeated
  // value, and is then written 1024 times.
  const std::string& large_set() {
    if (large_.empty()) {
      large_ = base_ + "/large.snap_dir";
      fs::create_directories(large_);
      std::ofstream out(large_ + "/blob", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 % 251);
      for (std::size_t written = 0; written < kLargeFileSize; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return large_;
  }

 private:
  std::string base_;
  std::string small_;
  std::string large_;
};

// This function-local static is built on first use and removed by its destructor at exit, so every
// benchmark shares one base directory.
BenchTree& tree() {
  static BenchTree instance;
  return instance;
}

// A single TarWrapper is reused across iterations, writing to base/wrapper.snap each time.
// archive_bytes reports the size left after the last pass, and the file is then deleted.
void write_with_tar_wrapper(benchmark::State& state, const std::string& object) {
  ks::KSModuleArguments arguments({.work_directory = tree().base()});
  ks::KSModuleFilePaths paths;
  paths.snapshot_file = tree().base() + "/wrapper.snap";
  ks::TarWrapper tar(arguments, paths);
  for (auto _ : state) {
    if (tar.make_archive({object}, tree().base()) != 0) state.SkipWithError("make_archive failed");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(paths.snapshot_file));
  fs::remove(paths.snapshot_file);
}

// With -C base, GNU tar stores the set under its file name relative to base. argv points into
// words, so words must outlive the loop. posix_spawn does no PATH search, hence the absolute
// /bin/tar.
void write_with_gnu_tar(benchmark::State& state, const std::string& object) {
  std::string archive = tree().base() + "/gnu.tar";
  std::string member = fs::path(object).filename().string();
  std::vector<std::string> words = {"/bin/tar", "-cf", archive, "-C", tree().base(), member};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // A spawn failure, a wait mismatch, death by signal or a nonzero exit each mark the case as
    // errored.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("GNU tar failed");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
  fs::remove(archive);
}

// The snapshot tar of `object` as the wrapper writes it, made once per set.
const std::string& snapshot_of(const std::string& object) {
  // The cache is keyed by set path. operator[] inserts an empty string on the first lookup, which
  // the empty check reads as not yet made. The archive sits beside the set, for example
  // small.snap_dir.snap.
  static std::map<std::string, std::string> made;
  auto& archive = made[object];
  if (archive.empty()) {
    archive = object + ".snap";
    ks::KSModuleArguments arguments({.work_directory = tree().base()});
    ks::KSModuleFilePaths paths;
    paths.snapshot_file = archive;
    if (ks::TarWrapper(arguments, paths).make_archive({object}, tree().base()) != 0)
      throw std::runtime_error("make_archive failed");
  }
  return archive;
}

// An empty destination for one unpacking, made outside the timed part.
std::string fresh_destination(benchmark::State& state) {
  // The pause is taken inside the helper, so wiping the previous unpacking and making the
  // directory stay out of the measured time. Each call reuses base/unpacked.
  state.PauseTiming();
  const std::string destination = tree().base() + "/unpacked";
  fs::remove_all(destination);
  fs::create_directories(destination);
  state.ResumeTiming();
  return destination;
}

// A fresh TarWrapper is built per iteration, with the new destination as work directory and
// autonomous set. The target is destination/<set name>, for example unpacked/small.snap_dir.
void unpack_with_tar_wrapper(benchmark::State& state, const std::string& object) {
  const std::string& archive = snapshot_of(object);
  for (auto _ : state) {
    ks::KSModuleArguments arguments({.work_directory = fresh_destination(state), .autonomous = true});
    ks::KSModuleFilePaths paths;
    if (ks::TarWrapper(arguments, paths).unpack_archive(archive, arguments.work_directory + "/" +
                                                                   fs::path(object).filename().string()) != 0)
      state.SkipWithError("unpack_archive failed");
  }
}

// The first pass of the unpacking alone: the members read from the headers, their data
// skipped, and judged against an empty destination.
void judge_with_tar_wrapper(benchmark::State& state, const std::string& object) {
  // The destination is made once, outside the loop, and passed as an open directory descriptor to
  // every judging pass. The descriptor is closed after the loop.
  const std::string& archive = snapshot_of(object);
  const std::string destination = tree().base() + "/unpacked";
  fs::remove_all(destination);
  fs::create_directories(destination);
  const int destination_fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    auto members = ks::read_tar_members(archive);
    auto refusal = ks::judge_snapshot_members(members, fs::path(object).filename().string(), destination_fd);
    // A non-empty reason means the members were refused. An empty reason is acceptance.
    if (!refusal.reason.empty()) state.SkipWithError("the snapshot was refused");
    // DoNotOptimize keeps the member list from being treated as unused.
    benchmark::DoNotOptimize(members);
  }
  ::close(destination_fd);
}

void unpack_with_gnu_tar(benchmark::State& state, const std::string& object) {
  const std::string& archive = snapshot_of(object);
  for (auto _ : state) {
    // The word list is rebuilt each iteration because fresh_destination is called while building
    // it. GNU tar extracts the same snapshot archive that the wrapper unpacks.
    std::vector<std::string> words = {"/bin/tar", "-xf", archive, "-C", fresh_destination(state)};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("GNU tar failed");
  }
}

// Each function binds one set to one runner. The set is built on the first call, before the
// runner's loop, so outside the timing.
void BM_SmallFiles_TarWrapper(benchmark::State& state) { write_with_tar_wrapper(state, tree().small_set()); }
void BM_SmallFiles_GnuTar(benchmark::State& state) { write_with_gnu_tar(state, tree().small_set()); }
void BM_LargeFile_TarWrapper(benchmark::State& state) { write_with_tar_wrapper(state, tree().large_set()); }
void BM_LargeFile_GnuTar(benchmark::State& state) { write_with_gnu_tar(state, tree().large_set()); }
void BM_UnpackSmall_TarWrapper(benchmark::State& state) { unpack_with_tar_wrapper(state, tree().small_set()); }
void BM_UnpackSmall_JudgingOnly(benchmark::State& state) { judge_with_tar_wrapper(state, tree().small_set()); }
void BM_UnpackSmall_GnuTar(benchmark::State& state) { unpack_with_gnu_tar(state, tree().small_set()); }
void BM_UnpackLarge_TarWrapper(benchmark::State& state) { unpack_with_tar_wrapper(state, tree().large_set()); }
void BM_UnpackLarge_JudgingOnly(benchmark::State& state) { judge_with_tar_wrapper(state, tree().large_set()); }
void BM_UnpackLarge_GnuTar(benchmark::State& state) { unpack_with_gnu_tar(state, tree().large_set()); }

}  // namespace

int main(int argc, char** argv) {
  // Registering at run time lets the 1 GiB cases below depend on the environment check.
  benchmark::RegisterBenchmark("SmallFiles/TarWrapper", BM_SmallFiles_TarWrapper)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SmallFiles/GnuTar", BM_SmallFiles_GnuTar)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UnpackSmallFiles/TarWrapper", BM_UnpackSmall_TarWrapper)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UnpackSmallFiles/JudgingOnly", BM_UnpackSmall_JudgingOnly)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UnpackSmallFiles/GnuTar", BM_UnpackSmall_GnuTar)->Unit(benchmark::kMillisecond);
  // Only the exact value "1" skips the large cases. Any other value, or none, keeps them.
  const char* skip_large = std::getenv("KS_TAR_BENCH_SKIP_LARGE");
  if (skip_large == nullptr || std::string(skip_large) != "1") {
    // These cases are fixed at 5 iterations, while the small cases and the large judging pass let
    // the library choose a count.
    benchmark::RegisterBenchmark("LargeFile/TarWrapper", BM_LargeFile_TarWrapper)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("LargeFile/GnuTar", BM_LargeFile_GnuTar)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("UnpackLargeFile/TarWrapper", BM_UnpackLarge_TarWrapper)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("UnpackLargeFile/JudgingOnly", BM_UnpackLarge_JudgingOnly)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnpackLargeFile/GnuTar", BM_UnpackLarge_GnuTar)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
  }
  // Initialize parses the library's flags, such as a filter, and RunSpecifiedBenchmarks then runs
  // the matching registered cases.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
