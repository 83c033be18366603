// The entity, its slot table, magic keys, lookups, printers, destruction and hand-over.
#include "BkCTCPTest.h"

using namespace bkstreamtest;

namespace {

// Pins the defaults that other tests count on, such as 20 slots, soft close switched on and its
// 2000 ms interval.
TEST_F(CtcpTest, DefaultEntity) {
  BkCTCPInitOpt opt = defaults();
  EXPECT_EQ(20u, opt.mMaxEleNum);
  EXPECT_EQ(uTrue, opt.mSoftClose);
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT, opt);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(20u, e->mConnArray->mMaxEleNum);
  // A TPKT message starts with a head of 4 bytes, which is still part of what the read callback
  // gets.
  EXPECT_EQ(4u, e->mHeadLen);
  EXPECT_EQ(65000u, e->mMaxReadHandleBufSize);
  EXPECT_EQ(65000u, e->mMaxWriteHandleBufSize);
  EXPECT_EQ(2000u, e->mSoftIntv);
  EXPECT_EQ(uTrue, e->mIsSoftClose);
  // Every slot has its record; the buffers come with the connections that need them.
  BkCTCPMsg *m = static_cast<BkCTCPMsg *>(e->mConnArray->mArray[19]->mPtr);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(1024u, m->mBuffLen);
  EXPECT_EQ(65536u, m->mQueueLen);
  EXPECT_EQ(65536u, m->mPoolGrowNum);
  EXPECT_EQ(nullptr, m->mReadBuff);
  EXPECT_EQ(nullptr, m->mWriteBuff);
  EXPECT_EQ(nullptr, m->mOutgoingMsg);

  // The buffer length is cut to the receive limit.
  opt.mBuffLen = 5000;
  opt.mMaxReadHandleBufSize = 3000;
  BkCTCPEntity *cut = makeEntity(bkCTCPEntityNoHead, opt);
  EXPECT_EQ(3000u, cut->mBuffLen);
}

TEST_F(CtcpTest, InitRefusals) {
  BkCTCPInitOpt opt = defaults();
  BkCTCPEntity *e = nullptr;
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInit(nullptr, bkCTCPEntityTPKT, recRead, recEvent, 0, &opt, &e));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInit(world, bkCTCPEntityTPKT, recRead, recEvent, 0, &opt, 0));
  // A user-header entity without its header callback could never frame a message.
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInit(world, bkCTCPEntityHead, recRead, recEvent, 0, &opt, &e));
  // None of the refused calls has written to the output pointer.
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitOptSetDefault(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPDestroy(nullptr));
}

// Fills the 20 default slots and then asks for one more. The growth number decides the outcome: 20
// extends the table, 0 makes the entity refuse.
TEST_F(CtcpTest, SlotTableGrowsOrRefuses) {
  for (uint32_t grow : {20u, 0u}) {
    SCOPED_TRACE(grow);
    BkCTCPInitOpt opt = defaults();
    opt.mGrowNum = grow;
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
    int peer = -1;
    // Every slot is taken after this loop, which makes the next push the one that needs growth.
    for (int i = 0; i < 20; i++) ASSERT_NE(nullptr, pushPair(e, &peer));
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    fds.push_back(sv[0]);
    fds.push_back(sv[1]);
    BkCTCPConnSpec spec;
    // Zeroed because the spec is filled by hand; only the socket and the type are set afterwards.
    memset(&spec, 0, sizeof(spec));
    spec.mFd = sv[0];
    spec.mType = bkCTCPConnTypeUnTCP;
    BkCTCPConn *c = nullptr;
    uint32_t held = 0;
    if (grow != 0) {
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPEntityPushIn(e, &spec, &c));
      // 20 slots plus a growth of 20 gives 40. The new connection takes index 20, the first slot
      // of the added part, and that slot must have its message record just like the original ones.
      EXPECT_EQ(40u, e->mConnArray->mMaxEleNum);
      EXPECT_EQ(20u, c->mArrId);
      ASSERT_NE(nullptr, c->mMsg);
      EXPECT_EQ(1024u, c->mMsg->mBuffLen);
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPGetHoldConnNum(e, &held));
      EXPECT_EQ(21u, held);
    } else {
      EXPECT_EQ(bkRtn_BADVAL, bkCTCPEntityPushIn(e, &spec, &c));
      // A failed push leaves the caller without a connection, and the count of held ones stays at
      // 20.
      EXPECT_EQ(nullptr, c);
      EXPECT_EQ(20u, e->mConnArray->mMaxEleNum);
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPGetHoldConnNum(e, &held));
      EXPECT_EQ(20u, held);
      // The same for a placed copy, with the table's own text.
      LogCapture log;
      BkCTCPConn *n = nullptr;
      // Slot 0 serves as the source of the copy. The text shows why it fails: the lowest free
      // index, 20, equals the table size and growth is off.
      EXPECT_EQ(bkRtn_BADVAL, bkCTCPEntitySetConn(e, &e->mConnArray->mArray[0]->mObj, sv[0], &n));
      EXPECT_TRUE(
          log.has("pEntity->mConnArray->mSet() Fail. err(mMinEmptyId(20)==mMaxEleNum(20) "
                  "but mGrowNum(0))"))
          << log.text();
    }
  }
}

// A key joins the slot index in the low 32 bits with a use counter in the high 32 bits. Reusing
// slot 0 keeps the low half and raises the high half by one, so a key kept from the earlier
// connection no longer matches.
TEST_F(CtcpTest, MagicKeysNameOneIncarnationOfASlot) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *first = pushPair(e, &peer);
  uint64_t k1 = 0, k2 = 0;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMagicKey(first, &k1));
  BkCTCPConn *found = nullptr;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPFindConn(e, k1, &found));
  EXPECT_EQ(first, found);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, first));
  BkCTCPConn *second = pushPair(e, &peer);
  // The freed slot is handed out again at the same address, so a pointer alone cannot tell the two
  // connections apart.
  ASSERT_EQ(first, second);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMagicKey(second, &k2));
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k1 & 0xFFFFFFFFu, k2 & 0xFFFFFFFFu);
  EXPECT_EQ((k1 >> 32) + 1, k2 >> 32);

  found = nullptr;
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPFindConn(e, k1, &found));
  // An outdated key fails, but the output still receives the slot's present connection. Callers
  // have to go by the return value, not by a non-null pointer.
  EXPECT_EQ(second, found);

  // A marker that is neither null nor a real connection, to show whether the lookup writes its
  // output at all.
  BkCTCPConn *untouched = reinterpret_cast<BkCTCPConn *>(0x1);
  // Keeps the valid upper half but names slot 25, beyond the 20 in the table; here the output is
  // left alone.
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPFindConn(e, (k2 & ~0xFFFFFFFFull) | 25, &untouched));
  EXPECT_EQ(reinterpret_cast<BkCTCPConn *>(0x1), untouched);
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPFindConn(e, 7, &untouched));  // a free slot
  EXPECT_EQ(bkRtn_BADARG, bkCTCPFindConn(nullptr, k2, &found));
}

TEST_F(CtcpTest, Texts) {
  // Value 8 is a gap between known states and must give "Unknown", as must values past the end.
  const std::pair<uint32_t, const char *> states[] = {
      {0, "bkCTCPStateINIT"},
      {1, "bkCTCPStateCONNECTED"},
      {2, "bkCTCPStateLISTEN"},
      {3, "bkCTCPStateCLOSE"},
      {4, "bkCTCPStateABORT"},
      {5, "bkCTCPStateCANCEL"},
      {6, "bkCTCPStateOVERFLOW"},
      {7, "bkCTCPStateFDMAX"},
      {8, "Unknown"},
      {9, "bkCTCPStateBADDATA"},
      {10, "Unknown"},
      {0xFFFFFFFF, "Unknown"},
  };
  for (const auto &s : states) {
    // The longest name, bkCTCPStateCONNECTED, has 20 characters, so 21 bytes just hold it with its
    // terminator.
    char buf[21];
    EXPECT_STREQ(s.second, bkCTCPState2Str(static_cast<BkCTCPState>(s.first), buf));
    // Without a buffer the text is returned all the same.
    EXPECT_STREQ(s.second, bkCTCPState2Str(static_cast<BkCTCPState>(s.first), nullptr));
  }
  const std::pair<uint32_t, const char *> choices[] = {
      {0, "Unknown"}, {1, "Server"}, {2, "GClient"}, {3, "Client"}, {4, "Unknown"}};
  for (const auto &c : choices) {
    // Exactly enough for the seven letters of "GClient" or "Unknown" and the terminator.
    char buf[8];
    EXPECT_STREQ(c.second, bkCTCPChoice2Str(static_cast<BkCTCPChoice>(c.first), buf));
  }
  EXPECT_STREQ("", bkCTCPConnSpec2Str(nullptr));
  EXPECT_STREQ("", bkCTCPConnPrintInfo(nullptr, nullptr, 0));
}

TEST_F(CtcpTest, UserPointers) {
  int userData = 0;
  BkCTCPInitOpt opt = defaults();
  BkCTCPEntity *e = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS,
            bkCTCPInit(world, bkCTCPEntityNoHead, recRead, recEvent, &userData, &opt, &e));
  entities.push_back(e);
  void *p = nullptr;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPGetUserPtr(e, &p));
  EXPECT_EQ(&userData, p);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSetUserPtr(c, &peer));
  // Null is refused, so this call cannot clear a pointer once it is set; the value read back below
  // is still the earlier one.
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnSetUserPtr(c, nullptr));
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetUserPtr(c, &p));
  EXPECT_EQ(&peer, p);
}

TEST_F(CtcpTest, DestroyClosesEverythingWithoutEvents) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int p1 = -1, p2 = -1;
  pushPair(e, &p1);
  pushTcp(e, &p2);
  // The pushes above have reported events of their own, so the check compares counts instead of
  // expecting an empty list.
  size_t before = rec.events.size();
  // Takes the entity off the fixture's list before it is destroyed by hand; otherwise the list
  // would keep a dangling pointer.
  entities.clear();
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPDestroy(e));
  EXPECT_EQ(before, rec.events.size());
  char b;
  // The Unix-domain peer just sees the stream end. The TCP peer gets a reset although soft close
  // is on by default: destruction does not wait for the 2000 ms interval.
  EXPECT_EQ(0, read(p1, &b, 1));  // end of stream
  // The TCP peer sees a reset: the close was abortive.
  EXPECT_EQ(-1, read(p2, &b, 1));
  EXPECT_EQ(ECONNRESET, errno);
}

TEST_F(CtcpTest, PrintInfoDescribesTheConnection) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushTcp(e, &peer);
  char buf[512];
  std::string text = bkCTCPConnPrintInfo(c, buf, sizeof(buf));
  EXPECT_EQ(0u, text.find("TY(TCP) ipmode(MODE_V4) choice(Client) state(bkCTCPStateCONNECTED) "
                          "local(127.0.0.1/"))
      << text;
  EXPECT_NE(std::string::npos, text.find("aidx(0)")) << text;
  // Eight bytes hold the seven characters of "TY(TCP)" and the terminator, so the text is cut to
  // the buffer instead of overrunning it.
  char tiny[8];
  EXPECT_STREQ("TY(TCP)", bkCTCPConnPrintInfo(c, tiny, sizeof(tiny)));
}

// ---------------------------------------------------------------- hand-over

TEST_F(CtcpTest, TakeOutAndPushInKeepTheSocket) {
  BkCTCPEntity *a = makeEntity(bkCTCPEntityNoHead);
  BkCTCPEntity *b = makeEntity(bkCTCPEntityTPKT);
  int peer = -1;
  BkCTCPConn *c = pushTcp(a, &peer);
  // Copied now because taking the connection out releases its slot.
  const uint64_t oldKey = c->mMagicKey;
  bkCTCPConnSetUserPtr(c, &peer);
  BkCTCPConnSpec spec;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntityTakeOut(a, c, &spec));
  EXPECT_EQ(nullptr, c->mEntity);
  std::string specText = bkCTCPConnSpec2Str(&spec);
  EXPECT_NE(std::string::npos, specText.find("ty(TCP) ch(Client) st(bkCTCPStateCONNECTED)"))
      << specText;
  const int fd = spec.mFd;
  // F_GETFD would return -1 for a closed descriptor; 0 means it is open with no descriptor flags
  // set.
  EXPECT_EQ(0, fcntl(fd, F_GETFD));  // still open

  BkCTCPConn *seen = nullptr;
  rec.events.clear();
  rec.onEvent = [&](BkCTCPEntity *, BkCTCPConn *conn, BkCTCPState st) {
    if (st == bkCTCPStateCONNECTED) seen = conn;
  };
  // Another connection in b first, so the pushed one takes a new slot.
  int other = -1;
  pushPair(b, &other);
  // The push of the other connection has already set this through the handler, so it is cleared to
  // catch the next event alone.
  seen = nullptr;
  BkCTCPConn *n = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntityPushIn(b, &spec, &n));
  EXPECT_EQ(n, seen);  // the event came before the call returned
  EXPECT_EQ(fd, n->mFd);
  // Slot 0 of b went to the other connection.
  EXPECT_EQ(1u, n->mArrId);
  EXPECT_NE(oldKey, n->mMagicKey);
  // The hand-over carries the socket, its addresses and its role, not the per-connection settings:
  // priority and soft close have their default values here, and the user pointer set in a is gone.
  EXPECT_EQ(1, n->mPri);
  EXPECT_EQ(uTrue, n->mIsSoftClose);
  EXPECT_EQ(nullptr, n->mUserPtr);
  EXPECT_EQ(bkCTCPChoiceClient, n->mChoice);
  EXPECT_EQ(0, memcmp(&spec.mPeerAddr, &n->mPeerAddr, sizeof(BkAddr)));
  EXPECT_EQ(0, memcmp(&spec.mLocAddr, &n->mLocAddr, sizeof(BkAddr)));
  EXPECT_STREQ("127.0.0.1", n->mLocalHostName);
  // The port is taken from the local address and stored in host byte order, while the address
  // keeps network order.
  EXPECT_EQ(ntohs(spec.mLocAddr.mBkAddr.mIn4.sin_port), n->mPortNum);
  EXPECT_STREQ("", n->mHostName);
  EXPECT_EQ(bkIPvModeV4, n->mIPvMode);

  // The new owner frames the stream its own way.
  writeAll(peer, tpkt("moved"));
  step();
  ASSERT_FALSE(rec.reads.empty());
  EXPECT_EQ(n, rec.reads.back().conn);
  EXPECT_EQ("moved", rec.reads.back().bytes.substr(4));
}

TEST_F(CtcpTest, HandOverRefusals) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  BkCTCPConnSpec spec;
  for (BkCTCPState st : {bkCTCPStateINIT, bkCTCPStateLISTEN}) {
    // A zeroed record that belongs to no entity is enough, since the refusal is decided by its
    // state.
    BkCTCPConn rec0;
    memset(&rec0, 0, sizeof(rec0));
    rec0.mState = st;
    LogCapture log;
    EXPECT_EQ(bkRtn_BADVAL, bkCTCPEntityTakeOut(e, &rec0, &spec));
    EXPECT_TRUE(log.has(std::string("invalid conn state(") + bkCTCPState2Str(st, nullptr) + ")"))
        << log.text();
  }
  EXPECT_EQ(bkRtn_BADARG, bkCTCPEntityTakeOut(e, nullptr, &spec));

  memset(&spec, 0, sizeof(spec));
  spec.mFd = -1;
  spec.mType = bkCTCPConnTypeTCP;
  // Starts non-null so that the check after the block proves that a failed push sets the output to
  // null.
  BkCTCPConn *c = reinterpret_cast<BkCTCPConn *>(0x1);
  {
    qtest::LogCapture log;  // with the trace lines around the operation
    EXPECT_EQ(bkRtn_BADVAL, bkCTCPEntityPushIn(e, &spec, &c));
    EXPECT_TRUE(log.has("mPushIn : invalid fd(-1)<0 ")) << log.text();
    EXPECT_TRUE(log.has("bkCTCPEntityPushIn : push in spec(fd(-1) ")) << log.text();
    EXPECT_TRUE(log.has(" bkCTCPEntityPushIn] start\n")) << log.text();
    EXPECT_TRUE(log.has(" bkCTCPEntityPushIn] end\n")) << log.text();
  }
  EXPECT_EQ(nullptr, c);
  uint32_t held = 9;
  bkCTCPGetHoldConnNum(e, &held);
  EXPECT_EQ(0u, held);
  EXPECT_EQ(bkRtn_BADARG, bkCTCPEntityPushIn(e, nullptr, &c));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPEntitySetConn(nullptr, c, 3, &c));
}

TEST_F(CtcpTest, SetConnPlacesACopyWithTheGivenSocket) {
  BkCTCPEntity *a = makeEntity(bkCTCPEntityNoHead);
  BkCTCPEntity *b = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *orig = pushPair(a, &peer);
  bkCTCPConnSetUserPtr(orig, &peer);
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  setNonBlock(sv[0]);
  // Only the far end goes on the test's list; sv[0] now belongs to the copy that b will hold.
  fds.push_back(sv[1]);
  BkCTCPConn *copy = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntitySetConn(b, orig, sv[0], &copy));
  EXPECT_NE(orig, copy);
  EXPECT_EQ(b, copy->mEntity);
  EXPECT_EQ(sv[0], copy->mFd);
  // Unlike a push from a spec, a placed copy keeps the user pointer. Its magic key is still new,
  // because the key belongs to the slot.
  EXPECT_EQ(&peer, copy->mUserPtr);
  EXPECT_NE(orig->mMagicKey, copy->mMagicKey);
  EXPECT_EQ(a, orig->mEntity);  // the original is left as it was
  EXPECT_EQ(bkCTCPStateCONNECTED, rec.events.back().state);
  EXPECT_EQ(copy, rec.events.back().conn);
  writeAll(sv[1], "copy");
  writeAll(peer, "orig");
  step();
  ASSERT_EQ(2u, rec.reads.size());
  // Matches each delivery by its connection, so the order in which one pass serves the two
  // entities does not matter.
  for (const Delivery &d : rec.reads) EXPECT_EQ(d.conn == copy ? "copy" : "orig", d.bytes);
}

// A socket the world cannot watch is reported ABORT and never handed out.
TEST_F(CtcpTest, PushInThatCannotRegisterIsNotHandedOut) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  BkCTCPConnSpec spec;
  memset(&spec, 0, sizeof(spec));
  // An fd_set covers descriptors below FD_SETSIZE, so this number passes the check for negative
  // ones and fails at registration.
  spec.mFd = FD_SETSIZE + 10;  // beyond what the select world holds
  spec.mType = bkCTCPConnTypeUnTCP;
  BkCTCPConn *c = reinterpret_cast<BkCTCPConn *>(0x1);
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPEntityPushIn(e, &spec, &c));
  EXPECT_EQ(nullptr, c);
  // ABORT is the one event: CONNECTED must not come first for a connection the caller never
  // receives.
  ASSERT_EQ(1u, rec.events.size());
  EXPECT_EQ(bkCTCPStateABORT, rec.events[0].state);
  uint32_t held = 9;
  bkCTCPGetHoldConnNum(e, &held);
  // The slot taken for the attempt has been given back.
  EXPECT_EQ(0u, held);
}

}  // namespace
