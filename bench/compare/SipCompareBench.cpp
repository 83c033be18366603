// Our SIP message model beside libosip2 and sofia-sip on the same bytes: the RFC flow messages
// and the project's IMS-shaped corpus with its two malformed texts. Six cases per library:
//   D   decode and release
//   DF  decode, the receive path's reads (type, method or status, top Via branch and sent-by,
//       From and To tags, Call-ID, CSeq), release; beside D since our model parses values lazily
//   P   decode, every typed header value and the Request-URI read, release: the work of the
//       peers' D, which parse every header they know at once
//   E   encode of a message decoded once
//   R   D + E
//   M   decode, a Via on top, the To tag set, encode, release
// sofia-sip runs twice: regenerating every header at the encode, and keeping the header texts of
// the decode to write back those left unchanged, as ours does (libosip2 keeps none). A gate runs
// first: every library parses every good message, reads every value, and what it writes parses
// again to the same start line and header values; ours is stable after one round. A message a
// peer fails is left out for all. Heap allocations are counted by the C allocator's entry points
// in every timed loop; memory per live message from the bytes held by live messages, beside the
// slot ours takes for every message whether in use or not.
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

enum Case { kD, kDF, kP, kE, kR, kM, kCases };
const char *const kCaseName[kCases] = {"D", "DF", "P", "E", "R", "M"};
// What each case does, for the table's legend.
const char *const kCaseWork[kCases] = {
    "decode, release. qalm splits the text into headers and parses a value only when it is\n"
    "      read; libosip2 and sofia-sip parse every header they know into its structure",
    "D + the receive path's reads (type, method or status, top Via branch and sent-by, From\n"
    "      and To tags, Call-ID, CSeq)",
    "full parse: D + every value of every typed header and the Request-URI read by qalm\n"
    "      (headers without a typed form stay text, as the peers' unknown ones do); the peers\n"
    "      add nothing to their D",
    "encode of a message decoded once",
    "D + E",
    "decode, a Via on top, the To tag set, encode, release",
};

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
std::vector<std::string> sMemory;             // a line per message: bytes and blocks per library
// Messages written back byte for byte as received, of those tried, by library.
std::map<const Library *, std::pair<int, int>> sVerbatim;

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
    } else if (c == kP) {
      ok &= lib->fullParse(m);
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
  if (!lib->fullParse(m)) {
    lib->release(m);
    return *why = "a typed value does not parse", false;
  }
  Snapshot s1;
  std::string out;
  bool ok = lib->snapshot(m, &s1) && lib->encode(m, &out) > 0;
  lib->release(m);
  if (!ok) return *why = "no values or no text written", false;
  *first = s1;
  sVerbatim[lib].first += out == text;
  sVerbatim[lib].second++;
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

std::string pad(const std::string &text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// ---------------------------------------------------------------------------------------------
// Memory per live message: 32 copies of each message decoded, fully parsed (P) and held.

// What one message slot of ours holds, allocated when the table grows.
int64_t sOursSlotBytes = 0;

void measureMemory() {
  constexpr int kLive = 32;
  for (const Row &row : sRows) {
    if (row.mMalformed || row.mTexts.size() != 1) continue;
    char cell[64];
    snprintf(cell, sizeof(cell), "%-18s %7zu", row.mName.c_str(), row.mTexts[0].size());
    std::string line = cell;
    for (Library *lib : sLibs) {
      std::vector<void *> live;
      live.reserve(kLive);
      HeapCount before = heapCount();
      for (int i = 0; i < kLive; ++i) {
        void *m = lib->decode(row.mTexts[0]);
        if (m != nullptr) lib->fullParse(m);
        live.push_back(m);
      }
      HeapCount after = heapCount();
      for (void *m : live)
        if (m != nullptr) lib->release(m);
      long long bytes = static_cast<long long>((after.mLiveBytes - before.mLiveBytes) / kLive);
      double blocks = static_cast<double>(after.mCalls - before.mCalls) / kLive;
      if (lib == oursLibrary())
        snprintf(cell, sizeof(cell), "%lld B slot + %lld B heap",
                 static_cast<long long>(sOursSlotBytes), bytes);
      else
        snprintf(cell, sizeof(cell), "%lld B heap in %.0f blocks", bytes, blocks);
      line += " | " + pad(cell, 28);
    }
    sMemory.push_back(line);
  }
}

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

// Ours against the fastest peer in a case, message by message.
void summary(FILE *table, const Collector &col, Case c, const char *title) {
  fprintf(table, "\n%s of ours against the fastest peer:\n", title);
  for (const Row &row : sRows) {
    if (row.mMalformed) continue;
    auto get = [&](Library *lib) {
      auto f = col.mFigures.find(key(c, row, lib));
      return f != col.mFigures.end() ? f->second : Figure();
    };
    Figure ours = get(sLibs[0]);
    double best = -1;
    const char *who = "";
    for (size_t i = 1; i < sLibs.size(); ++i) {
      Figure p = get(sLibs[i]);
      if (p.mNs >= 0 && (best < 0 || p.mNs < best)) best = p.mNs, who = sLibs[i]->name();
    }
    if (ours.mNs < 0 || best < 0) continue;
    fprintf(table, "  %-18s %s, %.2fx (%s), %s allocations per message\n", row.mName.c_str(),
            ours.mNs < best ? "ahead" : "behind", best / ours.mNs, who,
            fmt(ours.mAllocs, 2).c_str());
  }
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
          "message\n\ncases:\n");
  for (int c = 0; c < kCases; ++c) fprintf(table, "  %-3s %s\n", kCaseName[c], kCaseWork[c]);
  fprintf(table, "encode (E, R, M):\n");
  for (Library *lib : sLibs) fprintf(table, "  %-14s %s\n", lib->name(), lib->encodeNote());
  fprintf(table,
          "like for like: decoding with every value parsed is qalm's P beside the peers' D (or"
          " P);\n  writing back the texts of unchanged headers is qalm's E, R and M beside those"
          " of\n  sofia-sip-kept (libosip2 keeps no header text from its parse). qalm's D, DF, E,"
          " R\n  and M beside libosip2 and sofia-sip compare unequal work.\n");
  for (Library *lib : sLibs) {
    const std::pair<int, int> &v = sVerbatim[lib];
    fprintf(table, "  %-14s writes %d of %d good messages back byte for byte as received\n",
            lib->name(), v.first, v.second);
  }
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

  summary(table, col, kR, "R (decode + encode)");
  summary(table, col, kP, "P (decode, every value parsed)");
  summary(table, col, kM, "M (decode, change, encode)");
  fprintf(table,
          "\nmemory per live message (32 held, each decoded and fully parsed as in P)%s:\n"
          "  qalm keeps every message in a slot of its message table, taken when the table grows"
          " and\n  held whether a message is in it or not: %lld B a slot, the same for a small"
          " or a large\n  message, plus the heap a live message takes beyond it. The peers'"
          " figure is the heap\n  their live messages hold (usable bytes; glibc takes 8 B more a"
          " block).\n",
          heapCounting() ? "" : " - not counted in this build",
          static_cast<long long>(sOursSlotBytes));
  fprintf(table, "  %-18s %7s", "message", "text B");
  for (Library *lib : sLibs) fprintf(table, " | %-28s", lib->name());
  fprintf(table, "\n");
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

  sLibs = {oursLibrary(), osipLibrary(), sofiaLibrary(), sofiaLibrary(true)};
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
