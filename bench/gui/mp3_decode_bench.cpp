// MP3 decoding: the stream alone on a 5-minute 44.1 kHz 192 kbit/s file (the
// frame scan and every block's conversion; goal at least 100 times real
// time on one core), and the whole job, 60 minutes of MP3 into a WAV file
// made durable before the job ends, against `mpg123 -w` on the same file in
// the same run, alternated (goal: at most 0.85 of mpg123's time, with the
// same WAV data: a WAV that differs fails the benchmark).
// The same 60 minutes added as a track in the main window (offscreen, the
// real mastering engine): the decode into the temporary WAV file with the
// window's progress bar and status text fed by it, until the track is in the
// layout, against `mpg123 -w` in the same run (goal: at most 0.85 of its
// time, the same WAV data).
// Refusing a 4 GiB file of zeros named ".mp3": the scan gives up 1 MiB in, so
// the goal is 50 ms whatever the file's size.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/gui/gui_bench_support.h"
#include "gui/foundation/application_setting.h"
#include "gui/jobs/acm_decoder.h"
#include "gui/jobs/acm_stream.h"
#include "gui/model/tazol.h"
#include "gui/workspace/main_form.h"

namespace {

using sorvel::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Made once per run with sox and lame in a temporary folder (the 60-minute
// file takes about a minute to encode).
class Fixture {
 public:
  explicit Fixture(int seconds) : seconds_(seconds) {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-mp3-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    mp3_ = dir_ / (std::to_string(seconds) + "-seconds.mp3");
    const std::string make = "sox -D -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
                             " sine 200-2000 pinknoise vol 0.3 2>/dev/null | lame --quiet -b 192 - '" +
                             mp3_.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || !fs::exists(mp3_)) mp3_.clear();
  }
  ~Fixture() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& mp3() const { return mp3_; }
  const fs::path& dir() const { return dir_; }
  double seconds() const { return seconds_; }

 private:
  int seconds_;
  fs::path dir_;
  fs::path mp3_;
};

void BM_DecodeMp3FiveMinutes(benchmark::State& state) {
  static Fixture fixture(300);
  if (fixture.mp3().empty()) {
    state.SkipWithError("sox or lame could not make the MP3 file");
    return;
  }
  const QString path = QString::fromStdString(fixture.mp3().string());
  int64_t pcm_bytes = 0;
  for (auto _ : state) {
    sorvel::jobs::ACMStream stream;
    if (!stream.OpenFile(path, 44100, 16, true)) {
      state.SkipWithError("the MP3 file did not open");
      return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(stream.FrameSize()));
    pcm_bytes = 0;
    for (int32_t n; (n = stream.ReadFrame(buffer.data())) >= 0;) pcm_bytes += n;
    benchmark::DoNotOptimize(buffer.data());
    stream.CloseFile();
  }
  // Seconds of audio decoded per second of wall time: the real-time factor.
  state.counters["x_realtime"] =
      benchmark::Counter(fixture.seconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pcm_seconds"] = static_cast<double>(pcm_bytes) / 176400.0;
}
BENCHMARK(BM_DecodeMp3FiveMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Whether two WAV files hold the same bytes after their 44-byte headers.
bool SameWavData(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b || fs::file_size(a) != fs::file_size(b)) return false;
  in_a.seekg(44);
  in_b.seekg(44);
  std::vector<char> block_a(1 << 20), block_b(1 << 20);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  return true;
}

constexpr int kRounds = 3;

// Seconds `mpg123 -w` takes to decode `mp3` into a new `wav` (the file of the
// round before removed first); negative when it failed.
double Mpg123Seconds(const fs::path& mp3, const fs::path& wav) {
  std::error_code ec;
  fs::remove(wav, ec);
  const std::string command = "mpg123 -q -w '" + wav.string() + "' '" + mp3.string() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Fixture& SixtyMinutes();

void BM_DecodeJobSixtyMinutesAgainstMpg123(benchmark::State& state) {
  Fixture& fixture = SixtyMinutes();
  if (fixture.mp3().empty()) {
    state.SkipWithError("sox or lame could not make the MP3 file");
    return;
  }
  const fs::path ours = fixture.dir() / "ours.wav";
  const fs::path theirs = fixture.dir() / "mpg123.wav";
  std::vector<double> ours_s, theirs_s;
  int64_t events = 0;
  for (auto _ : state) {
    // The first round only warms up. Before each writer starts, the file
    // of its round before is removed (the decoder writes only a new file),
    // so both write into the pages that freed.
    for (int round = 0; round <= kRounds; ++round) {
      const double theirs_time = Mpg123Seconds(fixture.mp3(), theirs);
      if (theirs_time < 0) {
        state.SkipWithError("mpg123 failed");
        return;
      }
      sorvel::jobs::ACMDecoder decoder;
      QObject::connect(&decoder, &sorvel::jobs::ACMDecoder::Progress, [&](qint64, qint64) { ++events; });
      std::error_code ec;
      fs::remove(ours, ec);
      const auto start = Clock::now();
      if (!decoder.DecodeACM(QString::fromStdString(ours.string()), QString::fromStdString(fixture.mp3().string()))) {
        state.SkipWithError("the decoder failed");
        return;
      }
      const double ours_time = std::chrono::duration<double>(Clock::now() - start).count();
      if (round == 0) continue;
      theirs_s.push_back(theirs_time);
      ours_s.push_back(ours_time);
    }
    state.SetIterationTime(Median(ours_s));
  }
  const bool same = SameWavData(ours, theirs);
  if (!same) state.SkipWithError("the WAV data differs from mpg123's");
  state.counters["mpg123_s"] = Median(theirs_s);
  state.counters["x_realtime"] = fixture.seconds() / Median(ours_s);
  state.counters["ratio_to_mpg123"] = Median(ours_s) / Median(theirs_s);
  state.counters["best_s"] = *std::min_element(ours_s.begin(), ours_s.end());
  state.counters["mpg123_best_s"] = *std::min_element(theirs_s.begin(), theirs_s.end());
  state.counters["same_wav_data"] = same ? 1 : 0;
  benchmark::DoNotOptimize(events);
}
BENCHMARK(BM_DecodeJobSixtyMinutesAgainstMpg123)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// One fixture for both 60-minute benchmarks: the file takes a minute to make.
Fixture& SixtyMinutes() {
  static Fixture fixture(3600);
  return fixture;
}

void BM_DecodeInTheWindowSixtyMinutesAgainstMpg123(benchmark::State& state) {
  Fixture& fixture = SixtyMinutes();
  if (fixture.mp3().empty()) {
    state.SkipWithError("sox or lame could not make the MP3 file");
    return;
  }
  sorvel::bench::UseBuiltEngines();
  // The window decodes into its own temporary folder.
  const fs::path temp = fixture.dir() / "window";
  fs::create_directories(temp);
  std::ofstream(fixture.dir() / "sorvel.INI", std::ios::binary)
      << "[DISCCAPACITY]\r\nMedia1=CD-R\t359849\r\n[PATH]\r\nTEMP=" << temp.string() << "\r\n";
  sorvel::ApplicationSetting settings(QString::fromStdString((fixture.dir() / "sorvel.INI").string()));
  QSettings store(QString::fromStdString((fixture.dir() / "user.ini").string()), QSettings::IniFormat);
  const fs::path theirs = fixture.dir() / "mpg123-window.wav";
  const QString mp3 = QString::fromStdString(fixture.mp3().string());
  std::vector<double> ours_s, theirs_s;
  bool same = true;
  for (auto _ : state) {
    for (int round = 0; round <= kRounds; ++round) {
      const double theirs_time = Mpg123Seconds(fixture.mp3(), theirs);
      if (theirs_time < 0) {
        state.SkipWithError("mpg123 failed");
        return;
      }
      sorvel::MainForm form(&settings, &store);
      form.resize(1024, 768);
      form.show();
      QCoreApplication::processEvents();
      const auto start = Clock::now();
      const bool added = form.AddAudioFile(mp3);
      const double ours_time = std::chrono::duration<double>(Clock::now() - start).count();
      const auto track = form.mobjImageFile().GetTrackInformation(1);
      if (!added || !track) {
        state.SkipWithError("the window did not add the track");
        return;
      }
      if (round == kRounds) same = SameWavData(track->WaveFileName.toStdString(), theirs);
      // The window's end removes its temporary WAV file.
      form.close();
      if (round == 0) continue;
      theirs_s.push_back(theirs_time);
      ours_s.push_back(ours_time);
    }
    state.SetIterationTime(Median(ours_s));
  }
  if (!same) state.SkipWithError("the WAV data differs from mpg123's");
  state.counters["mpg123_s"] = Median(theirs_s);
  state.counters["ratio_to_mpg123"] = Median(ours_s) / Median(theirs_s);
  state.counters["best_s"] = *std::min_element(ours_s.begin(), ours_s.end());
  state.counters["mpg123_best_s"] = *std::min_element(theirs_s.begin(), theirs_s.end());
  state.counters["same_wav_data"] = same ? 1 : 0;
}
BENCHMARK(BM_DecodeInTheWindowSixtyMinutesAgainstMpg123)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void BM_RefuseFourGibibytesOfZeros(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "sorvel-mp3-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path file = fs::path(tmpl) / "not-audio.mp3";
  std::error_code ec;
  { std::ofstream(file.string()); }
  fs::resize_file(file, uint64_t{4} << 30, ec);  // sparse: costs no disk
  const QString path = QString::fromStdString(file.string());
  for (auto _ : state) {
    sorvel::jobs::ACMStream stream;
    if (stream.OpenFile(path, 44100, 16, true)) state.SkipWithError("zeros opened as an MP3 file");
  }
  fs::remove_all(tmpl, ec);
}
BENCHMARK(BM_RefuseFourGibibytesOfZeros)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

