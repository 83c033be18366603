// The message record, its addresses and its wire form: head and internal bodies converted to
// network byte order and back, field by field as every IPC process converts them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ipc/IpcMsg.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

enum class K { u16, u32, wide, narrow };
struct F {
  K kind;
  uint32_t off;
};

// What each internal body carries in network order, written out from the protocol's table.
struct BodyCase {
  int32_t id;
  uint32_t len;
  std::vector<F> fields;
};

std::vector<F> u32s(std::initializer_list<uint32_t> offs) {
  std::vector<F> v;
  for (uint32_t o : offs) v.push_back({K::u32, o});
  return v;
}

std::vector<BodyCase> bodyCases() {
  return {
      {-2, 16, {{K::u32, 0}, {K::u32, 4}, {K::u16, 8}, {K::u32, 12}}},
      {-3, 12, u32s({0, 4, 8})},
      {-4, 8, {}},
      {-6, 16, {{K::u32, 0}, {K::u16, 4}, {K::narrow, 8}, {K::u32, 12}}},
      {-7, 8, {{K::u16, 0}, {K::u16, 2}, {K::u32, 4}}},
      {-8, 2, {}},
      {-9, 8, u32s({4})},
      {-11, 40, {{K::u32, 0}, {K::wide, 8}, {K::wide, 16}, {K::u32, 24}, {K::u32, 32}}},
      {-12, 0, {}},
      {-13, 12, {}},
      {-14, 4, u32s({0})},
      {-15, 4, u32s({0})},
      {-16, 8, u32s({4})},
      {-17, 4, u32s({0})},
      {-18, 0, {}},
      {-19, 24, u32s({0, 4, 8, 12, 16, 20})},
      {-20, 24, u32s({0, 4, 8, 12, 16, 20})},
      {-1, 16, {}},          // not internal: the body travels as it is
      {0x01950BCA, 32, {}},  // an application request
  };
}

// The route-trace request with three destinations and two hop records.
BodyCase traceCase() {
  BodyCase c{-10, 2136, u32s({0, 12, 16, 20, 24})};
  for (uint32_t rec : {80u, 112u}) {
    c.fields.push_back({K::u32, rec});
    c.fields.push_back({K::wide, rec + 8});
    c.fields.push_back({K::wide, rec + 16});
    c.fields.push_back({K::u32, rec + 24});
  }
  c.fields.push_back({K::u32, 2128});
  return c;
}

// A message of exactly 24 + len bytes with pattern bytes; the unused halves of wide and narrow
// fields are 0, as a sender's values are.
std::vector<char> ipcMsgTestMessage(const BodyCase &c, uint8_t dests = 0, uint8_t hists = 0) {
  std::vector<char> m(IPC_MSG_HEAD_LEN + c.len);
  for (size_t i = 0; i < m.size(); i++) m[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  uint32_t words[6] = {
      static_cast<uint32_t>(c.id), 0x1F02C805, 0x0F03C801, 0x11223344, 0xA1B2C3D4, c.len};
  memcpy(m.data(), words, sizeof(words));
  char *body = m.data() + IPC_MSG_HEAD_LEN;
  for (const F &f : c.fields) {
    if (f.kind == K::wide) memset(body + f.off + 4, 0, 4);
    if (f.kind == K::narrow) memset(body + f.off + 2, 0, 2);
  }
  if (c.id == -10 && c.len > 6) body[6] = static_cast<char>(dests);
  if (c.id == -10 && c.len > 7) body[7] = static_cast<char>(hists);
  return m;
}

// The wire bytes the fields must have: each value's significant bytes reversed in place.
std::vector<char> expectedWire(const std::vector<char> &host, const BodyCase &c) {
  std::vector<char> w = host;
  auto rev = [&](uint32_t at, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) w[at + k] = host[at + n - 1 - k];
  };
  for (uint32_t off = 0; off < IPC_MSG_HEAD_LEN; off += 4) rev(off, 4);
  for (const F &f : c.fields) {
    uint32_t at = IPC_MSG_HEAD_LEN + f.off;
    rev(at, f.kind == K::u16 || f.kind == K::narrow ? 2 : 4);
  }
  return w;
}

TEST(IpcMsgTest, EveryInternalBodyConvertsAsTheProtocolSaysAndBack) {
  std::vector<BodyCase> cases = bodyCases();
  cases.push_back(traceCase());
  for (const BodyCase &c : cases) {
    std::vector<char> host = ipcMsgTestMessage(c, 3, 2);
    std::vector<char> buf = host;
    ipcConnHtoN(buf.data());
    EXPECT_EQ(buf, expectedWire(host, c)) << "id " << c.id;
    EXPECT_EQ(ipcConnCTCPHandleHead(buf.data()), c.len) << "id " << c.id;
    ipcConnNtoH(buf.data());
    EXPECT_EQ(buf, host) << "id " << c.id;
  }
}

TEST(IpcMsgTest, WideAndNarrowFieldsKeepTheirLowHalfOnly) {
  BodyCase c = bodyCases()[7];  // -11
  ASSERT_EQ(c.id, -11);
  std::vector<char> m = ipcMsgTestMessage(c);
  uint64_t wide = 0x100000005ull;
  memcpy(m.data() + 24 + 8, &wide, 8);
  ipcConnHtoN(m.data());
  const unsigned char *w = reinterpret_cast<unsigned char *>(m.data() + 24 + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(w), 8), std::string("\0\0\0\5\0\0\0\0", 8));
  ipcConnNtoH(m.data());
  memcpy(&wide, m.data() + 24 + 8, 8);
  EXPECT_EQ(wide, 5u);

  BodyCase r = bodyCases()[3];  // -6: the state as a 16-bit value in a 4-byte field
  ASSERT_EQ(r.id, -6);
  std::vector<char> req = ipcMsgTestMessage(r);
  uint32_t state = IpcConnState_ABORT;
  memcpy(req.data() + 24 + 8, &state, 4);
  ipcConnHtoN(req.data());
  EXPECT_EQ(std::string(req.data() + 24 + 8, 4), std::string("\0\4\0\0", 4));
  state = 0x10004;
  memcpy(req.data() + 24 + 8, "\0\4\0\0", 4);
  memcpy(req.data() + 20, "\0\0\0\x10", 4);
  ipcConnNtoH(req.data());
  memcpy(&state, req.data() + 24 + 8, 4);
  EXPECT_EQ(state, 4u);
}

// The counts of a route trace come from a peer: the lists are converted as far as their
// arrays and the body reach, and not a byte past the body is touched (the buffers are exact,
// so a read or write past them stops the sanitised run).
TEST(IpcMsgTest, RouteTraceCountsAreClampedToTheListsAndTheBody) {
  BodyCase all{-10, 2136, u32s({0, 12})};
  for (uint32_t k = 0; k < 16; k++) all.fields.push_back({K::u32, 16 + 4 * k});
  for (uint32_t k = 0; k < 64; k++) {
    uint32_t rec = 80 + 32 * k;
    all.fields.insert(all.fields.end(),
                      {{K::u32, rec}, {K::wide, rec + 8}, {K::wide, rec + 16}, {K::u32, rec + 24}});
  }
  all.fields.push_back({K::u32, 2128});
  std::vector<char> host = ipcMsgTestMessage(all, 200, 255);
  std::vector<char> buf = host;
  ipcConnHtoN(buf.data());
  EXPECT_EQ(buf, expectedWire(host, all));
  ipcConnNtoH(buf.data());
  EXPECT_EQ(buf, host);

  // A body cut inside the history: only whole fields inside it move.
  for (uint32_t len : {0u, 5u, 7u, 20u, 100u, 117u}) {
    BodyCase cut{-10, len, {}};
    for (const F &f : all.fields)
      if (f.off + (f.kind == K::wide ? 8 : 4) <= len) cut.fields.push_back(f);
    std::vector<char> h = ipcMsgTestMessage(cut, 16, 64);
    size_t n = h.size();
    std::unique_ptr<char[]> exact(new char[n]);
    memcpy(exact.get(), h.data(), n);
    ipcConnNtoH(exact.get());
    ipcConnHtoN(exact.get());
    EXPECT_EQ(std::vector<char>(exact.get(), exact.get() + n), h) << "len " << len;
    memcpy(exact.get(), h.data(), n);
    ipcConnHtoN(exact.get());
    EXPECT_EQ(std::vector<char>(exact.get(), exact.get() + n), expectedWire(h, cut))
        << "len " << len;
  }
}

TEST(IpcMsgTest, TheUndefinedChannelNoticeIsLeftAsItIsWithAWarning) {
  uLogResetForTest();
  BodyCase c{-5, 8, {}};
  std::vector<char> host = ipcMsgTestMessage(c);
  std::vector<char> buf = host;
  qtest::LogCapture log;
  ipcConnHtoN(buf.data());
  EXPECT_EQ(buf, expectedWire(host, c));
  ipcConnNtoH(buf.data());
  EXPECT_EQ(buf, host);
  EXPECT_EQ(log.count("ipcConnHtoN : not defined structure _IPC_MSG_ID_NTF_RDM_CHN_"), 2u);
}

TEST(IpcMsgTest, HeadHandlerReadsTheBigEndianLength) {
  char head[24] = {};
  for (uint32_t len : {0u, 1u, 65000u, 0x80000000u}) {
    uint32_t be = htonl(len);
    memcpy(head + 20, &be, 4);
    EXPECT_EQ(ipcConnCTCPHandleHead(head), len);
  }
}

TEST(IpcMsgTest, AddressesAreBitFieldsOfOneWord) {
  IpcPhysicalID ph = ipcMakePhID(3, 200, 1);
  EXPECT_EQ(ph.value, 0x0F03C801u);
  EXPECT_EQ(ph.u.mInstID, 1u);
  EXPECT_EQ(ph.u.mBlkID, 200u);
  EXPECT_EQ(ph.u.mHostID, 3u);
  EXPECT_EQ(ph.u.mRdmID, 15u);
  EXPECT_EQ(ph.u.mChoice, 0u);
  unsigned char bytes[4];
  memcpy(bytes, &ph, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), std::string("\x01\xC8\x03\x0F", 4));

  IpcVirClustID vc(0x47FEFEFE);
  EXPECT_EQ(vc.u.mChoice, IpcAddrChoice_VirClustAll);
  EXPECT_EQ(vc.u.mRdmID, 7u);
  EXPECT_EQ(vc.u.mVirClustID, 254u);
  IpcAddrID a(vc.value);
  EXPECT_EQ(a.u.mID, 0xFEFEFEu);
  a.u.mRdmID = 3;
  EXPECT_EQ(a.value, 0x43FEFEFEu);

  EXPECT_EQ(IpcPhysicalID().value, IPC_ADDR_DEFAULT);
  EXPECT_EQ(IpcVirServerID().value, IPC_ADDR_DEFAULT);
  IpcMsgHead h;
  EXPECT_EQ(h.mSrcID.value, IPC_ADDR_DEFAULT);
  EXPECT_EQ(h.mDestID.value, IPC_ADDR_DEFAULT);

  IpcID id = scfgMakeIpcID(4, 30, 0);
  EXPECT_EQ(ipcIpcID2PhID(id, 2).value, 0x0F041E02u);
  IpcLocalBlkIdx idx;
  idx.value = 0x1E02;
  EXPECT_EQ(idx.u.mBlkID, 30u);
  EXPECT_EQ(idx.u.mInstID, 2u);
}

TEST(IpcMsgTest, AutomaticSequenceNumbersCountAcrossSendsAndWrap) {
  g_IpcSeqNum = 0;
  EXPECT_EQ(ipcMsgSeqNum(0), 0u);
  EXPECT_EQ(ipcMsgSeqNum(0), 1u);
  EXPECT_EQ(ipcMsgSeqNum(77), 77u);  // the caller's own leaves the counter
  EXPECT_EQ(ipcMsgSeqNum(0), 2u);
  g_IpcSeqNum = 0xFFFFFFFF;
  EXPECT_EQ(ipcMsgSeqNum(0), 0xFFFFFFFFu);
  EXPECT_EQ(ipcMsgSeqNum(0), 0u);
}

}  // namespace
