// The agent without messaging: the job table, the match of parties against jobs, the call id,
// the reports to the EMS agent and what reaches its trace file, trace heads, identities and the
// job id arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "ATrcTestEnv.h"
#include "support/LogCapture.h"

namespace atrctest {
namespace {

TEST_F(AgentTest, TheFirstJobWhoseIdentityStartsThePartysMatchesWithinItsProtocols) {
  ASSERT_NE(set(1000001, job(7, "sip:alice")), nullptr);
  // Filled with values that are wrong in every field, so the checks below prove that a match
  // writes all three.
  AS_TRC_CALL_ID id = {99, 99, 99};
  AS_TRC_COND c = cond("SIP:Alice@Example.COM");
  EXPECT_EQ(trcCond(&c, 0x10, &id), uTrue);
  EXPECT_EQ(id.mask, 7u);
  // The trace index goes to bits 28 and up, the host to bits 24 and up, the block to bits 16 and
  // up: 0x20000000 + 0x03000000 + 0x00050000 + 0x10.
  EXPECT_EQ(id.callKey, 0x23050010u);  // block 5, host 3, trace index 2, context 0x10
  EXPECT_EQ(id.callTime, static_cast<uint64_t>(gClockSec));

  // The same identity under a protocol the job lacks. A miss has to clear the mask, because the id
  // still holds 7 from the match above.
  AS_TRC_COND diam = cond("SIP:Alice@Example.COM", PROTO_DIAMETER);
  EXPECT_EQ(trcCond(&diam, 0x10, &id), uFalse);
  EXPECT_EQ(id.mask, 0u);
  AS_TRC_COND bob = cond("sip:bob@example.com");
  EXPECT_EQ(trcCond(&bob, 0x10, &id), uFalse);
  // The prefix rule runs one way: a party shorter than the job's identity does not match, though
  // the two agree as far as the party goes.
  AS_TRC_COND shorter = cond("sip:ali");
  EXPECT_EQ(trcCond(&shorter, 0x10, &id), uFalse);

  // A job of several protocols, and one with no identity: every party of its protocols.
  ASSERT_NE(set(1000002, job(8, "", PROTO_DIAMETER | PROTO_HTTP)), nullptr);
  // The empty identity is a prefix of any party, so only the protocol bits decide for job 8; SIP
  // is not among them, and the SIP party below still misses.
  EXPECT_EQ(trcCond(&diam, 0x10, &id), uTrue);
  EXPECT_EQ(id.mask, 8u);
  AS_TRC_COND sipBob = cond("sip:bob@example.com");
  EXPECT_EQ(trcCond(&sipBob, 0x10, &id), uFalse);
  ASSERT_NE(set(1000003, job(9, "", PROTO_SIP)), nullptr);
  EXPECT_EQ(trcCond(&sipBob, 0x10, &id), uTrue);
  EXPECT_EQ(id.mask, 9u);
  // Both the first and the third job match alice: the lower table id wins.
  EXPECT_EQ(trcCond(&c, 0x10, &id), uTrue);
  EXPECT_EQ(id.mask, 7u);
}

// The call key is put together by shifting and OR-ing, so its parts can overlap. Only the trace
// index is cut to four bits and the context to 32; a host id of 0x80 or more reaches into the bits
// of the trace index.
TEST_F(AgentTest, OnlyTheLowFourBitsOfTheTraceIndexAndOfTheContextsLow32BitsMakeTheKey) {
  ASSERT_NE(set(1000001, job(3, "")), nullptr);
  agent->mTrcIndex = 0x13;
  agent->mHostId = 0x80;
  AS_TRC_COND c = cond("tel:123");
  AS_TRC_CALL_ID id = {};
  ASSERT_EQ(trcCond(&c, 0xABCD00000004ull, &id), uTrue);
  // Host 0x80 gives 0x80000000, block 5 gives 0x00050000, the context is cut to 4, and trace index
  // 0x13 is cut to 3 and lands as 0x30000000. The key is 0xB0050004.
  EXPECT_EQ(id.callKey, 0x80050004u | 0x30000000u);
}

// Two kinds of miss differ in what they do to the caller's id: without set-up it stays untouched,
// while a search that finds nothing sets the mask to 0.
TEST_F(AgentTest, BeforeSetUpNothingMatchesAndTheCallIdIsLeftAlone) {
  ASSERT_NE(set(1000001, job(3, "")), nullptr);
  g_trcIsSetup = uFalse;
  AS_TRC_COND c = cond("sip:x@y");
  AS_TRC_CALL_ID id = {5, 6, 7};
  EXPECT_EQ(trcCond(&c, 1, &id), uFalse);
  EXPECT_EQ(id.mask, 5u);
  EXPECT_EQ(id.callKey, 6u);
  {
    qtest::LogCapture log;
    // Null arguments are reported even while the set-up flag is off, so a caller's mistake shows
    // in the log in that state too.
    EXPECT_EQ(trcCond(nullptr, 1, &id), uFalse);
    EXPECT_EQ(trcCond(&c, 1, nullptr), uFalse);
    EXPECT_EQ(log.count("<trcCond> param is NULL"), 2u);
  }
  g_trcIsSetup = uTrue;
  agent->mClean();
  EXPECT_EQ(trcCond(&c, 1, &id), uFalse);  // an empty table
  EXPECT_EQ(id.mask, 0u);
  // The form that takes the texts one by one accepts null for all of them; with the table empty
  // the answer is simply no match.
  EXPECT_EQ(trcCond(nullptr, nullptr, nullptr, nullptr, &id, 1), uFalse);
}

// Two numberings meet here. A job id modulo 1,000,000 is the job index, and mJobID maps that index
// to the table id of the entry, with 0 for none. mReset() goes through the index, mFind() takes
// the table id directly.
TEST_F(AgentTest, TheJobTableKeepsTheNewestJobOfAnIndexAndGrowsWhenFull) {
  // 128 entries by default; a 129th job grows the table.
  for (uint32_t i = 1; i <= 129; i++) ASSERT_NE(set(1000000 + i, job(i, "x")), nullptr) << i;
  EXPECT_EQ(agent->mHoldNum(), 129u);
  // The table doubles from 128 to 256 when the 129th job finds it full, and the jobs already
  // stored keep their table ids.
  EXPECT_EQ(agent->mJobList->mMaxBucketNum, 256u);
  EXPECT_EQ(agent->mJobID[129], 129u);
  // A second set of one id adds a job; the index names the newer one, which a reset frees.
  ATrcData *again = set(1000005, job(500, "y"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(agent->mHoldNum(), 130u);
  // Job id 1000005 has index 5. Its first entry has table id 5, the second one 130, and the index
  // keeps just the latter.
  EXPECT_EQ(agent->mJobID[5], 130u);
  EXPECT_EQ(agent->mReset(1000005), uTrue);
  // The reset frees entry 130 and zeroes the index; it does not fall back to entry 5, which stays
  // in the table and can be found by its table id alone.
  EXPECT_EQ(agent->mJobID[5], 0u);
  ATrcData *older = nullptr;
  EXPECT_EQ(agent->mFind(5, &older), uTrue);
  EXPECT_EQ(older->mData.jobIdx, 5);
  {
    qtest::LogCapture log;
    // With the index at 0 there is nothing to look up, hence uid=0 in the log, although entry 5
    // carries the same job id.
    EXPECT_EQ(agent->mReset(1000005), uFalse);
    EXPECT_EQ(agent->mFind(130, &older), uFalse);
    EXPECT_TRUE(log.has("mReset(uid=0) Fail")) << log.text();
    EXPECT_TRUE(log.has("mFindEntry() Fail"));
  }
  // Cleaning goes over the whole table rather than the index, so entry 5, which the index no
  // longer names, is freed as well.
  EXPECT_EQ(agent->mClean(), uTrue);
  EXPECT_EQ(agent->mHoldNum(), 0u);
  EXPECT_EQ(agent->mJobID[129], 0u);
  // Entries are taken round robin after the last one taken.
  ASSERT_NE(set(1000001, job(1, "z")), nullptr);
  // The last entry taken was 130, so the next is 131 even though the table is empty: a table id
  // just freed is not handed out at once.
  EXPECT_EQ(agent->mJobID[1], 131u);
}

// Each report function turns its arguments into one EMS record: the mask becomes the job, address
// and port become one text, and the transfer direction becomes a DIR_ value. The calls run in a
// fixed order, and the records are then checked by position.
TEST_F(AgentTest, ReportsReachTheEmsAgentWithTheirAddressesDirectionAndProtocol) {
  AS_TRC_CALL_ID id = {7, 0x23050010, 0};
  const std::string msg = "INVITE sip:bob@b.example SIP/2.0\r\nVia: SIP/2.0/UDP a\r\n\r\n";
  // In V6 mode the address is put in brackets, so that the port's colon can be told from those of
  // the address: "::1" and 5060 give "[::1]:5060".
  EXPECT_EQ(sipTrcReport(bkIPvModeV6, 1, &id, AS_TRC_TRF_RX, 1, "::1", 5060, "fe80::2", 5070,
                         "INVITE sip:bob@b.example SIP/2.0", msg.c_str()),
            uTrue);
  // A SIP report may lack its peer: the null address gives an empty text, without a port, and the
  // report is still accepted.
  EXPECT_EQ(sipTrcReport(bkIPvModeV4, 1, &id, AS_TRC_TRF_TX, 3, "10.0.0.1", 5060, nullptr, 0,
                         "SIP/2.0 200 OK", ""),
            uTrue);
  // The form without an IP mode writes addresses as in V4. Transfer direction 0 is neither RX nor
  // TX and ends as DIR_UNKNOWN.
  EXPECT_EQ(sipTrcReport(1, &id, 0, 3, "10.0.0.1", 5060, "10.0.0.2", 5061, "b", "d"), uTrue);
  EXPECT_EQ(
      diamTrcReport(bkIPvModeV6, 1, &id, AS_TRC_TRF_TX, 1, "::1", 3868, "::2", 3869, "CER", "cer"),
      uTrue);
  // The last group of arguments may be null with length 0, since the "cg" text is present; with
  // that one empty as well the report is refused.
  EXPECT_EQ(dnsTrcReport(1, &id, AS_TRC_TRF_RX, 1, "10.0.0.1", 53, "10.0.0.9", 53, "ent", "cg",
                         nullptr, 0, "NAPTR", "answer"),
            uTrue);
  // Here the addresses arrive as finished texts and are stored unchanged, and a null detail
  // becomes an empty one.
  EXPECT_EQ(duvoTrcReport(PROTO_HTTP, DIR_SEND, &id, "a:1", "b:2", "GET", nullptr), uTrue);

  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].mJob, 7u);
  EXPECT_EQ(r[0].mProtocol, PROTO_SIP);
  EXPECT_EQ(r[0].mDir, DIR_RECV);
  EXPECT_EQ(r[0].mLocal, "[::1]:5060");
  EXPECT_EQ(r[0].mPeer, "[fe80::2]:5070");
  EXPECT_EQ(r[0].mBrief, "INVITE sip:bob@b.example SIP/2.0");
  EXPECT_EQ(r[0].mDetail, msg);
  EXPECT_EQ(r[0].mTime.tv_sec, gClockSec);
  EXPECT_EQ(r[1].mDir, DIR_SEND);
  EXPECT_EQ(r[1].mLocal, "10.0.0.1:5060");
  EXPECT_EQ(r[1].mPeer, "");
  EXPECT_EQ(r[2].mDir, DIR_UNKNOWN);
  EXPECT_EQ(r[2].mPeer, "10.0.0.2:5061");
  EXPECT_EQ(r[3].mProtocol, PROTO_DIAMETER);
  EXPECT_EQ(r[3].mPeer, "[::2]:3869");
  EXPECT_EQ(r[4].mProtocol, PROTO_UNKNOWN);
  EXPECT_EQ(r[4].mLocal, "10.0.0.1:53");
  EXPECT_EQ(r[5].mProtocol, PROTO_HTTP);
  EXPECT_EQ(r[5].mLocal, "a:1");
  EXPECT_EQ(r[5].mDetail, "");

  // One record each in the trace file beside the log, the texts whole after the head line.
  std::string file = qtest::readFile(ntraceFileName());
  // No log file, block name or instance has been set by this test, which gives the plain name in
  // the working directory.
  EXPECT_EQ(ntraceFileName(), "./trace_0.trc");
  EXPECT_NE(
      file.find("] job(7) SIP RECV local([::1]:5060) peer([fe80::2]:5070) brief(32) "
                "detail(" +
                std::to_string(msg.size()) + ")\nINVITE sip:bob@b.example SIP/2.0\n" + msg + "\n"),
      std::string::npos)
      << file;
  EXPECT_NE(file.find("job(7) DIAMETER SEND local([::1]:3868) peer([::2]:3869)"),
            std::string::npos);
  EXPECT_NE(file.find("job(7) UNKNOWN RECV local(10.0.0.1:53) peer(10.0.0.9:53) brief(5)"),
            std::string::npos);
}

// A refused report returns uFalse, logs the reason and stops before both the record list and the
// trace file.
TEST_F(AgentTest, RefusedReportsReachNothing) {
  AS_TRC_CALL_ID id = {7, 0, 0};
  struct Case {
    const char *text;
    Boolean got;
  };
  // Has to stand before the table, because the report calls run while the table is being
  // initialised and their log lines would otherwise be lost.
  qtest::LogCapture log;
  Case cases[] = {
      {"<sipTrcReport> invalid parameter-trcID is null",
       sipTrcReport(bkIPvModeV4, 1, nullptr, 1, 1, "a", 1, "b", 2, "x", "y")},
      {"<diamTrcReport> invalid parameter-trcID is null",
       diamTrcReport(1, nullptr, 1, 1, "a", 1, "b", 2, "x", "y")},
      {"<diamTrcReport> invalid parameter-dstIp is null",
       diamTrcReport(1, &id, 1, 1, "a", 1, "", 2, "x", "y")},
      {"<dnsTrcReport> invalid parameter-trcID is null",
       dnsTrcReport(1, nullptr, 1, 1, "a", 1, "b", 2, "e", "cg", "cd", 0, "x", "y")},
      {"<dnsTrcReport> invalid parameter-dstIp is null",
       dnsTrcReport(1, &id, 1, 1, "a", 1, nullptr, 2, "e", "cg", "cd", 0, "x", "y")},
      {"<dnsTrcReport> invalid Cg(",
       dnsTrcReport(1, &id, 1, 1, "a", 1, "b", 2, "e", "", nullptr, 0, "x", "y")},
      {"<duvoTrcReport> invalid parameter-trcID is null",
       duvoTrcReport(PROTO_SIP, DIR_SEND, nullptr, "a", "b", "x", "y")},
  };
  // The Diameter and DNS reports need a peer address and treat an empty text like null, unlike the
  // SIP report, which accepts a missing peer.
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, uFalse) << c.text;
    EXPECT_TRUE(log.has(c.text)) << c.text;
  }
  EXPECT_EQ(diamTrcReport(1, &id, 1, 1, "a", "b", "e", "x", "y"), uFalse);
  EXPECT_TRUE(ntraceRecords().empty());
  // The file is created by the first thing written to it, so its absence shows that not even a
  // head line got out.
  EXPECT_FALSE(qtest::fileExists(ntraceFileName()));
}

// Memory and file have different limits: the record list drops its oldest entries beyond
// NTRACE_KEEP, while the trace file goes on growing.
TEST_F(AgentTest, TheEmsAgentStartsOnceAndKeepsOnlyTheLatestRecords) {
  EXPECT_EQ(ntrace_init(TRC_NTRACE_AGENT, 0), 0);
  EXPECT_EQ(ntraceInitCount(), 1);
  EXPECT_EQ(ntraceInitArg(0), 8750);
  EXPECT_EQ(ntraceInitArg(1), 0);
  EXPECT_NE(qtest::readFile(ntraceFileName()).find("start agent(8750) option(0)"),
            std::string::npos);
  // Three records too many push out jobs 0, 1 and 2, which leaves job 3 at the front.
  for (uint32_t i = 0; i < NTRACE_KEEP + 3; i++)
    ntrace_trace(i, nullptr, PROTO_SIP, nullptr, nullptr, DIR_SEND, nullptr, 0, "abc", 2);
  ASSERT_EQ(ntraceRecords().size(), NTRACE_KEEP);
  EXPECT_EQ(ntraceRecords().front().mJob, 3u);
  // The length rules, not the terminator: "abc" with length 2 is kept as "ab".
  EXPECT_EQ(ntraceRecords().back().mDetail, "ab");
  // One start line, then three lines a record: head, brief and detail. An absent brief still takes
  // its line.
  EXPECT_EQ(qtest::readLines(ntraceFileName()).size(), 1 + 3 * (NTRACE_KEEP + 3));
  // The trace file follows the log into its directory.
  snprintf(g_destFile, sizeof(g_destFile), "%s/sub/QALM_0.log", dir().c_str());
  snprintf(g_blkName, sizeof(g_blkName), "%s", "QALM");
  g_instId = 1;
  // Only the directory comes from the log's path. The file name is built from block name and
  // instance, hence QALM_1 beside a log called QALM_0.
  EXPECT_EQ(ntraceFileName(), dir() + "/sub/QALM_1.trc");
}

// A traced message keeps its secrets out of the record and the trace file, each octet of one
// as '*', so that the lengths in the head are the message's own.
TEST_F(AgentTest, ATracedMessageIsKeptAndWrittenWithItsSecretsMasked) {
  const std::string msg =
      "REGISTER sip:h SIP/2.0\r\nContact: <sip:u:pw12@h>\r\n"
      "Authorization: Digest nonce=\"n0nce\", response=\"r3sp\", cnonce=\"cn0\", ck=c1, ik=i1\r\n";
  // Only values are masked, whether quoted or bare; parameter names and quotes stay. "n0nce" turns
  // into five stars, "c1" into two, and the total length does not change.
  const std::string masked =
      "REGISTER sip:h SIP/2.0\r\nContact: <sip:u:****@h>\r\n"
      "Authorization: Digest nonce=\"*****\", response=\"****\", cnonce=\"***\", ck=**, ik=**\r\n";
  // Ends in a bare value with no delimiter behind it, so the masking has to stop at the given
  // length.
  const std::string brief = "Authentication-Info: nextnonce=\"nx\", rspauth=ra";
  ntrace_trace(1, nullptr, PROTO_SIP, "a", "b", DIR_RECV, brief.data(),
               static_cast<int>(brief.size()), msg.data(), static_cast<int>(msg.size()));
  ASSERT_EQ(ntraceRecords().size(), 1u);
  EXPECT_EQ(ntraceRecords()[0].mDetail, masked);
  EXPECT_EQ(ntraceRecords()[0].mBrief, "Authentication-Info: nextnonce=\"**\", rspauth=**");
  std::string file = qtest::readFile(ntraceFileName());
  EXPECT_NE(file.find("detail(" + std::to_string(msg.size()) + ")"), std::string::npos) << file;
  EXPECT_NE(file.find(masked), std::string::npos) << file;
  // The short values are searched for with their quote or equals sign, so that two letters inside
  // an unrelated word do not count as a leak.
  for (const char *secret : {"pw12", "n0nce", "r3sp", "cn0\"", "=c1", "=i1", "\"nx\"", "=ra"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
}

TEST_F(AgentTest, TraceHeadsTakeTheirTextsCutToTheirFields) {
  // Left uninitialised on purpose of the check: each setter must write the fields compared below,
  // including the terminators.
  AS_TRC_HEAD h;
  const std::string longEnt(40, 'e'), longHost(80, 'h');
  ASSERT_EQ(sipTrcSetHead(&h, AS_TRC_TRF_RX, longHost.c_str(), longEnt.c_str()), uTrue);
  EXPECT_STREQ(h.prot, "SIP");
  EXPECT_EQ(h.mode, AS_TRC_TRF_RX);
  // The entity keeps 31 characters and the host name 64, both still terminated; a longer text is
  // cut and not refused.
  EXPECT_EQ(std::string(h.ent), longEnt.substr(0, 31));
  EXPECT_EQ(std::string(h.hostname), longHost.substr(0, 64));
  ASSERT_EQ(diamTrcSetHead(&h, AS_TRC_TRF_TX, "", "hss"), uTrue);
  EXPECT_STREQ(h.prot, "DIA");
  EXPECT_STREQ(h.hostname, "");
  // The host name may be null or empty, whereas a null entity makes the setter fail.
  ASSERT_EQ(dnsTrcSetHead(&h, AS_TRC_TRF_TX, nullptr, "dns"), uTrue);
  EXPECT_STREQ(h.prot, "DNS");
  qtest::LogCapture log;
  EXPECT_EQ(sipTrcSetHead(nullptr, 1, "h", "e"), uFalse);
  EXPECT_EQ(sipTrcSetHead(&h, 1, "h", nullptr), uFalse);
  EXPECT_EQ(dnsTrcSetHead(&h, 1, "h", nullptr), uFalse);
  EXPECT_TRUE(log.has("<enumTrcSetHead> invalid parameter-trcHead is null"));
  EXPECT_TRUE(log.has("<enumTrcSetHead> invalid parameter-entity is null"));
  EXPECT_TRUE(log.has("<dnsTrcSetHead> invalid parameter-entity is null"));
  EXPECT_EQ(sipTrcSetID(1, nullptr, nullptr, nullptr), uTrue);
}

// parseDn() drops a leading "sip:" or "tel:" and ends the user part at '@'. The result holds at
// most 31 characters, and what happens beyond that depends on whether an '@' was found.
TEST(ATrcText, TheUserPartOfAnIdentity) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"sip:alice@example.com", "alice"},
      {"sip:+821012345678@ims.example;user=phone", "+821012345678"},
      {"tel:+821012345678", "+821012345678"},
      {"bob@example.com", "bob"},
      {"sip:carol", "carol"},
      {"tel:0123456789012345678901234567890", "0123456789012345678901234567890"},
      {"sip:0123456789012345678901234567890123456789@x", "0123456789012345678901234567890"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(parseDn(c.in), c.out) << (c.in ? c.in : "null");
  // Without an '@' a text of 32 characters gives an empty result, while the 40 digits before an
  // '@' above are cut to 31.
  EXPECT_STREQ(parseDn("tel:01234567890123456789012345678901"), "");  // 32 characters
}

// A trace job id is the registering system times 1,000,000 plus the job index: system 3 and index
// 7 make 3000007. A system or index of 0 is invalid, and 0 is also the answer to invalid input.
TEST(ATrcText, JobIdArithmetic) {
  qtest::LogCapture log;
  EXPECT_EQ(trcTrcJobId2JobIdx(2080000), 80000u);
  // Index 80001 is passed through here; the upper limit is enforced where jobs are set, reset and
  // logged.
  EXPECT_EQ(trcTrcJobId2JobIdx(2080001), 80001u);
  // An id below 1,000,000 has no system part, so it yields 0 and not 500.
  EXPECT_EQ(trcTrcJobId2JobIdx(500), 0u);
  EXPECT_EQ(trcTrcJobId2JobIdx(0), 0u);
  EXPECT_EQ(trcJobIdx2TrcJobId(7, 3), 3000007u);
  EXPECT_EQ(trcJobIdx2TrcJobId(0, 3), 0u);
  EXPECT_EQ(trcJobIdx2TrcJobId(7, 0), 0u);
  EXPECT_EQ(trcGetRegSysByTrcJob(3000007), 3u);
  EXPECT_EQ(trcGetRegSysByTrcJob(0), 0u);
  // Array positions start at 0 and systems at 1, so system 3 is at position 2. The invalid system
  // 0 also gives position 0, and only the log tells it from system 1.
  EXPECT_EQ(trcGetJobArrIdxBySys(3), 2);
  EXPECT_EQ(trcGetJobArrIdxBySys(0), 0);
  EXPECT_EQ(trcGetJobArrIdxByTrcJob(3000007), 2);
  EXPECT_EQ(trcGetJobArrIdxByTrcJob(500), 0);
  EXPECT_TRUE(log.has("<trcTrcJobId2JobIdx> Invalid Param"));
  EXPECT_TRUE(log.has("<trcJobIdx2TrcJobId> Invalid Param"));
  EXPECT_TRUE(log.has("<trcGetRegSysByTrcJob> Invalid Param"));
  EXPECT_EQ(log.count("<trcGetJobArrIdxBySys> Invalid Param"), 2u);  // its own and the id's
  EXPECT_STREQ(trace_method2Str(METHOD_DURATION), "METHOD_DURATION");
  EXPECT_STREQ(trace_method2Str(9), "METHOD_UNDEFINED");
}

}  // namespace
}  // namespace atrctest
