// What the log writer's masks and control-octet filter add to every line it writes: a REGISTER
// with its Authorization header dumped whole, as the debug levels do, and a short line; the
// same REGISTER copied for a hex dump of the bytes read; a refused header value shown in a
// decode failure line.
#include <benchmark/benchmark.h>

#include <string>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

namespace {

const std::string kRegister =
    "SipTrsEntity::mTpRecvFn] recvMsg(len=1012, \n"
    "REGISTER sip:ims.example SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:alice@ims.example>\r\n"
    "From: <sip:alice@ims.example>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.ims.example\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:alice@192.0.2.10:5060>;expires=600;+sip.instance=\"<urn:uuid:00000000-0000-"
    "1000-8000-000A95A0E128>\"\r\n"
    "Authorization: Digest username=\"alice@ims.example\", realm=\"ims.example\", "
    "nonce=\"CjPk9mRqNuT2Xw6D8ay7nZfQf3tQCjPk9mRqNuT2Xw6D8ay7\", uri=\"sip:ims.example\", "
    "qop=auth-int, nc=00000001, cnonce=\"0a4f113b\", "
    "response=\"6629fae49393a05397450978507c4ef1\", algorithm=AKAv1-MD5\r\n"
    "Path: <sip:pcscf.ims.example;lr>\r\n"
    "Supported: path, gruu\r\n"
    "P-Access-Network-Info: 3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2620100000000001\r\n"
    "P-Visited-Network-ID: \"visited.example\"\r\n"
    "Content-Length: 0\r\n\r\n";

const std::string kShort = "<mInitSip> : SipRegCore Library Init OK";

void BM_ULogScrub(benchmark::State &state, const std::string &text) {
  std::string line;
  for (auto _ : state) {
    line = text;
    benchmark::DoNotOptimize(uLogScrub(&line[0], line.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_ULogScrub, register_dump, kRegister);
BENCHMARK_CAPTURE(BM_ULogScrub, short_line, kShort);

// A 60 KB header of credential header names folded into one line, as a client may send to
// make the masker read the line to its end at each name.
std::string foldedNames() {
  std::string t;
  while (t.size() < 60000) t += "Authorization:\r\n ";
  return t;
}
BENCHMARK_CAPTURE(BM_ULogScrub, folded_names_60k, foldedNames());

void BM_ULogMaskCopy(benchmark::State &state) {
  std::string out(kRegister.size(), '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(
        uLogMaskCopy(kRegister.data(), kRegister.size(), 0, &out[0], out.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRegister.size()));
}
BENCHMARK(BM_ULogMaskCopy);

void BM_ULogText(benchmark::State &state) {
  const std::string refused = "<sip:user1:Pw1a";
  char out[kULogTextBufLen];
  for (auto _ : state)
    benchmark::DoNotOptimize(uLogText(refused.data(), refused.size(), out, sizeof(out)));
}
BENCHMARK(BM_ULogText);

// A Call-ID shown whole for its line, then the line dropped by its level, as most debug lines are
// at the operator's level: what holding the value for its line alone costs.
void BM_ShownForADroppedLine(benchmark::State &state) {
  const std::string callId = "a84b4c76e66710@pc33.ims.example";
  char out[kULogTextBufLen];
  const uint32_t lev = g_logLev;
  g_logLev = ulog::WARN | ulog::MAJ | ulog::CRIT;
  for (auto _ : state) {
    uLogTextIn("Call-ID", callId.data(), callId.size(), out, sizeof(out));
    ULOG(APP, DEB3, "callId(%s)", out);
    benchmark::DoNotOptimize(out);
  }
  g_logLev = lev;
}
BENCHMARK(BM_ShownForADroppedLine);

}  // namespace
