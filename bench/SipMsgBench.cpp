// The SIP message path. PDU 0 of the SIP grammar over the RFC flow messages: the split of a
// whole message into its start line and raw header values, and the text written back from the
// record, per message; the start lines, From and To, Contact and CSeq values parsed and written
// by their own PDUs. The message store: a message created, given five header values, read
// back by name and deleted, on a table grown at start as the stack does; heap allocations inside
// the timed loops are counted, and a slot's memory is reused, so steady state must make none.
// The project's corpus: each message decoded into the store and deleted, encoded from the store,
// and both, beside the parse alone; and what the receive path always runs on a message: decode,
// its type, the top Via's branch and sent-by, the From and To tags, Call-ID, CSeq, delete; a
// message copied whole; header names resolved to their keys; a received REGISTER's kind and
// method, and its top Via read, given received= and read again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "SipBench.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

using sipbench::Codec;
using sipbench::flows;

void BM_SipMsgDecode(benchmark::State &state) {
  const auto &texts = flows();
  if (texts.empty()) {
    state.SkipWithError("no flow messages");
    return;
  }
  Codec c;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &t : texts) {
      benchmark::DoNotOptimize(c.decode(t));
      bytes += c.mGlb->mInStrUsedLen;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipMsgDecode);

void BM_SipMsgEncode(benchmark::State &state) {
  const auto &texts = flows();
  if (texts.empty()) {
    state.SkipWithError("no flow messages");
    return;
  }
  // One arena per message, decoded once; the loop only writes text.
  std::vector<Codec *> codecs;
  std::vector<void *> recs;
  for (const std::string &t : texts) {
    codecs.push_back(new Codec());
    recs.push_back(codecs.back()->decode(t));
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (void *rec : recs) bytes += codecs[0]->encode(rec);
  }
  for (Codec *c : codecs) delete c;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipMsgEncode);

// ---------------------------------------------------------------------------------------------
// Typed values: the start lines, From and To, Contact elements and CSeq of the flows, each
// decoded with its PDU (as the message model parses a value when it is asked for), and written
// back from its record.

enum ValueKind { kStartLine, kFromTo, kContact, kCSeq };
constexpr uint16_t kValuePdu[] = {9, 2, 4, 10};
const char *const kValueLabel[] = {"start line", "From/To", "Contact", "CSeq"};

const std::vector<std::string> &values(int kind) {
  static std::vector<std::string> all[4];
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    Codec c;
    for (const std::string &t : flows()) {
      const FS_SipMessage *m = static_cast<const FS_SipMessage *>(c.decode(t));
      if (m == nullptr) continue;
      const FS_MsgHdrList &h = m->mMsgHdrList;
      all[kStartLine].emplace_back(m->mStartLine.value, m->mStartLine.length);
      all[kFromTo].emplace_back(h.mFrom.value, h.mFrom.length);
      all[kFromTo].emplace_back(h.mTo.value, h.mTo.length);
      all[kCSeq].emplace_back(h.mCSeq.value, h.mCSeq.length);
      if (h.bit_mask & FS_MsgHdrList_mContactList_present)
        for (const FS_ContactList_ *n = h.mContactList; n != nullptr; n = n->next)
          all[kContact].emplace_back(n->value.value, n->value.length);
    }
  }
  return all[kind];
}

void BM_SipValueDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &texts = values(kind);
  state.SetLabel(kValueLabel[kind]);
  Codec c;
  for (auto _ : state) {
    for (const std::string &t : texts) benchmark::DoNotOptimize(c.decode(t, kValuePdu[kind]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_SipValueDecode)->DenseRange(kStartLine, kCSeq);

void BM_SipValueEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &texts = values(kind);
  state.SetLabel(kValueLabel[kind]);
  // The records lie one arena each, decoded once; the loop only writes text.
  std::vector<Codec *> codecs;
  std::vector<void *> recs;
  for (const std::string &t : texts) {
    codecs.push_back(new Codec());
    recs.push_back(codecs.back()->decode(t, kValuePdu[kind]));
  }
  for (auto _ : state) {
    for (void *rec : recs) codecs[0]->encode(rec, kValuePdu[kind]);
  }
  for (Codec *c : codecs) delete c;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_SipValueEncode)->DenseRange(kStartLine, kCSeq);

// ---------------------------------------------------------------------------------------------
// Message store

long sAllocs = 0;  // operator new calls since the start of the program

void *counted(std::size_t n) {
  sAllocs++;
  return malloc(n == 0 ? 1 : n);
}

SipMsgHdrValue val(const char *s) {
  return {const_cast<char *>(s), static_cast<uint32_t>(strlen(s))};
}

const char *const kNames[5] = {"Via", "From", "To", "Call-ID", "CSeq"};
const SipMsgHdrValue kValues[5] = {
    val("SIP/2.0/UDP pcscf.ims.example:5060;branch=z9hG4bK776asdhds"),
    val("<sip:alice@ims.example>;tag=1928301774"),
    val("<sip:bob@ims.example>"),
    val("a84b4c76e66710@pc33.ims.example"),
    val("314159 INVITE"),
};

void growOnce() {
  static bool grown = false;
  if (!grown) {
    sipMsgGrow(1000);
    grown = true;
  }
}

void BM_CreateAddFindDelete(benchmark::State &state) {
  growOnce();
  long before = sAllocs;
  for (auto _ : state) {
    SipMsgId id = 0;
    sipMsgCreate(&id);
    for (int i = 0; i < 5; i++) sipMsgAddHdrValue(id, kNames[i], kValues[i], uTrue);
    SipMsgHdrValue v = {};
    sipMsgGetHdrValue(id, "Call-ID", &v, 0);
    benchmark::DoNotOptimize(v.mValue);
    sipMsgDelete(id);
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
}
BENCHMARK(BM_CreateAddFindDelete);

// A read that misses the one-message cache: two messages read in turn.
void BM_FindByIdUncached(benchmark::State &state) {
  growOnce();
  SipMsgId a = 0, b = 0;
  sipMsgCreate(&a);
  sipMsgCreate(&b);
  sipMsgAddHdrValue(a, "Call-ID", kValues[3], uTrue);
  sipMsgAddHdrValue(b, "Call-ID", kValues[3], uTrue);
  long before = sAllocs;
  for (auto _ : state) {
    SipMsgHdrValue v = {};
    sipMsgGetHdrValue(a, "Call-ID", &v, 0);
    sipMsgGetHdrValue(b, "i", &v, 0);
    benchmark::DoNotOptimize(v.mValue);
  }
  state.counters["allocs/read"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / (2.0 * state.iterations()));
  sipMsgDelete(a);
  sipMsgDelete(b);
}
BENCHMARK(BM_FindByIdUncached);

// ---------------------------------------------------------------------------------------------
// Messages of the project's corpus: a received text decoded into a message and deleted, a held
// message encoded, and both in turn, per message; beside them the parse alone (PDU 0), which the
// decode does once. Heap allocations are counted after one warm-up round per slot.

const char *const kCorpus[] = {"ims-invite-orig", "heavy-invite", "message", "compact"};

const std::string &corpusText(int64_t i) {
  static std::vector<std::string> texts;
  if (texts.empty()) {
    for (const char *n : kCorpus)
      texts.push_back(sipbench::readFile(std::string(SIPCOM_CORPUS_DIR) + "/" + n + ".sip"));
  }
  return texts[static_cast<size_t>(i)];
}

void corpusLabel(benchmark::State &state) { state.SetLabel(kCorpus[state.range(0)]); }

void BM_CorpusParse(benchmark::State &state) {
  corpusLabel(state);
  std::string t = corpusText(state.range(0));
  Codec c;
  for (auto _ : state) benchmark::DoNotOptimize(c.decode(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CorpusParse)->DenseRange(0, 3);

void BM_CorpusDecodeDelete(benchmark::State &state) {
  corpusLabel(state);
  growOnce();
  std::string t = corpusText(state.range(0));
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  sipMsgDelete(id);
  long before = sAllocs;
  for (auto _ : state) {
    sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size()));
    sipMsgDelete(id);
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CorpusDecodeDelete)->DenseRange(0, 3);

void BM_CorpusEncode(benchmark::State &state) {
  corpusLabel(state);
  growOnce();
  std::string t = corpusText(state.range(0));
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  std::vector<char> out(65536);
  unsigned len = 0;
  long before = sAllocs;
  for (auto _ : state) {
    sipMsgEncode(id, out.data(), static_cast<unsigned>(out.size()), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  sipMsgDelete(id);
}
BENCHMARK(BM_CorpusEncode)->DenseRange(0, 3);

void BM_CorpusDecodeEncode(benchmark::State &state) {
  corpusLabel(state);
  growOnce();
  std::string t = corpusText(state.range(0));
  std::vector<char> out(65536);
  unsigned len = 0;
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  sipMsgDelete(id);
  long before = sAllocs;
  for (auto _ : state) {
    sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size()));
    sipMsgEncode(id, out.data(), static_cast<unsigned>(out.size()), &len);
    benchmark::DoNotOptimize(out.data());
    sipMsgDelete(id);
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CorpusDecodeEncode)->DenseRange(0, 3);

// A received message copied whole, as the application keeps a request: decode, copy, both
// deleted; beside BM_CorpusDecodeDelete it shows the copy's own cost.
void BM_CorpusDecodeCopy(benchmark::State &state) {
  corpusLabel(state);
  growOnce();
  std::string t = corpusText(state.range(0));
  SipMsgId id = 0, copy = 0;
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK ||
      sipMsgCopy(id, &copy) != sipRtn_OK) {
    state.SkipWithError("decode or copy failed");
    return;
  }
  sipMsgDelete(copy);
  sipMsgDelete(id);
  long before = sAllocs;
  for (auto _ : state) {
    sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size()));
    sipMsgCopy(id, &copy);
    sipMsgDelete(copy);
    sipMsgDelete(id);
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
}
BENCHMARK(BM_CorpusDecodeCopy)->DenseRange(0, 3);

// Resolves the names, in their order, through the factory's name table each iteration.
template <size_t N>
void resolveNames(benchmark::State &state, const char *const (&names)[N]) {
  GenTrie *table = SipMsgFactory::sGetInstance()->mHeaderTable;
  for (auto _ : state) {
    for (const char *name : names) {
      SipMsgHeaderKey *key = nullptr;
      sipMsgUtilHeaderToKey(table, name, &key);
      benchmark::DoNotOptimize(key);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
}

// Header names to their keys as the raw reads ask for them: the names the transaction layer
// and the applications read by name, each as registered.
void BM_HeaderNameToKey(benchmark::State &state) {
  growOnce();
  static const char *const kAsked[] = {
      "Via",  "Route",   "Record-Route", "P-Trc-Info", "Contact",      "Call-ID", "Expires",
      "Path", "Require", "Supported",    "User-Agent", "Max-Forwards", "CSeq",    "Authorization"};
  resolveNames(state, kAsked);
}
BENCHMARK(BM_HeaderNameToKey);

// The names a REGISTER's way through the stack and the registrar resolves, in their order: two
// pairs of them share a place of a one-way name memory.
void BM_RegisterHeaderNames(benchmark::State &state) {
  growOnce();
  static const char *const kAsked[] = {
      "Path", "P-Charging-Vector", "Contact", "P-Access-Network-Info", "Max-Forwards", "Require"};
  resolveNames(state, kAsked);
}
BENCHMARK(BM_RegisterHeaderNames);

}  // namespace

// Kept out of line: the allocation and release must stay calls for the count to see them.
__attribute__((noinline)) void *operator new(std::size_t n) {
  void *p = counted(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void *operator new[](std::size_t n) {
  void *p = counted(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return counted(n);
}
__attribute__((noinline)) void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  return counted(n);
}
__attribute__((noinline)) void operator delete(void *p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void *p, std::size_t) noexcept { free(p); }

void BM_CorpusDecodeReads(benchmark::State &state) {
  corpusLabel(state);
  growOnce();
  std::string t = corpusText(state.range(0));
  SipMsgId id = 0;
  auto reads = [&]() {
    SipMethod method;
    SipRspCls cls;
    unsigned short code = 0;
    SipViaValue via;
    SipFromTo from, to;
    SipCallIdValue callId;
    SipCSeqValue cseq;
    bool ok = sipMsgGetType(id, &method, &cls, &code) == sipRtn_OK &&
              sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK &&
              sipMsgGetValue(id, sipMsgPDU_From, &from, sizeof(from), 0) == sipRtn_OK &&
              sipMsgGetValue(id, sipMsgPDU_To, &to, sizeof(to), 0) == sipRtn_OK &&
              sipMsgGetValue(id, sipMsgPDU_CallId, callId, sizeof(callId), 0) == sipRtn_OK &&
              sipMsgGetValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) == sipRtn_OK;
    benchmark::DoNotOptimize(via.mBranch);
    benchmark::DoNotOptimize(via.mSentBy.mPort);
    benchmark::DoNotOptimize(from.mTag);
    benchmark::DoNotOptimize(to.bit_mask);
    benchmark::DoNotOptimize(callId);
    benchmark::DoNotOptimize(cseq.mCount);
    return ok;
  };
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK || !reads()) {
    state.SkipWithError("decode or read failed");
    return;
  }
  sipMsgDelete(id);
  long before = sAllocs;
  for (auto _ : state) {
    sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size()));
    reads();
    sipMsgDelete(id);
  }
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(sAllocs - before) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CorpusDecodeReads)->DenseRange(0, 3);

// A REGISTER as the lab sends it, and the typed reads the layers of the receive path make on it
// as it goes to the registrar: the top Via read and written back with received=, then read
// again by the message check, the transaction look-up and creation; the Contact by the
// registrar, the charging record and the binding; the credentials twice; CSeq twice.
const char kLabRegister[] =
    "REGISTER sip:home.test SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 127.0.0.1:5082;branch=z9hG4bK-26813-1-0\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:cycle0001@home.test>;tag=26813SIPpTag001\r\n"
    "To: <sip:cycle0001@home.test>\r\n"
    "Call-ID: 1-26813@127.0.0.1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Contact: <sip:cycle0001@127.0.0.1:5082>\r\n"
    "Expires: 3600\r\n"
    "Authorization: Digest username=\"cycle0001@home.test\", realm=\"home.test\", nonce=\"\", "
    "uri=\"sip:home.test\", response=\"\"\r\n"
    "Path: <sip:term@127.0.0.1:5082;lr>\r\n"
    "P-Visited-Network-ID: home.test\r\n"
    "P-Charging-Vector: icid-value=load-26813-1a;orig-ioi=home.test\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Each subscriber's REGISTER differs (user, branch, tag): a read finds no other message's text.
std::string labRegister(int n) {
  std::string t = kLabRegister;
  char user[8];
  snprintf(user, sizeof(user), "%04d", n % 10000);
  for (size_t at = t.find("0001"); at != std::string::npos; at = t.find("0001", at + 4))
    t.replace(at, 4, user);
  t.replace(t.find("-1-0"), 4, "-" + std::to_string(n) + "-0");
  return t;
}

void BM_RegisterReceiveReads(benchmark::State &state) {
  growOnce();
  std::string t = labRegister(0);
  auto reads = [](SipMsgId id) {
    SipViaValue via;
    SipContactValue contact;
    SipDigestCredential cred;
    SipCSeqValue cseq;
    bool ok = sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
    strcpy(via.mReceived, "127.0.0.1");
    via.bit_mask |= SipViaValue_received_present;
    ok = ok && sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
    for (int i = 0; i < 4; i++)
      ok = ok && sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
    for (int i = 0; i < 5; i++)
      ok = ok && sipMsgGetValue(id, sipMsgPDU_Contact, &contact, sizeof(contact), 0) == sipRtn_OK;
    for (int i = 0; i < 2; i++) {
      ok = ok && sipMsgGetValue(id, sipMsgPDU_Authorization, &cred, sizeof(cred), 0) == sipRtn_OK;
      ok = ok && sipMsgGetValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) == sipRtn_OK;
    }
    benchmark::DoNotOptimize(via.mBranch);
    benchmark::DoNotOptimize(contact.mUri.mUserInfo);
    benchmark::DoNotOptimize(cred.mUserName);
    benchmark::DoNotOptimize(cseq.mCount);
    return ok;
  };
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK || !reads(id)) {
    state.SkipWithError("decode or read failed");
    return;
  }
  sipMsgDelete(id);
  std::vector<std::string> texts;
  for (int i = 0; i < 64; i++) texts.push_back(labRegister(i + 1));
  size_t next = 0;
  for (auto _ : state) {
    std::string copy = texts[next++ % texts.size()];
    sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size()));
    reads(id);
    sipMsgDelete(id);
  }
}
BENCHMARK(BM_RegisterReceiveReads);

// A received REGISTER's kind, then its method, as the transport and the transaction layer ask
// in turn; each subscriber's text differs but the request line is the registrar's own. The
// messages are decoded once; each round forgets what a message kept of its reads.
void BM_RegisterReceiveType(benchmark::State &state) {
  growOnce();
  std::vector<std::string> texts;
  std::vector<SipMsg *> msgs;
  for (int i = 0; i < 64; i++) {
    texts.push_back(labRegister(i + 1));
    SipMsgId id = 0;
    SipMsg *msg = nullptr;
    if (sipMsgDecode(&id, &texts.back()[0], static_cast<unsigned>(texts.back().size())) !=
            sipRtn_OK ||
        SipMsgFactory::sGetInstance()->mFindMsg(id, &msg) != sipRtn_OK) {
      state.SkipWithError("REGISTER not decoded");
      return;
    }
    msgs.push_back(msg);
  }
  size_t next = 0;
  for (auto _ : state) {
    SipMsg *msg = msgs[next++ % msgs.size()];
    msg->mGetTypeCache = 0;
    SipMsgType type;
    SipMethod method;
    SipRspCls cls;
    unsigned short code = 0;
    if (sipMsgGetMsgType(msg->mId, &type) != sipRtn_OK ||
        sipMsgGetType(msg->mId, &method, &cls, &code) != sipRtn_OK ||
        method != sipMethod_REGISTER) {
      state.SkipWithError("REGISTER not read");
      break;
    }
  }
  for (SipMsg *msg : msgs) sipMsgDelete(msg->mId);
}
BENCHMARK(BM_RegisterReceiveType);

// A received REGISTER's top Via as the transport takes it: read by the message check, given
// received= and read again by the transaction layer (/1); /0 is the decode and delete alone.
void BM_RegisterReceiveVia(benchmark::State &state) {
  growOnce();
  std::vector<std::string> texts;
  for (int i = 0; i < 64; i++) texts.push_back(labRegister(i + 1));
  const bool reads = state.range(0) != 0;
  size_t next = 0;
  for (auto _ : state) {
    std::string copy = texts[next++ % texts.size()];
    SipMsgId id = 0;
    SipViaValue via;
    bool ok = sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())) == sipRtn_OK;
    if (reads) {
      ok = ok && sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK &&
           sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
      strcpy(via.mReceived, "127.0.0.1");
      via.bit_mask |= SipViaValue_received_present;
      ok = ok && sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK &&
           sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
    }
    if (!ok) {
      state.SkipWithError("Via not read");
      break;
    }
    sipMsgDelete(id);
  }
}
BENCHMARK(BM_RegisterReceiveVia)->Arg(0)->Arg(1);
