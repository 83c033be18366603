// The loop time a stack-owned TCP connection costs to frame one message that arrives in reads
// of a given size: a peer trickling one octet per read must cost about what one sending the
// message whole costs. The reads go straight to the connection's read handler, so the figure is
// the handler's own work (framing, and decoding the message once), without the socket calls.
// Goal: a 60 KiB message read one octet at a time costs less than 50 ms in all.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "StackBench.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipTpEntity.h"

namespace {

// An OPTIONS request of exactly total octets, padded by one long header.
std::string request(size_t total) {
  std::string head =
      "OPTIONS sip:bob@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKtrickle\r\n"
      "Max-Forwards: 70\r\n"
      "To: <sip:bob@example.com>\r\n"
      "From: <sip:alice@example.com>;tag=1928301774\r\n"
      "Call-ID: trickle@127.0.0.1\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n"
      "X-Pad: ";
  std::string tail = "\r\n\r\n";
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

SipTpId gAccepted = 0;
void onTpEvent(SipEntity *, SipTpId id, SipTpState state, SipTpInfo) {
  if (state == sipTpStateConnect) gAccepted = id;
}

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A stack-owned TCP server on loopback and one connection accepted from a socket of ours.
struct Conn {
  bool mQuiet = (g_logLev = 0, true);
  stackbench::Stack mStack{stackbench::stackCapa(64, 1, 1)};
  int mCli = -1;
  SipTp *mTp = nullptr;

  Conn() {
    sipTpRegCb(mStack.mEntity, onTpEvent);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof(a);
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    close(probe);
    SipServerInfo srv = {};
    srv.mProtocol = sipProtocol_tcp;
    snprintf(srv.mAddr.mHost.mValue, sizeof(srv.mAddr.mHost.mValue), "127.0.0.1");
    srv.mAddr.mHost.mType = sipHostType_IPv4;
    srv.mAddr.mPort = ntohs(a.sin_port);
    srv.mClusterId = 1;
    SipTpId srvId = 0;
    if (sipOpenServer(mStack.mEntity, srv, nullptr, &srvId) != sipRtn_OK) return;
    mCli = socket(AF_INET, SOCK_STREAM, 0);
    connect(mCli, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    gAccepted = 0;
    for (int i = 0; i < 1000 && (gAccepted == 0 || gAccepted == srvId); i++) {
      BkFdsInfo info = {};
      bkWorldMakeRequest(mStack.mWorld, &info);
      info.mSelect.mTimeout = {0, 1000};
      bkWorldWaitForEvents(mStack.mWorld, &info);
      bkWorldDispatchSensor(mStack.mWorld, &info);
    }
    if (gAccepted != 0 && gAccepted != srvId) mTp = mStack.mEntity->mTpEntity->mFindTp(gAccepted);
  }
  ~Conn() {
    if (mCli >= 0) close(mCli);
  }
};

void BM_SipTpStreamTrickle(benchmark::State &state) {
  const size_t step = static_cast<size_t>(state.range(0));
  const size_t total = static_cast<size_t>(state.range(1));
  Conn c;
  if (c.mTp == nullptr) {
    state.SkipWithError("no accepted connection");
    return;
  }
  std::string text = request(total);
  BkCTCPEntity *ent = c.mStack.mEntity->mTpEntity->mBkCTCPEntity;
  BkCTCPConn *conn = c.mTp->u.mTCPConn;
  auto one = [&] {
    for (size_t at = 0; at < text.size(); at += step) {
      size_t n = text.size() - at < step ? text.size() - at : step;
      sipCTCPHandleRecvFn(ent, conn, &text[at], static_cast<unsigned>(n));
    }
  };
  // The first message pays for what the stack sets up once.
  one();
  double cpuMs = 0;
  int64_t msgs = 0;
  for (auto _ : state) {
    double t0 = threadCpuMs();
    one();
    cpuMs += threadCpuMs() - t0;
    msgs++;
  }
  if (c.mTp->mBuffUsedLen != 0) state.SkipWithError("message not framed");
  state.SetBytesProcessed(msgs * static_cast<int64_t>(total));
  state.counters["cpu_ms_per_msg"] = cpuMs / static_cast<double>(msgs);
  if (step == 1 && total <= 61440 && cpuMs / static_cast<double>(msgs) >= 50.0)
    state.SkipWithError("over 50 ms of loop time for a 60 KiB message read one octet at a time");
}
BENCHMARK(BM_SipTpStreamTrickle)
    ->ArgNames({"read", "octets"})
    ->Args({1, 61440})
    ->Args({1, 65535})
    ->Args({1024, 65535})
    ->Args({65535, 65535})
    ->Unit(benchmark::kMillisecond);

}  // namespace
