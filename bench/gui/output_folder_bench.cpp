// A job's start in an output folder of 100,000 files: the repair of the
// folder that the job runs before it touches a drive, then its set's first
// file (which takes the folder as repaired), against one bare listing of the
// folder (opendir/readdir), the least any repair costs. Goal: the job's start
// within 1.5 listings (it lists the folder once).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <string>

#include "gui/foundation/output_set.h"
#include "testing/test_paths.h"

namespace {

constexpr int kNames = 100000;

const std::filesystem::path& Folder() {
  static sorvel::testing::ScratchDir dir;
  static const bool made = [] {
    for (int i = 0; i < kNames; ++i) {
      const std::string name = (dir / ("track " + std::to_string(i) + ".wav")).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    return true;
  }();
  (void)made;
  return dir.path();
}

void BM_Listing(benchmark::State& state) {
  const std::string folder = Folder().string();
  for (auto _ : state) {
    int names = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (::readdir(dir) != nullptr) ++names;
      ::closedir(dir);
    }
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

void BM_JobStart(benchmark::State& state) {
  const QString target = QString::fromStdString((Folder() / "x.img").string());
  for (auto _ : state) {
    benchmark::DoNotOptimize(sorvel::OutputSet::RepairFolderOf(target));
    sorvel::OutputSet set;
    benchmark::DoNotOptimize(set.Add(target));
    set.Discard();
  }
}
BENCHMARK(BM_JobStart)->Unit(benchmark::kMillisecond);

}  // namespace
