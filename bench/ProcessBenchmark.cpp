// Times whole processes: `tarn -q read -` with a document on standard input and its output thrown
// away, beside the common command-line JSON tools in their fastest documented setups, with each
// process's peak resident memory; then `tarn -q make -` on the reply to each document, its time
// also over that of the document's `tarn -q read -`.
//
//   tarn_bench_process CORPUS_FOLDER WORK_FOLDER          5 runs a document (3 for 100 MB ones)
//   tarn_bench_process --quick CORPUS_FOLDER WORK_FOLDER  one run each, no warm-up run
//
// The documents are the corpus's three, a 100 MB document of many small records, one of long
// strings and a 64 MB array of ones (written into WORK_FOLDER once, never committed), and `[1]`
// for the start-up, which tarn gets as its argument. Last, JSON Lines: the small records one a
// line, 100 MB and 1 GB (not with --quick), read by `tarn -q read --lines FILE` beside the same
// records as one array and, at 100 MB, beside jq, gojq and python3 reading the lines. Runs alternate between the programs, so that a machine whose
// speed drifts moves them all alike; the figures are medians. A program that is not installed
// shows as "-"; one that fails stops the benchmark.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/Corpus.h"

extern char** environ;

namespace {

using tarn::bench::smallRecord;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t generatedSize = 100'000'000;
// The dense array of ones: the most values for its size, so the most tree and reply per byte.
constexpr size_t denseSize = 64'000'000;

struct Document {
  std::string name;
  fs::path path;
  int runs;
  // tarn reads this one from its argument instead: the start-up case.
  std::string asArgument;
};

struct Program {
  std::string name;
  std::vector<std::string> command;  // standard input is the document
  bool installed;
};

struct Run {
  double seconds;
  double peakMegabytes;
};

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "tarn_bench_process: %s\n", what.c_str());
  std::exit(1);
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = std::min(folders.find(':', start), folders.size());
    if (access((fs::path(folders.substr(start, end - start)) / name).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// One run of the command, standard input from `input`, standard output into `output`.
Run runOnce(const std::vector<std::string>& command, const fs::path& input,
            const fs::path& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    stop("cannot start " + command[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) stop("lost " + command[0]);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    stop(command[0] + " failed on " + input.string());
  return {seconds, double(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Writes the document by pieces until it holds at least `size` bytes, as one array or, with
// `lines`, one piece a line; once. The two forms of a size hold the same pieces.
void generate(const fs::path& path, const std::function<std::string(size_t)>& piece,
              size_t size = generatedSize, bool lines = false) {
  if (fs::exists(path) && fs::file_size(path) > size) return;
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    if (!lines) out << '[';
    size_t written = 1;
    for (size_t index = 0; written < size; ++index) {
      const std::string text = piece(index);
      if (lines)
        out << text << '\n';
      else
        out << (index ? "," : "") << text;
      written += text.size() + (index ? 1 : 0);
    }
    out << (lines ? "" : "]\n");
    if (!out) stop("cannot write " + partial.string());
  }
  fs::rename(partial, path);
}

// 100 000 bytes of text with an escape and a few characters beyond ASCII now and then.
std::string longString(size_t index) {
  std::string text = "\"";
  text.reserve(100'010);
  while (text.size() < 100'000) {
    text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    if (text.size() % 7 == index % 7) text += "caf\xC3\xA9 \\n ";
  }
  return text + '"';
}

std::vector<Program> programs() {
  std::vector<Program> list = {
      {"tarn -q read", {TARN_BINARY, "-q", "read", "-"}, true},
      {"json_reformat -m", {"json_reformat", "-m"}, false},
      {"jq -c .", {"jq", "-c", "."}, false},
      {"gojq -c .", {"gojq", "-c", "."}, false},
      // One json.dumps rather than json.tool, whose json.dump writes piece by piece: twice as fast.
      {"python3 json.dumps",
       {"python3", "-c",
        "import json, sys; sys.stdout.write(json.dumps(json.load(sys.stdin), "
        "separators=(',', ':')))"},
       false},
  };
  for (Program& program : list) program.installed = program.installed || onPath(program.command[0]);
  return list;
}

std::string megabytes(uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  return text;
}

void printHeader(const std::vector<Program>& list) {
  std::printf("%-22s %9s", "whole process", "input");
  for (const Program& program : list) std::printf(" %28s", program.name.c_str());
  std::printf("\n");
}

// One line: each program's median time and peak memory; for a peer, also its time over tarn's.
// Gives tarn's median time.
double measureRead(const Document& document, const std::vector<Program>& list,
                   const fs::path& empty, bool warmUp) {
  std::vector<std::vector<double>> seconds(list.size()), peaks(list.size());
  for (int run = warmUp ? 0 : 1; run <= document.runs; ++run) {  // run 0 warms up
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].installed) continue;
      std::vector<std::string> command = list[i].command;
      fs::path input = document.path;
      if (i == 0 && !document.asArgument.empty()) {
        command.back() = document.asArgument;
        input = empty;
      }
      const Run measured = runOnce(command, input);
      if (run == 0) continue;
      seconds[i].push_back(measured.seconds);
      peaks[i].push_back(measured.peakMegabytes);
    }
  }
  std::printf("%-22s %9s", document.name.c_str(), megabytes(fs::file_size(document.path)).c_str());
  const double tarnSeconds = median(seconds[0]);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].installed) {
      std::printf(" %28s", "-");
      continue;
    }
    const double time = median(seconds[i]);
    char cell[64];
    if (i == 0)
      std::snprintf(cell, sizeof cell, "%.1f ms %.1f MiB", time * 1e3, median(peaks[i]));
    else
      std::snprintf(cell, sizeof cell, "%.1f ms %.1f MiB %5.2fx", time * 1e3, median(peaks[i]),
                    time / tarnSeconds);
    std::printf(" %28s", cell);
  }
  if (document.asArgument.empty()) {
    const double inputMiB = double(fs::file_size(document.path)) / (1024.0 * 1024.0);
    std::printf("  %.1fx", median(peaks[0]) / inputMiB);
  }
  std::printf("\n");
  std::fflush(stdout);
  return tarnSeconds;
}

// tarn -q make - on the reply to reading the document: time, peak, the peak over the input, and
// the time over that of reading the document.
void measureMake(const Document& document, const fs::path& work, bool warmUp, double readSeconds) {
  const fs::path source = work / (document.name + ".applescript");
  runOnce({TARN_BINARY, "-q", "read", "-"}, document.path, source);
  std::vector<double> seconds, peaks;
  for (int run = warmUp ? 0 : 1; run <= document.runs; ++run) {
    const Run measured = runOnce({TARN_BINARY, "-q", "make", "-"}, source);
    if (run == 0) continue;
    seconds.push_back(measured.seconds);
    peaks.push_back(measured.peakMegabytes);
  }
  const double inputMiB = double(fs::file_size(source)) / (1024.0 * 1024.0);
  std::printf("%-22s %9s %10.1f ms %.1f MiB (%.1fx its input) %5.2fx read's time\n",
              document.name.c_str(), megabytes(fs::file_size(source)).c_str(),
              median(seconds) * 1e3, median(peaks), median(peaks) / inputMiB,
              median(seconds) / readSeconds);
  std::fflush(stdout);
}

// The readers of JSON Lines beside tarn's, each reading the lines on standard input.
std::vector<Program> linesPeers() {
  std::vector<Program> list = {
      {"jq -c .", {"jq", "-c", "."}, false},
      {"gojq -c .", {"gojq", "-c", "."}, false},
      {"python3 a line at a time",
       {"python3", "-c",
        "import json, sys\nwrite = sys.stdout.write\nfor line in sys.stdin:\n    if "
        "line.strip(): write(json.dumps(json.loads(line), separators=(',', ':')) + '\\n')"},
       false},
  };
  for (Program& program : list) program.installed = onPath(program.command[0]);
  return list;
}

struct Measured {
  double seconds;
  double peak;
};

Measured measured(const std::vector<std::string>& command, const fs::path& input, int runs,
                  bool warmUp) {
  std::vector<double> seconds, peaks;
  for (int run = warmUp ? 0 : 1; run <= runs; ++run) {
    const Run one = runOnce(command, input);
    if (run == 0) continue;
    seconds.push_back(one.seconds);
    peaks.push_back(one.peakMegabytes);
  }
  return {median(seconds), median(peaks)};
}

// One line: tarn reading the records as JSON Lines and as one array, with MB/s and the array's
// time over the lines' (above 1: the lines are faster); then the peers on the lines, when
// `withPeers`, each with its time over tarn's.
void measureLines(const std::string& name, const fs::path& lines, const fs::path& array,
                  const std::vector<Program>& peers, int runs, bool withPeers, bool warmUp) {
  const double megabytesIn = double(fs::file_size(lines)) / 1e6;
  const Measured byLines =
      measured({TARN_BINARY, "-q", "read", "--lines", lines.string()}, "/dev/null", runs, warmUp);
  const Measured byArray = measured({TARN_BINARY, "-q", "read", "-"}, array, runs, warmUp);
  char cell[96];
  std::printf("%-22s %9s", name.c_str(), megabytes(fs::file_size(lines)).c_str());
  std::snprintf(cell, sizeof cell, "%.1f ms %.1f MiB %.0f MB/s", byLines.seconds * 1e3,
                byLines.peak, megabytesIn / byLines.seconds);
  std::printf(" %34s", cell);
  std::snprintf(cell, sizeof cell, "%.1f ms %.1f MiB %.0f MB/s %5.2fx", byArray.seconds * 1e3,
                byArray.peak, megabytesIn / byArray.seconds, byArray.seconds / byLines.seconds);
  std::printf(" %40s", cell);
  for (const Program& peer : peers) {
    if (!withPeers || !peer.installed) {
      std::printf(" %28s", withPeers ? "-" : "(not run)");
      continue;
    }
    const Measured run = measured(peer.command, lines, runs, warmUp);
    std::snprintf(cell, sizeof cell, "%.1f ms %.1f MiB %5.2fx", run.seconds * 1e3, run.peak,
                  run.seconds / byLines.seconds);
    std::printf(" %28s", cell);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc != 3 + int(quick)) {
    std::fprintf(stderr, "usage: tarn_bench_process [--quick] CORPUS_FOLDER WORK_FOLDER\n");
    return 64;
  }
  const fs::path corpus = argv[1 + int(quick)], work = argv[2 + int(quick)];
  fs::create_directories(work);
  const fs::path one = work / "one.json", empty = work / "empty";
  std::ofstream(one) << "[1]\n";
  std::ofstream(empty) << "";
  generate(work / "records-100MB.json", smallRecord);
  generate(work / "strings-100MB.json", longString);
  generate(
      work / "ones-64MB.json", [](size_t) { return std::string("1"); }, denseSize);

  const int runs = quick ? 1 : 5, largeRuns = quick ? 1 : 3;
  const std::vector<Document> documents = {
      {"[1] (tarn: argument)", one, quick ? 5 : 21, "[1]"},
      {"canada", corpus / "canada.json", runs, ""},
      {"citm_catalog", corpus / "citm_catalog.json", runs, ""},
      {"twitter", corpus / "twitter.json", runs, ""},
      {"records 100 MB", work / "records-100MB.json", largeRuns, ""},
      {"strings 100 MB", work / "strings-100MB.json", largeRuns, ""},
      {"ones 64 MB", work / "ones-64MB.json", largeRuns, ""},
  };
  const std::vector<Program> list = programs();
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  std::printf(
      "Median wall time and peak resident memory of the whole process (no peak reads below "
      "this benchmark's\nown, %.1f MiB, which a started process shares until it starts its "
      "program); Nx: the peer's time\nover tarn's (above 1: tarn is faster); last, tarn's peak "
      "over the size of its input.\n",
      double(own.ru_maxrss) / 1024.0);
  printHeader(list);
  std::vector<double> readSeconds;
  for (const Document& document : documents)
    readSeconds.push_back(measureRead(document, list, empty, !quick));
  std::printf("\n%-22s %9s %28s\n", "tarn -q make -", "input", "time, peak memory");
  for (size_t i = 1; i < documents.size(); ++i)
    measureMake(documents[i], work, !quick, readSeconds[i]);

  generate(work / "records-100MB.jsonl", smallRecord, generatedSize, true);
  const std::vector<Program> peers = linesPeers();
  std::printf(
      "\nJSON Lines: the same small records one a line (tarn -q read --lines FILE) and as one "
      "array\n(tarn -q read - < FILE); Nx: the array's time, or a peer's on the lines, over "
      "tarn's on the lines.\n%-22s %9s %34s %40s",
      "whole process", "input", "tarn -q read --lines", "tarn -q read - (one array)");
  for (const Program& peer : peers) std::printf(" %28s", peer.name.c_str());
  std::printf("\n");
  measureLines("records 100 MB", work / "records-100MB.jsonl", work / "records-100MB.json", peers,
               largeRuns, true, !quick);
  if (quick) return 0;
  generate(work / "records-1GB.jsonl", smallRecord, 10 * generatedSize, true);
  generate(work / "records-1GB.json", smallRecord, 10 * generatedSize);
  measureLines("records 1 GB", work / "records-1GB.jsonl", work / "records-1GB.json", peers,
               largeRuns, false, true);
}
