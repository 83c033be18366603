// Our SIP message model beside libosip2 and sofia-sip on the same bytes: the RFC flow messages
// and the project's IMS-shaped corpus with its two malformed texts. Five cases per library:
//   D   decode and release
//   DF  decode, the receive path's reads (type, method or status, top Via branch and sent-by,
//       From and To tags, Call-ID, CSeq), release; beside D since our model parses values lazily
//   E   encode of a message decoded once
//   R   D + E
//   M   decode, a Via on top, the To tag set, encode, release
// A gate runs first: every library parses every good message, and what it writes parses again
// to the same start line and header values; ours is stable after one round. A message a peer
// fails is left out for all three. Heap allocations are counted by the C allocator's entry points
// in every timed loop; memory per live message from the bytes held by live messages.
//
// Own flags (before Google Benchmark's):
//   --smoke                  each case once (Iterations(1)), for CI
//   --out=DIR                where compare.csv and compare.txt go (default: the current folder)
//   --instructions           run each case under callgrind's client requests and exit (run it
//                            with valgrind --tool=callgrind --collect-atstart=no)
//   --instructions_from=F    instructions per message to merge, lines "case/message/library,N"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define CMPBENCH_CALLGRIND 1
#endif

#include "Compare.h"
#include "CountingAlloc.h"
#include "SipBench.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"

namespace cmpbench {

std::string Snapshot::show() const {
  return "[" + mStartLine + "] via " + std::to_string(mViaCount) + " " + mViaSentBy + " branch " +
         mBranch + " from-tag " + mFromTag + " to-tag " + mToTag + " call-id " + mCallId +
         " cseq " + mCSeq;
}

namespace {

enum Case { kD, kDF, kE, kR, kM, kCases };
const char *const kCaseName[kCases] = {"D", "DF", "E", "R", "M"};

// One row of the table: a message, or the set of flow messages (times per message).
struct Row {
  std::string mName;
  std::vector<std::string> mTexts;
  bool mMalformed = false;
};

std::vector<Library *> sLibs;
std::vector<Row> sRows;
bool sSmoke = false;
std::map<std::string, double> sInstructions;  // by "case/message/library"
std::vector<std::string> sMemory;             // "message library: bytes and blocks" lines

// ---------------------------------------------------------------------------------------------
// The cases

// The held messages of E, decoded once per library and row.
struct Held {
  Library *mLib;
  std::vector<void *> mMsgs;
  ~Held() {
    for (void *m : mMsgs) mLib->release(m);
  }
};

// One pass of a case over a row's texts; false when a step failed.
bool runOnce(Library *lib, Case c, const Row &row, const Held *held) {
  bool ok = true;
  for (size_t i = 0; i < row.mTexts.size(); ++i) {
    const std::string &t = row.mTexts[i];
    if (c == kE) {
      ok &= lib->encode(held->mMsgs[i], nullptr) > 0;
      continue;
    }
    void *m = lib->decode(t);
    benchmark::DoNotOptimize(m);
    if (m == nullptr) {
      ok &= row.mMalformed;  // refusing a malformed text is the expected outcome
      continue;
    }
    if (c == kDF) {
      Reads r = {};
      ok &= lib->reads(m, &r);
      benchmark::DoNotOptimize(r);
    } else if (c == kR) {
      ok &= lib->encode(m, nullptr) > 0;
    } else if (c == kM) {
      ok &= lib->modify(m) && lib->encode(m, nullptr) > 0;
    }
    lib->release(m);
  }
  return ok;
}

std::unique_ptr<Held> holdFor(Library *lib, Case c, const Row &row) {
  if (c != kE) return nullptr;
  auto held = std::make_unique<Held>();
  held->mLib = lib;
  for (const std::string &t : row.mTexts) held->mMsgs.push_back(lib->decode(t));
  return held;
}

void benchCase(benchmark::State &state, Library *lib, Case c, const Row *row) {
  std::unique_ptr<Held> held = holdFor(lib, c, *row);
  if (!sSmoke)
    for (int i = 0; i < 50; ++i) runOnce(lib, c, *row, held.get());  // warm-up, grown pools
  bool ok = true;
  HeapCount before = heapCount();
  for (auto _ : state) ok &= runOnce(lib, c, *row, held.get());
  HeapCount after = heapCount();
  if (!ok) state.SkipWithError("a step failed");
  const double n = static_cast<double>(row->mTexts.size());
  state.counters["msgs"] = n;
  state.counters["allocs"] = static_cast<double>(after.mCalls - before.mCalls) /
                             (static_cast<double>(state.iterations()) * n);
}

std::string key(Case c, const Row &row, const Library *lib) {
  return std::string(kCaseName[c]) + "/" + row.mName + "/" + lib->name();
}

// ---------------------------------------------------------------------------------------------
// Gate

bool gateMessage(Library *lib, const std::string &text, const std::string &label, Snapshot *first,
                 std::string *why) {
  void *m = lib->decode(text);
  if (m == nullptr) return *why = "refused", false;
  Snapshot s1;
  std::string out;
  bool ok = lib->snapshot(m, &s1) && lib->encode(m, &out) > 0;
  lib->release(m);
  if (!ok) return *why = "no values or no text written", false;
  *first = s1;
  void *m2 = lib->decode(out);
  if (m2 == nullptr) return *why = "refused its own text", false;
  Snapshot s2;
  ok = lib->snapshot(m2, &s2);
  std::string again;
  if (ok && lib == oursLibrary()) ok = lib->encode(m2, &again) > 0;
  lib->release(m2);
  if (!ok || !(s1 == s2))
    return *why = "its text reads back differently: " + s1.show() + " / " + s2.show(), false;
  if (lib == oursLibrary() && again != out) return *why = "not stable after one round", false;

  // The change case: the new Via on top, the new To tag, the rest as it was.
  void *m3 = lib->decode(text);
  std::string changed;
  ok = m3 != nullptr && lib->modify(m3) && lib->encode(m3, &changed) > 0;
  if (m3 != nullptr) lib->release(m3);
  void *m4 = ok ? lib->decode(changed) : nullptr;
  Snapshot s4;
  ok = m4 != nullptr && lib->snapshot(m4, &s4);
  if (m4 != nullptr) lib->release(m4);
  Snapshot want = s1;
  want.mViaCount++;
  want.mViaSentBy = std::string(kNewViaHost) + ":" + std::to_string(kNewViaPort);
  want.mBranch = kNewBranch;
  want.mToTag = kNewToTag;
  if (!ok || !(s4 == want))
    return *why = "the change reads back as " + s4.show() + ", not " + want.show(), false;
  (void)label;
  return true;
}

// Values that are plain tokens must read the same in every library.
bool sameTokens(const Snapshot &a, const Snapshot &b) {
  return a.mBranch == b.mBranch && a.mFromTag == b.mFromTag && a.mToTag == b.mToTag &&
         a.mCallId == b.mCallId && a.mCSeq == b.mCSeq && a.mViaCount == b.mViaCount;
}

// Runs the gate; leaves out of every row a message some peer fails. False when ours fails.
bool gate() {
  bool oursOk = true;
  for (Row &row : sRows) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < row.mTexts.size(); ++i) {
      const std::string label =
          row.mName + (row.mTexts.size() > 1 ? "#" + std::to_string(i + 1) : "");
      if (row.mMalformed) {
        for (Library *lib : sLibs) {
          void *m = lib->decode(row.mTexts[i]);
          printf("gate: %s %s %s\n", lib->name(), m == nullptr ? "refuses" : "accepts",
                 label.c_str());
          if (m != nullptr) lib->release(m);
        }
        kept.push_back(row.mTexts[i]);
        continue;
      }
      bool all = true;
      Snapshot ours;
      for (Library *lib : sLibs) {
        Snapshot s;
        std::string why;
        if (!gateMessage(lib, row.mTexts[i], label, &s, &why)) {
          printf("gate: %s fails %s: %s\n", lib->name(), label.c_str(), why.c_str());
          all = false;
          if (lib == oursLibrary()) oursOk = false;
          continue;
        }
        if (lib == oursLibrary()) {
          ours = s;
        } else if (!sameTokens(ours, s)) {
          printf("gate: %s reads %s apart from ours: %s / %s\n", lib->name(), label.c_str(),
                 s.show().c_str(), ours.show().c_str());
          all = false;
        }
      }
      if (all)
        kept.push_back(row.mTexts[i]);
      else
        printf("gate: %s left out for every library\n", label.c_str());
    }
    row.mTexts = kept;
  }
  sRows.erase(
      std::remove_if(sRows.begin(), sRows.end(), [](const Row &r) { return r.mTexts.empty(); }),
      sRows.end());
  return oursOk;
}

// ---------------------------------------------------------------------------------------------
// Memory per live message: 32 copies of each message decoded and held.

void measureMemory() {
  constexpr int kLive = 32;
  for (const Row &row : sRows) {
    if (row.mMalformed || row.mTexts.size() != 1) continue;
    for (Library *lib : sLibs) {
      std::vector<void *> live;
      live.reserve(kLive);
      HeapCount before = heapCount();
      for (int i = 0; i < kLive; ++i) live.push_back(lib->decode(row.mTexts[0]));
      HeapCount after = heapCount();
      for (void *m : live) lib->release(m);
      char text[160];
      snprintf(text, sizeof(text), "%-18s %-10s %7lld B in %5.0f blocks", row.mName.c_str(),
               lib->name(), static_cast<long long>((after.mLiveBytes - before.mLiveBytes) / kLive),
               static_cast<double>(after.mCalls - before.mCalls) / kLive);
      sMemory.push_back(text);
    }
  }
}

// What one message slot of ours holds, allocated when the table grows.
int64_t sOursSlotBytes = 0;

void growTable() {
  constexpr unsigned kSlots = 1000;
  HeapCount before = heapCount();
  sipMsgGrow(kSlots);
  sOursSlotBytes = (heapCount().mLiveBytes - before.mLiveBytes) / kSlots;
}

// ---------------------------------------------------------------------------------------------
// Instructions under callgrind

int countInstructions() {
#ifdef CMPBENCH_CALLGRIND
  constexpr int kRounds = 10;
  for (const Row &row : sRows)
    for (int c = 0; c < kCases; ++c) {
      if (row.mMalformed && c != kD) continue;
      for (Library *lib : sLibs) {
        std::unique_ptr<Held> held = holdFor(lib, static_cast<Case>(c), row);
        for (int i = 0; i < 3; ++i) runOnce(lib, static_cast<Case>(c), row, held.get());
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < kRounds; ++i) runOnce(lib, static_cast<Case>(c), row, held.get());
        CALLGRIND_TOGGLE_COLLECT;
        std::string name =
            key(static_cast<Case>(c), row, lib) + " " + std::to_string(kRounds * row.mTexts.size());
        CALLGRIND_DUMP_STATS_AT(name.c_str());
      }
    }
  return 0;
#else
  fprintf(stderr, "built without valgrind/callgrind.h: no instruction counts\n");
  return 1;
#endif
}

void readInstructions(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    sInstructions[line.substr(0, comma)] = strtod(line.c_str() + comma + 1, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Report: the console as usual, and per case the median (or the one run) kept for the CSV and
// the table.

struct Figure {
  double mNs = -1;
  double mAllocs = -1;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Figure> mFigures;

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      auto msgs = r.counters.find("msgs");
      auto allocs = r.counters.find("allocs");
      double n = msgs != r.counters.end() && msgs->second.value > 0 ? msgs->second.value : 1;
      Figure &f = mFigures[r.run_name.function_name];
      f.mNs = r.GetAdjustedCPUTime() / n;
      f.mAllocs = allocs != r.counters.end() ? allocs->second.value : -1;
    }
  }
};

std::string fmt(double v, int decimals) {
  if (v < 0) return "-";
  char b[32];
  snprintf(b, sizeof(b), "%.*f", decimals, v);
  return b;
}

void writeResults(const Collector &col, const std::string &dir) {
  std::string csvPath = dir + "/compare.csv";
  std::string tablePath = dir + "/compare.txt";
  FILE *csv = fopen(csvPath.c_str(), "w");
  FILE *table = fopen(tablePath.c_str(), "w");
  if (csv == nullptr || table == nullptr) {
    fprintf(stderr, "cannot write %s or %s\n", csvPath.c_str(), tablePath.c_str());
    if (csv != nullptr) fclose(csv);
    if (table != nullptr) fclose(table);
    return;
  }
  fprintf(csv, "library,message,case,ns_per_msg,instructions_per_msg,allocations_per_msg,encode\n");
  fprintf(table,
          "ns per message (CPU time, median), instructions per message, heap allocations per "
          "message\n");
  for (Library *lib : sLibs) fprintf(table, "  %s encode: %s\n", lib->name(), lib->encodeNote());
  fprintf(table, "\n%-18s %-3s", "message", "case");
  for (Library *lib : sLibs) fprintf(table, " | %-30s", lib->name());
  fprintf(table, "\n");
  for (const Row &row : sRows) {
    std::string msgName =
        row.mName + (row.mTexts.size() > 1 ? " (" + std::to_string(row.mTexts.size()) + ")" : "");
    for (int c = 0; c < kCases; ++c) {
      if (row.mMalformed && c != kD) continue;
      fprintf(table, "%-18s %-3s", msgName.c_str(), kCaseName[c]);
      for (Library *lib : sLibs) {
        std::string k = key(static_cast<Case>(c), row, lib);
        auto f = col.mFigures.find(k);
        Figure fig = f != col.mFigures.end() ? f->second : Figure();
        auto in = sInstructions.find(k);
        double instr = in != sInstructions.end() ? in->second : -1;
        fprintf(csv, "%s,%s,%s,%s,%s,%s,%s\n", lib->name(), row.mName.c_str(), kCaseName[c],
                fmt(fig.mNs, 1).c_str(), fmt(instr, 0).c_str(), fmt(fig.mAllocs, 2).c_str(),
                c == kE || c == kR || c == kM ? lib->encodeNote() : "");
        std::string cell =
            fmt(fig.mNs, 0) + " ns " + fmt(instr, 0) + " ins " + fmt(fig.mAllocs, 1) + " al";
        fprintf(table, " | %-30s", cell.c_str());
      }
      fprintf(table, "\n");
    }
  }

  // R ahead of both, with no allocation of ours?
  fprintf(table, "\nR (decode + encode) of ours against the faster peer:\n");
  for (const Row &row : sRows) {
    if (row.mMalformed) continue;
    auto get = [&](Library *lib) {
      auto f = col.mFigures.find(key(kR, row, lib));
      return f != col.mFigures.end() ? f->second : Figure();
    };
    Figure ours = get(sLibs[0]);
    double best = -1;
    for (size_t i = 1; i < sLibs.size(); ++i) {
      Figure p = get(sLibs[i]);
      if (p.mNs >= 0 && (best < 0 || p.mNs < best)) best = p.mNs;
    }
    if (ours.mNs < 0 || best < 0) continue;
    fprintf(table, "  %-18s %s, %.2fx, %s allocations per message\n", row.mName.c_str(),
            ours.mNs < best ? "ahead" : "behind", best / ours.mNs, fmt(ours.mAllocs, 2).c_str());
  }
  fprintf(table, "\nmemory per live message (32 held)%s:\n",
          heapCounting() ? "" : " - not counted in this build");
  fprintf(table, "  %s: %lld B per message slot, taken when the table grows (none per message)\n",
          sLibs[0]->name(), static_cast<long long>(sOursSlotBytes));
  for (const std::string &m : sMemory) fprintf(table, "  %s\n", m.c_str());
  fclose(csv);
  fclose(table);
  printf("wrote %s and %s\n", csvPath.c_str(), tablePath.c_str());
}

void loadRows() {
  sRows.push_back({"flows", sipbench::flows(), false});
  const std::string dir = SIPCOM_CORPUS_DIR;
  for (const char *n : {"ims-invite-orig", "heavy-invite", "message", "compact"})
    sRows.push_back({n, {sipbench::readFile(dir + "/" + n + ".sip")}, false});
  for (const char *n : {"malformed-no-colon", "malformed-truncated"})
    sRows.push_back({n, {sipbench::readFile(dir + "/" + n + ".sip")}, true});
}

}  // namespace
}  // namespace cmpbench

int main(int argc, char **argv) {
  using namespace cmpbench;
  std::string outDir = ".";
  bool instructions = false;
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--smoke") {
      sSmoke = true;
    } else if (a == "--instructions") {
      instructions = true;
    } else if (a.rfind("--out=", 0) == 0) {
      outDir = a.substr(6);
    } else if (a.rfind("--instructions_from=", 0) == 0) {
      readInstructions(a.substr(20));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());

  // Production logging: warnings and faults only, to a file.
  g_logLev = ulog::FILE | ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT;
  g_procMask = 0x0FFFFFFF;
  snprintf(g_destFile, sizeof(g_destFile), "%s/compare.log", outDir.c_str());

  sLibs = {oursLibrary(), osipLibrary(), sofiaLibrary()};
  growTable();
  loadRows();
  if (sRows[0].mTexts.empty()) {
    fprintf(stderr, "no flow messages under %s\n", QALM_TESTDATA_DIR);
    return 1;
  }
  if (!gate()) {
    fprintf(stderr, "gate: our model fails; no figures\n");
    return 1;
  }
  if (instructions) return countInstructions();
  measureMemory();

  for (const Row &row : sRows)
    for (int c = 0; c < kCases; ++c) {
      if (row.mMalformed && c != kD) continue;
      for (Library *lib : sLibs) {
        auto *b = benchmark::RegisterBenchmark(key(static_cast<Case>(c), row, lib).c_str(),
                                               benchCase, lib, static_cast<Case>(c), &row);
        b->Unit(benchmark::kNanosecond);
        if (sSmoke) b->Iterations(1);
      }
    }
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  Collector col;
  benchmark::RunSpecifiedBenchmarks(&col);
  benchmark::Shutdown();
  writeResults(col, outDir);
  // In the smoke run every case must give a figure: a failed step gives none.
  if (!sSmoke) return 0;
  for (const Row &row : sRows)
    for (int c = 0; c < kCases; ++c) {
      if (row.mMalformed && c != kD) continue;
      for (Library *lib : sLibs)
        if (col.mFigures.find(key(static_cast<Case>(c), row, lib)) == col.mFigures.end()) {
          fprintf(stderr, "no figure for %s\n", key(static_cast<Case>(c), row, lib).c_str());
          return 1;
        }
    }
  return 0;
}
