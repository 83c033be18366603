// A server and its clients in one world, over TCP and Unix-domain sockets, in every framing:
// connect retries, accept, echoed messages, close, cancellation.
#include <gtest/gtest.h>

#include <string>

#include "BkCTCPServerFixture.h"

namespace {

using namespace bkcsfix;

BkCTCPEntity *gEchoEntity = nullptr;

void echoRead(BkCTCPEntity *e, BkCTCPConn *c, char *msg, unsigned int len) {
  gEcho = e == gEchoEntity;
  onRead(e, c, msg, len);
  gEcho = false;
}

class BkCTCPClientServerTest : public CsTest {
 protected:
  BkCTCPEntity *srvEnt = nullptr;
  BkCTCPEntity *cliEnt = nullptr;

  // What a message looks like on send and on delivery.
  static std::string wire(BkCTCPEntityType type, const std::string &body) {
    if (type == bkCTCPEntityHead) return headFramed(body);
    if (type == bkCTCPEntityTPKT) {
      std::string h(4, '\0');
      uint16_t total = (uint16_t)(body.size() + 4);
      h[0] = 3;
      memcpy(&h[2], &total, 2);  // host order once delivered
      return h + body;
    }
    return body;
  }

  static void send(BkCTCPEntityType type, BkCTCPConn *c, const std::string &body) {
    if (type == bkCTCPEntityTPKT) {
      static BkCTCPParamsTPKT pkt;
      memcpy(pkt.mBody, body.data(), body.size());
      ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSendTPKT(c, &pkt, body.size(), uTrue));
    } else {
      std::string m = wire(type, body);
      ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), m.size(), uTrue));
    }
  }

  std::vector<std::string> received(BkCTCPEntity *e) {
    std::vector<std::string> out;
    for (const Msg &m : gMsgs)
      if (m.entity == e) out.push_back(m.data);
    return out;
  }

  // States reported for a connection from event number `from` on (a slot reused by a later
  // connection has the same address).
  std::vector<BkCTCPState> statesOf(BkCTCPConn *c, size_t from = 0) {
    std::vector<BkCTCPState> out;
    for (size_t i = from; i < gEvents.size(); i++)
      if (gEvents[i].conn == c) out.push_back(gEvents[i].state);
    return out;
  }
};

TEST_F(BkCTCPClientServerTest, ServeClientsInEveryFramingOverTcpAndUnixSockets) {
  for (BkCTCPEntityType type : {bkCTCPEntityTPKT, bkCTCPEntityNoHead, bkCTCPEntityHead}) {
    for (bool unix : {false, true}) {
      SCOPED_TRACE(std::string(unix ? "unix " : "tcp ") + std::to_string(type));
      gEvents.clear();
      gMsgs.clear();
      TempDir dir;
      std::string path = dir / "srv";
      srvEnt = entity(type);
      cliEnt = entity(type);
      srvEnt->mHandleRead = echoRead;
      gEchoEntity = srvEnt;

      // Listen.
      BkCTCPConn *srv =
          unix ? bkCTCPEntityInitializeServer(srvEnt, path.c_str(), 0, nullptr, uFalse, uFalse, 1)
               : tcpServer(srvEnt);
      ASSERT_NE(nullptr, srv);
      EXPECT_EQ(std::vector<BkCTCPState>{bkCTCPStateLISTEN}, statesOf(srv));

      // Connect through a connect in progress and a refused attempt.
      gConnectErr = {EINPROGRESS, EALREADY, ECONNREFUSED};
      BkCTCPReqConnOpt opt;
      bkCTCPReqConnOptSetDefault(&opt);
      BkCTCPConn *cli = nullptr;
      char local[] = "";
      if (unix)
        ASSERT_EQ(bkRtn_SUCCESS,
                  bkCTCPRequestConnection(cliEnt, path.data(), local, nullptr, &opt, &cli));
      else
        cli = tcpClient(cliEnt, srv->mPortNum);
      ASSERT_NE(nullptr, cli);
      ASSERT_TRUE(runUntil([&] { return cli->mState == bkCTCPStateCONNECTED; }, 100, 50));
      EXPECT_EQ(std::vector<BkCTCPState>{bkCTCPStateCONNECTED}, statesOf(cli));
      ASSERT_TRUE(runUntil([&] { return eventsOf(bkCTCPStateCONNECTED).size() == 2; }));
      BkCTCPConn *acc = eventsOf(bkCTCPStateCONNECTED)[0] == cli
                            ? eventsOf(bkCTCPStateCONNECTED)[1]
                            : eventsOf(bkCTCPStateCONNECTED)[0];
      EXPECT_EQ(bkCTCPChoiceGClient, acc->mChoice);
      EXPECT_EQ(srvEnt, acc->mEntity);

      // Echo, one message at a time (a raw stream may join what is sent together).
      std::vector<std::string> bodies = {"hello", std::string(3000, 'x') + "end",
                                         std::string("\0\1\2", 3)};
      for (size_t i = 0; i < bodies.size(); i++) {
        send(type, cli, bodies[i]);
        ASSERT_TRUE(runUntil([&] { return received(cliEnt).size() == i + 1; })) << i;
      }
      std::vector<std::string> want;
      for (const std::string &b : bodies) want.push_back(wire(type, b));
      if (type != bkCTCPEntityNoHead) {
        EXPECT_EQ(want, received(srvEnt));
        EXPECT_EQ(want, received(cliEnt));
      } else {
        // Raw reads may cut a long message: the bytes are what counts.
        std::string all, gotSrv, gotCli;
        for (const std::string &w : want) all += w;
        for (const std::string &m : received(srvEnt)) gotSrv += m;
        for (const std::string &m : received(cliEnt)) gotCli += m;
        EXPECT_EQ(all.size(), gotSrv.size());
        EXPECT_TRUE(runUntil([&] {
          gotCli.clear();
          for (const std::string &m : received(cliEnt)) gotCli += m;
          return gotCli.size() == all.size();
        }));
        EXPECT_EQ(all, gotCli);
      }

      // The client closes: the server side sees the peer go. A hard TCP close resets.
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(cliEnt, cli));
      ASSERT_TRUE(runUntil([&] { return statesOf(acc).size() == 2; }));
      EXPECT_EQ(unix ? bkCTCPStateCLOSE : bkCTCPStateABORT, statesOf(acc)[1]);

      // A client whose attempts are used up is cancelled.
      RefusingPort refusing;
      std::string nowhere = dir / "peer";
      opt.mRetryNum = 2;
      size_t from = gEvents.size();
      BkCTCPConn *doomed = nullptr;
      if (unix)
        ASSERT_EQ(bkRtn_SUCCESS,
                  bkCTCPRequestConnection(cliEnt, nowhere.data(), local, nullptr, &opt, &doomed));
      else
        doomed = tcpClient(cliEnt, refusing.port, 2);
      ASSERT_TRUE(runUntil([&] { return !statesOf(doomed, from).empty(); }, 50, 1000));
      EXPECT_EQ(std::vector<BkCTCPState>{bkCTCPStateCANCEL}, statesOf(doomed, from));

      // A request closed while it runs ends without a word.
      size_t before = gEvents.size();
      BkCTCPConn *dropped = nullptr;
      if (unix)
        ASSERT_EQ(bkRtn_SUCCESS,
                  bkCTCPRequestConnection(cliEnt, nowhere.data(), local, nullptr, &opt, &dropped));
      else
        dropped = tcpClient(cliEnt, refusing.port);
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(cliEnt, dropped));
      for (int i = 0; i < 3; i++) {
        bktest::advanceMs(1000);
        step();
      }
      for (size_t i = before; i < gEvents.size(); i++)
        ADD_FAILURE() << "event " << gEvents[i].state << " on " << gEvents[i].conn << " dropped "
                      << dropped;

      // A second client is accepted on the same server.
      BkCTCPConn *again = nullptr;
      if (unix)
        ASSERT_EQ(bkRtn_SUCCESS,
                  bkCTCPRequestConnection(cliEnt, path.data(), local, nullptr, &opt, &again));
      else
        again = tcpClient(cliEnt, srv->mPortNum);
      ASSERT_TRUE(runUntil([&] { return eventsOf(bkCTCPStateCONNECTED).size() == 4; }, 50, 10));
      EXPECT_EQ(bkCTCPStateCONNECTED, again->mState);
      EXPECT_EQ(bkCTCPStateLISTEN, srv->mState);

      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPDestroy(cliEnt));
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPDestroy(srvEnt));
      entities.clear();
    }
  }
}

}  // namespace
