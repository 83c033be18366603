// The charging record's printer: one bounded line per field, texts read within their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "support/LogCapture.h"

namespace chargingtest {

TEST(ChargingInfoTest, PrintsEveryFieldOnItsOwnLine) {
  auto rec = std::make_unique<CSCF_ChargingInfo_NF>();
  memset(rec.get(), 0, sizeof(*rec));
  rec->mCallTicketType = CallTicketType_ATTEMPT;
  rec->mCtxId = 0x1207b2c30000002aULL;
  rec->mIncomingEntIP.mHost.mType = sipHostType_IPv4;
  strcpy(rec->mIncomingEntIP.mHost.mValue, "192.0.2.4");
  rec->mIncomingEntIP.mPort = 5060;
  strcpy(rec->mSIPMethod, "INVITE");
  strcpy(rec->mCvInfo.mICID, "AB12");
  rec->mCallTime[4].tv_sec = 12;
  rec->mCallTime[4].tv_usec = 5;
  rec->mTrcJob = {3, 7, 1700000000};
  // Texts that fill their fields without a NUL, and counts beyond their arrays.
  memset(rec->mReqUri, 'r', sizeof(rec->mReqUri));
  memset(rec->mCvInfo.mCha, 'c', sizeof(rec->mCvInfo.mCha));
  memset(rec->mIncomingEntIP.mHost.mValue + 10, 'h', sizeof(rec->mIncomingEntIP.mHost.mValue) - 10);
  rec->mAsInfoNum = 0xFFFFFFFF;
  for (ASInfo &as : rec->mAsInfo) as.mAsCalledURINum = 9;

  qtest::LogCapture log(ulog::DEB0);
  rec->mPutMsg(ulog::DEB0);
  const std::string &t = log.text();
  EXPECT_TRUE(log.has("mCallTicketType(5)")) << t;
  EXPECT_TRUE(log.has("mCtxId(0x1207b2c30000002a)")) << t;
  EXPECT_TRUE(log.has("mIncomingEntIP(type:2 host:192.0.2.4")) << t;
  EXPECT_TRUE(log.has("mSIPMethod(INVITE)")) << t;
  EXPECT_TRUE(log.has("mReqUri(" + std::string(128, 'r') + ")")) << t;
  EXPECT_TRUE(log.has("mCvInfo.mCha(" + std::string(16, 'c') + ")")) << t;
  EXPECT_TRUE(log.has("mCvInfo.mICID(AB12)")) << t;
  EXPECT_TRUE(log.has("mCallTime[4](12.000005)")) << t;
  EXPECT_TRUE(log.has("mTrcJob(mask:3 callKey:7 callTime:1700000000)")) << t;
  EXPECT_EQ(log.count("mAsInfo.mAsURI("), 4u);
  EXPECT_EQ(log.count("mAsInfo.mAsCalledURI("), 8u);
  // Every line is short: the body is given by its length only.
  std::istringstream lines(t);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LT(line.size(), 400u) << line;

  // Nothing at a level that is off.
  qtest::LogCapture quiet(ulog::MIN);
  rec->mPutMsg(ulog::DEB3);
  EXPECT_EQ(quiet.text().find("mCallTicketType"), std::string::npos);
}

}  // namespace chargingtest
