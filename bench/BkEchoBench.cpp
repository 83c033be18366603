// Loopback TPKT echo between two stream entities of one world: a client sends a message, the
// server sends it back, the client reads it; one iteration is one round trip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"
#include "base/Bk/BkWorld.h"

namespace {

// Client and server live in one world on one thread, so nothing moves unless pass() is called.
// setUp() connects them once, and the benchmark then sends a message and keeps passing until
// clientRead has counted its echo. The callbacks report back only through the counters here.
BkWorld *gWorld = nullptr;
BkCTCPParamsTPKT gPkt;
BkCTCPConn *gClient = nullptr;
// Both entities use onEvent, so a complete connection counts 2, one for each end.
int gConnected = 0;
unsigned gEchoes = 0;

void onEvent(BkCTCPEntity *, BkCTCPConn *, BkCTCPState st) {
  if (st == bkCTCPStateCONNECTED) gConnected++;
}

void serverRead(BkCTCPEntity *, BkCTCPConn *c, char *msg, unsigned int len) {
  static BkCTCPParamsTPKT back;
  // len includes the 4-byte TPKT header: a 200-byte body arrives as 204, and only the 200 are
  // copied and sent back.
  memcpy(back.mBody, msg + 4, len - 4);
  bkCTCPConnSendTPKT(c, &back, len - 4, uTrue);
}

void clientRead(BkCTCPEntity *, BkCTCPConn *, char *, unsigned int) { gEchoes++; }

void pass() {
  BkFdsInfo info;
  bkWorldMakeRequest(gWorld, &info);
  // Caps the wait at 10 ms: a 1 s timeout becomes 10 ms, while 5 ms is left alone.
  if (info.mSelect.mTimeout.tv_sec > 0 || info.mSelect.mTimeout.tv_usec > 10000)
    info.mSelect.mTimeout = {0, 10000};
  bkWorldWaitForEvents(gWorld, &info);
  bkWorldDispatchSensor(gWorld, &info);
}

void setUp() {
  // Later runs reuse the open connection.
  if (gWorld != nullptr) return;
  BkWorldOpt wopt;
  bkWorldOptSetDefault(bkWorld_Select, &wopt);
  wopt.mIsUseSignalHandler = uFalse;
  char name[] = "BkEchoBench";
  char *argv[] = {name, nullptr};
  if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &gWorld) != bkRtn_SUCCESS) abort();
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  opt.mSoftClose = uFalse;
  BkCTCPEntity *srvEnt = nullptr, *cliEnt = nullptr;
  bkCTCPInit(gWorld, bkCTCPEntityTPKT, serverRead, onEvent, nullptr, &opt, &srvEnt);
  bkCTCPInit(gWorld, bkCTCPEntityTPKT, clientRead, onEvent, nullptr, &opt, &cliEnt);
  BkCTCPConn *srv = bkCTCPEntityInitializeServer(srvEnt, "127.0.0.1", 0, 0, nullptr, uFalse, uFalse,
                                                 1, bkIPvModeV4);
  if (srv == nullptr) abort();
  BkCTCPReqConnOpt ropt;
  bkCTCPReqConnOptSetDefault(&ropt);
  char host[] = "127.0.0.1";
  // The client dials the port held in the server's connection, so the server must be set up first.
  if (bkCTCPRequestConnection(cliEnt, bkIPvModeV4, host, srv->mPortNum, nullptr, 0, nullptr, &ropt,
                              &gClient) != bkRtn_SUCCESS)
    abort();
  // At most 1000 passes of up to 10 ms waiting each, about 10 seconds, before giving up.
  for (int i = 0; i < 1000 && gConnected < 2; i++) pass();
  if (gConnected < 2) abort();
}

void BM_TpktEcho(benchmark::State &state) {
  setUp();
  const uint32_t len = static_cast<uint32_t>(state.range(0));
  memset(gPkt.mBody, 'e', len);
  for (auto _ : state) {
    // Taken before the send, so the echo cannot be counted before the target is set.
    unsigned want = gEchoes + 1;
    if (bkCTCPConnSendTPKT(gClient, &gPkt, len, uTrue) != bkRtn_SUCCESS) {
      state.SkipWithError("send refused");
      break;
    }
    while (gEchoes < want) pass();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Each round trip carries the body and its 4-byte header both ways: 408 bytes for a 200-byte
  // body.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (len + 4) * 2);
}
BENCHMARK(BM_TpktEcho)->Arg(200)->Arg(4096);

}  // namespace
