// The Cx bodies exchanged with the Diameter-interface block: each body written field by field at
// its wire offsets into a byte image must read back through the record (and the record filled
// field by field must give the same bytes); the body lengths; the safe readers of peer bodies.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "support/LogCapture.h"

namespace cxmsgtest {

// A body as the peer sees it: bytes at offsets, host order.
class Image {
 public:
  // The image has a fixed size and starts as zeros, so bytes that no writer touches count as zero
  // in the comparison with a record: pads, empty array slots and the rest of a text field.
  explicit Image(size_t size) : mB(size, 0) {}
  size_t size() const { return mB.size(); }
  // The number writers pass the value's own bytes to put, so an offset needs no alignment and the
  // byte order is that of the host running the test.
  void u8(size_t off, uint8_t v) { put(off, &v, sizeof(v)); }
  void u16(size_t off, uint16_t v) { put(off, &v, sizeof(v)); }
  void u32(size_t off, uint32_t v) { put(off, &v, sizeof(v)); }
  void u64(size_t off, uint64_t v) { put(off, &v, sizeof(v)); }
  // The text must be shorter than its field because its NUL is not written: it is the zero already
  // in the image. A 32-byte field therefore takes at most 31 characters. The ASSERT returns from
  // this helper alone, so after a failure the caller goes on with its next write.
  void text(size_t off, size_t width, const std::string &s) {
    ASSERT_LT(s.size(), width) << "at " << off;
    put(off, s.data(), s.size());
  }
  // Writes a 16-byte trace record: mask at 0, key at 4, 64-bit time at 8. The time needs 8-byte
  // alignment, so the record starts at a multiple of 8, and four pad bytes come before it where
  // the preceding field ends halfway, as at 4516 in the registration request.
  void trc(size_t off, uint32_t mask, uint32_t key, uint64_t time) {
    u32(off, mask);
    u32(off + 4, key);
    u64(off + 8, time);
  }
  const uint8_t *data() const { return mB.data(); }

 private:
  void put(size_t off, const void *p, size_t n) {
    // A write that would pass the end fails the test before the memcpy runs. Growing the vector
    // instead would hide an offset that lies outside the body.
    ASSERT_LE(off + n, mB.size());
    memcpy(mB.data() + off, p, n);
  }
  std::vector<uint8_t> mB;
};

// A record with every byte zero, pads included (value-initialisation need not clear pads).
template <class T>
std::unique_ptr<T> zeroed() {
  auto p = std::make_unique<T>();
  // This overwrites whatever the constructor set, so T must be plain data without owning members.
  // The cast to void * tells the compiler that clearing a class type bytewise is intended.
  memset(static_cast<void *>(p.get()), 0, sizeof(T));
  return p;
}

// The image read through the record must equal the record filled by its fields, byte for byte
// (pads zero on both sides).
template <class T>
void expectGolden(uint32_t msgId, const std::function<void(Image &)> &image,
                  const std::function<void(T &)> &fields,
                  const std::function<void(const T &)> &reads) {
  SCOPED_TRACE(testing::Message() << "msgId 0x" << std::hex << msgId);
  // The image takes its size from the message id and not from T, so the ASSERT below checks the
  // length known for the id against the struct. It has to stop the helper on a difference, because
  // the memcpy and the compare loop both run over sizeof(T) bytes of the image.
  Image img(cxMsgBodySize(msgId));
  ASSERT_EQ(img.size(), sizeof(T));
  image(img);
  auto fromWire = zeroed<T>();
  // The bytes are copied into a real T instead of casting the image pointer, which keeps alignment
  // and aliasing in order when the fields are read.
  memcpy(fromWire.get(), img.data(), sizeof(T));
  // The reads callback samples a few fields by name. The layout as a whole is checked by the loop
  // further down, which compares the image with the record built from its fields.
  reads(*fromWire);
  auto built = zeroed<T>();
  fields(*built);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(built.get());
  // A loop instead of memcmp, so that the failure names the offset, which can be looked up among
  // the image writers. It stops at the first difference because one shifted field makes many later
  // bytes differ too.
  for (size_t i = 0; i < sizeof(T); i++) {
    if (b[i] != img.data()[i]) {
      ADD_FAILURE() << "first differing byte at offset " << i;
      break;
    }
  }
}

// Appends the number in decimal, so neighbouring array slots hold different texts and a wrong
// stride shows up: nth("sip:assoc", 15) is "sip:assoc15".
std::string nth(const char *what, unsigned i) { return std::string(what) + std::to_string(i); }

// ---- sub-records at a base offset, and the same through the fields

void imgImsPUID(Image &img, size_t at, unsigned seed) {
  img.text(at + 0, 128, nth("sip:puid@home.test;", seed));
  img.u32(at + 128, seed & 1);
  img.text(at + 132, 128, nth("sip:psi!.*!@home.test;", seed));
  img.text(at + 260, 128, nth("sip:+8210!.*!@home.test;", seed));
}
void recImsPUID(CscfImsPUID &p, unsigned seed) {
  strcpy(p.mPUID, nth("sip:puid@home.test;", seed).c_str());
  // The image holds seed & 1 in this place, so the byte comparison also requires uTrue to be
  // stored as 1 and uFalse as 0.
  p.mBarringInd = (seed & 1) ? uTrue : uFalse;
  strcpy(p.mWildCardedPSI, nth("sip:psi!.*!@home.test;", seed).c_str());
  strcpy(p.mWildIMPU, nth("sip:+8210!.*!@home.test;", seed).c_str());
}

// Two service profiles, the second full (8 identities).
void imgProfile(Image &img, size_t at) {
  img.text(at + 0, 128, "user1_private@home.test");
  img.u32(at + 128, cscfSD_MVoIP);
  img.u32(at + 132, 2);
  for (unsigned sp = 0; sp < 2; sp++) {
    // A service profile is a four-byte count and eight identities of 388 bytes, 4 + 3104 = 3108.
    // The second one starts at 136 + 3108 = 3244, and the whole record takes 136 + 2 * 3108 = 6352
    // bytes, which the callers' next offsets rely on.
    size_t spAt = at + 136 + sp * 3108;
    unsigned n = sp == 0 ? 3 : 8;
    img.u32(spAt, n);
    // Seeds are 0 to 2 in the first profile and 10 to 17 in the second, so no two identities share
    // their texts. The five unused slots of the first profile stay zero.
    for (unsigned j = 0; j < n; j++) imgImsPUID(img, spAt + 4 + j * 388, sp * 10 + j);
  }
}
// The counterpart of imgProfile: counts, seeds and texts must match it exactly, so a change to one
// of the two functions needs the same change in the other.
void recProfile(CscfProfile &p) {
  strcpy(p.mPRID, "user1_private@home.test");
  p.mServiceDomain = cscfSD_MVoIP;
  p.mSPCnt = 2;
  for (unsigned sp = 0; sp < 2; sp++) {
    unsigned n = sp == 0 ? 3 : 8;
    p.mServiceProfile[sp].mPUIDCnt = n;
    for (unsigned j = 0; j < n; j++) recImsPUID(p.mServiceProfile[sp].mPUIDs[j], sp * 10 + j);
  }
}

// Four texts of 128 bytes, 512 in all. After a profile at 16 they start at 16 + 6352 = 6368 and
// end at 6880, where the registration answer has its bit mask.
void imgChrgAddr(Image &img, size_t at) {
  img.text(at + 0, 128, "pecf.home.test");
  img.text(at + 128, 128, "secf.home.test");
  img.text(at + 256, 128, "pccf.home.test");
  img.text(at + 384, 128, "sccf.home.test");
}
void recChrgAddr(CscfChrgAddr &c) {
  strcpy(c.mPriEvtChrgFnc, "pecf.home.test");
  strcpy(c.mSecEvtChrgFnc, "secf.home.test");
  strcpy(c.mPriChrgCollFnc, "pccf.home.test");
  strcpy(c.mSecChrgCollFnc, "sccf.home.test");
}

// A restoration item; odd seeds carry the subscription.
void imgRestor(Image &img, size_t at, unsigned seed) {
  img.text(at + 0, 128, nth("prid", seed) + "@home.test");
  img.text(at + 128, 512, nth("<sip:pcscf.visited.test;lr>,<sip:path", seed) + ";lr>");
  img.text(at + 640, 512, nth("<sip:ue@192.0.2.", seed) + ":5060>;expires=600");
  img.u32(at + 1152, seed & 1);
  // With an even seed the mask is 0 and the subscription stays zero, yet the item keeps its full
  // 3716 bytes, so the offset of the next item does not depend on the seed.
  if (!(seed & 1)) return;
  size_t s = at + 1156;
  img.text(s + 0, 512, nth("a84b4c76e66710@pc33.example.com-", seed));
  img.text(s + 512, 512, nth("<sip:scscf.home.test>;tag=", seed));
  img.text(s + 1024, 512, nth("<sip:user1@home.test>;tag=", seed));
  img.text(s + 1536, 512, "<sip:pcscf.visited.test;lr>;<sip:icscf.home.test;lr>");
  img.text(s + 2048, 512, nth("<sip:ue@192.0.2.", seed) + ":5060>");
}
// Must follow imgRestor text for text, including the early return for even seeds; otherwise the
// subscription bytes of the two sides differ.
void recRestor(CscfRestorInfo &r, unsigned seed) {
  strcpy(r.mPRID, (nth("prid", seed) + "@home.test").c_str());
  strcpy(r.mPath, (nth("<sip:pcscf.visited.test;lr>,<sip:path", seed) + ";lr>").c_str());
  strcpy(r.mContact, (nth("<sip:ue@192.0.2.", seed) + ":5060>;expires=600").c_str());
  r.bit_mask = seed & 1;
  if (!(seed & 1)) return;
  strcpy(r.mSubsInfo.mCallID, nth("a84b4c76e66710@pc33.example.com-", seed).c_str());
  strcpy(r.mSubsInfo.mFrom, nth("<sip:scscf.home.test>;tag=", seed).c_str());
  strcpy(r.mSubsInfo.mTo, nth("<sip:user1@home.test>;tag=", seed).c_str());
  strcpy(r.mSubsInfo.mRecordRoute, "<sip:pcscf.visited.test;lr>;<sip:icscf.home.test;lr>");
  strcpy(r.mSubsInfo.mContact, (nth("<sip:ue@192.0.2.", seed) + ":5060>").c_str());
}

// ---- one golden image per message id

TEST(CxMsgTest, UserRegStatusRequest) {
  expectGolden<CSCF_rqCxUserRegStatusStruct>(
      CSCF_rqCxUserRegStatus,
      [](Image &i) {
        i.u32(0, 7);
        // The domain id ends at 4 and the 64-bit call id starts at 8. Bytes 4 to 7 are a pad, zero
        // in the image and in the zeroed record.
        i.u64(8, 0x40029500000abcdeULL);
        i.text(16, 128, "sip:user1@home.test");
        i.text(144, 128, "visited.test");
        i.text(272, 128, "user1_private@home.test");
        i.u32(400, cscfAuthorType_RegCapa);
        i.u32(404, 0x1);
        i.text(408, 128, "2001:db8::1");
        i.trc(536, 3, 0x1234, 1700000000);
      },
      [](CSCF_rqCxUserRegStatusStruct &r) {
        r.mDomainID = 7;
        r.mCallID = 0x40029500000abcdeULL;
        strcpy(r.mPUID, "sip:user1@home.test");
        strcpy(r.mVNID, "visited.test");
        strcpy(r.mPRID, "user1_private@home.test");
        r.mAuthorType = cscfAuthorType_RegCapa;
        r.bit_mask = 0x1;
        strcpy(r.mUEIP, "2001:db8::1");
        r.mTrcJob = {3, 0x1234, 1700000000};
      },
      [](const CSCF_rqCxUserRegStatusStruct &r) {
        EXPECT_EQ(r.mCallID, 0x40029500000abcdeULL);
        EXPECT_STREQ(r.mVNID, "visited.test");
        EXPECT_EQ(r.mTrcJob.callTime, 1700000000u);
      });
}

TEST(CxMsgTest, UserRegStatusAnswer) {
  expectGolden<CSCF_rsCxUserRegStatusStruct>(
      CSCF_rsCxUserRegStatus,
      [](Image &i) {
        i.u64(0, 0x40029500000abcdeULL);
        i.u32(8, 1);
        i.u32(12, cscfFC_DIAMETER_SUCCESS);
        // The image names the four bits while the record below is given 0xF, so the comparison
        // also pins the value of the constants taken together.
        i.u32(16, CX_RSUAR_SERVERCAPA | CX_RSUAR_SERVERNAME | CX_RSUAR_HSSNAME | CX_RSUAR_WILDIMPU);
        // The server capabilities start here with two counts at 20 and 24. The mandatory ids begin
        // at 28 and the optional ones at 60, 32 bytes or eight words later, and the count of names
        // follows at 92.
        i.u32(20, 2);
        i.u32(24, 1);
        i.u32(28, 100);
        i.u32(32, 101);
        i.u32(60, 200);
        i.u32(92, 2);
        i.text(96, 128, "sip:scscf1.home.test");
        // The last of the ten name slots is filled to pin the far end of the array: 96 + 9 * 128 =
        // 1248, and 128 bytes more give 1376, where the single server name begins. The count of 2
        // plays no part in this, as the comparison covers the bytes whatever the counts say.
        i.text(96 + 9 * 128, 128, "sip:scscf10.home.test");
        i.text(1376, 128, "sip:scscf.home.test");
        i.text(1504, 128, "hss.home.test");
        i.text(1632, 128, "sip:+8210!.*!@home.test");
        i.trc(1760, 1, 2, 3);
      },
      [](CSCF_rsCxUserRegStatusStruct &r) {
        r.mCallID = 0x40029500000abcdeULL;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        r.bit_mask = 0xF;
        r.mServerCapa.mManCapaCnt = 2;
        r.mServerCapa.mOptCapaCnt = 1;
        r.mServerCapa.mManCapa[0] = 100;
        r.mServerCapa.mManCapa[1] = 101;
        r.mServerCapa.mOptCapa[0] = 200;
        r.mServerCapa.mServerNameCnt = 2;
        strcpy(r.mServerCapa.mServerName[0], "sip:scscf1.home.test");
        strcpy(r.mServerCapa.mServerName[9], "sip:scscf10.home.test");
        strcpy(r.mServerName, "sip:scscf.home.test");
        strcpy(r.mHSSName, "hss.home.test");
        strcpy(r.mWildIMPU, "sip:+8210!.*!@home.test");
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rsCxUserRegStatusStruct &r) {
        EXPECT_EQ(r.mFailCode, cscfFC_DIAMETER_SUCCESS);
        EXPECT_EQ(r.mServerCapa.mOptCapa[0], 200);
        EXPECT_STREQ(r.mHSSName, "hss.home.test");
      });
}

TEST(CxMsgTest, RegNotifyRequest) {
  expectGolden<CSCF_rqCxRegNotifyStruct>(
      CSCF_rqCxRegNotify,
      [](Image &i) {
        i.u32(0, 3);
        i.u64(8, 0x4002950bca000001ULL);
        i.u32(16, cscfAssignType_RegAssign);
        i.u32(20, 1);
        i.text(24, 128, "sip:scscf.home.test");
        i.text(152, 128, "sip:user1@home.test");
        // The mask is a plain number here and five named bits in the record, so a bit constant
        // that changes its value makes the comparison fail.
        i.u32(280, 0x1F);
        i.text(284, 128, "user1_private@home.test");
        i.text(412, 128, "hss.home.test");
        i.text(540, 128, "sip:psi!.*!@home.test");
        i.text(668, 128, "sip:+8210!.*!@home.test");
        // The item runs from 796 to 796 + 3716 = 4512, where the multi-registration word follows.
        // Seed 1 is odd, so the subscription is filled and its five texts are checked in this
        // position too.
        imgRestor(i, 796, 1);
        i.u32(4512, CscfMultiRegiInd_MultiRegi);
        i.trc(4520, 9, 0xbeef, 1800000000);
        // This word ends at 4540 while the body is 4544 bytes long: the 64-bit members round the
        // struct up to a multiple of 8, and the last four bytes are a pad.
        i.u32(4536, 1);
      },
      [](CSCF_rqCxRegNotifyStruct &r) {
        r.mDomainID = 3;
        r.mCallID = 0x4002950bca000001ULL;
        r.mAssignType = cscfAssignType_RegAssign;
        r.mUserDataAvail = uTrue;
        strcpy(r.mServerName, "sip:scscf.home.test");
        strcpy(r.mPUID, "sip:user1@home.test");
        r.bit_mask = CX_RQREG_PRID | CX_RQREG_HSSNAME | CX_RQREG_WILDPSI | CX_RQREG_WILDIMPU |
                     CX_RQREG_RESTORINFO;
        strcpy(r.mPRID, "user1_private@home.test");
        strcpy(r.mHSSName, "hss.home.test");
        strcpy(r.mWildPSI, "sip:psi!.*!@home.test");
        strcpy(r.mWildIMPU, "sip:+8210!.*!@home.test");
        recRestor(r.mRestorInfo, 1);
        r.mMultiRegiInd = CscfMultiRegiInd_MultiRegi;
        r.mTrcJob = {9, 0xbeef, 1800000000};
        r.mPridRestoration = 1;
      },
      [](const CSCF_rqCxRegNotifyStruct &r) {
        EXPECT_EQ(r.mAssignType, cscfAssignType_RegAssign);
        EXPECT_STREQ(r.mRestorInfo.mSubsInfo.mTo, "<sip:user1@home.test>;tag=1");
        EXPECT_EQ(r.mPridRestoration, 1u);
      });
}

TEST(CxMsgTest, RegNotifyAnswerWithARestorationItemInEachPlace) {
  expectGolden<CSCF_rsCxRegNotifyStruct>(
      CSCF_rsCxRegNotify,
      [](Image &i) {
        i.u64(0, 0x4002950bca000001ULL);
        i.u32(8, 1);
        i.u32(12, cscfFC_DIAMETER_SUCCESS);
        imgProfile(i, 16);
        imgChrgAddr(i, 6368);
        i.u32(6880, CX_RSREG_PRID);
        i.text(6884, 128, "user1_private@home.test");
        // Sixteen texts fill the array: 7016 + 16 * 128 = 9064, exactly where the count of
        // restoration items sits.
        i.u32(7012, 16);
        for (unsigned k = 0; k < 16; k++) i.text(7016 + k * 128, 128, nth("sip:assoc", k));
        i.u32(9064, 5);
        // Seeds 0 to 4 put items with a subscription (1 and 3) between items without one. The five
        // end at 9068 + 5 * 3716 = 27648, the offset of the next count, so a wrong item size would
        // also move what comes after them.
        for (unsigned k = 0; k < 5; k++) imgRestor(i, 9068 + k * 3716, k);
        i.u32(27648, 16);
        for (unsigned k = 0; k < 16; k++) i.text(27652 + k * 128, 128, nth("sip:regi", k));
        i.trc(29704, 4, 5, 6);
        i.u32(29720, 1);
      },
      [](CSCF_rsCxRegNotifyStruct &r) {
        r.mCallID = 0x4002950bca000001ULL;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        recProfile(r.mProfile);
        recChrgAddr(r.mChrgAddr);
        r.bit_mask = CX_RSREG_PRID;
        strcpy(r.mPRID, "user1_private@home.test");
        r.mAssocURICnt = 16;
        for (unsigned k = 0; k < 16; k++) strcpy(r.mAssocURI[k], nth("sip:assoc", k).c_str());
        r.mRestorInfoCnt = 5;
        for (unsigned k = 0; k < 5; k++) recRestor(r.mRestorInfo[k], k);
        r.mAssocRegiURICnt = 16;
        for (unsigned k = 0; k < 16; k++) strcpy(r.mAssocRegiURI[k], nth("sip:regi", k).c_str());
        r.mTrcJob = {4, 5, 6};
        r.mPridRestoration = 1;
      },
      [](const CSCF_rsCxRegNotifyStruct &r) {
        EXPECT_EQ(r.mProfile.mGetSPCnt(), 2u);
        EXPECT_EQ(r.mProfile.mServiceProfile[1].mGetPUIDCnt(), 8u);
        // Identity 7 of the second profile was built with seed 1 * 10 + 7 = 17, hence the number
        // at the end of the text.
        EXPECT_STREQ(r.mProfile.mServiceProfile[1].mPUIDs[7].mWildIMPU,
                     "sip:+8210!.*!@home.test;17");
        EXPECT_STREQ(r.mChrgAddr.mSecChrgCollFnc, "sccf.home.test");
        EXPECT_EQ(r.mGetRestorInfoCnt(), 5u);
        EXPECT_STREQ(r.mRestorInfo[4].mContact, "<sip:ue@192.0.2.4:5060>;expires=600");
        EXPECT_STREQ(r.mRestorInfo[3].mSubsInfo.mCallID, "a84b4c76e66710@pc33.example.com-3");
        EXPECT_STREQ(r.mAssocRegiURI[15], "sip:regi15");
      });
}

TEST(CxMsgTest, DeRegNotifyRequestAndAnswer) {
  expectGolden<CSCF_rqCxDeRegNotifyStruct>(
      CSCF_rqCxDeRegNotify,
      [](Image &i) {
        i.u32(0, 2);
        i.u64(8, 0);
        i.u32(16, cscfAssignType_UserDeregStore);
        i.text(20, 128, "sip:scscf.home.test");
        i.u32(148, 16);
        for (unsigned k = 0; k < 16; k++) i.text(152 + k * 128, 128, nth("sip:puid", k));
        // The sixteen identities end at 152 + 16 * 128 = 2200. Four more texts follow the mask and
        // end at 2716, so four pad bytes precede the trace record at 2720.
        i.u32(2200, 0xF);
        i.text(2204, 128, "user1_private@home.test");
        i.text(2332, 128, "hss.home.test");
        i.text(2460, 128, "sip:psi!.*!@home.test");
        i.text(2588, 128, "sip:+8210!.*!@home.test");
        i.trc(2720, 1, 1, 1);
      },
      [](CSCF_rqCxDeRegNotifyStruct &r) {
        r.mDomainID = 2;
        r.mCallID = 0;
        r.mAssignType = cscfAssignType_UserDeregStore;
        strcpy(r.mServerName, "sip:scscf.home.test");
        r.mPUIDCnt = 16;
        for (unsigned k = 0; k < 16; k++) strcpy(r.mPUID[k], nth("sip:puid", k).c_str());
        r.bit_mask =
            CX_RQDEREG_PRID | CX_RQDEREG_HSSNAME | CX_RQDEREG_WILDPSI | CX_RQDEREG_WILDIMPU;
        strcpy(r.mPRID, "user1_private@home.test");
        strcpy(r.mHSSName, "hss.home.test");
        strcpy(r.mWildPSI, "sip:psi!.*!@home.test");
        strcpy(r.mWildIMPU, "sip:+8210!.*!@home.test");
        r.mTrcJob = {1, 1, 1};
      },
      [](const CSCF_rqCxDeRegNotifyStruct &r) {
        EXPECT_EQ(r.mGetPUIDCnt(), 16u);
        EXPECT_STREQ(r.mPUID[15], "sip:puid15");
      });
  expectGolden<CSCF_rsCxDeRegNotifyStruct>(
      CSCF_rsCxDeRegNotify,
      [](Image &i) {
        i.u64(0, 0x4002950bcb000002ULL);
        i.u32(8, 0);
        i.u32(12, cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH);
        i.trc(16, 2, 3, 4);
      },
      [](CSCF_rsCxDeRegNotifyStruct &r) {
        r.mCallID = 0x4002950bcb000002ULL;
        r.mResult = uFalse;
        r.mFailCode = cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH;
        r.mTrcJob = {2, 3, 4};
      },
      [](const CSCF_rsCxDeRegNotifyStruct &r) {
        // The number is written out because both sides of the image use the same constant and
        // would follow a changed value together. The same goes for the 2 expected in the operator
        // answers.
        EXPECT_EQ(r.mFailCode, 15002);
        EXPECT_EQ(r.mTrcJob.callKey, 3u);
      });
}

TEST(CxMsgTest, NetworkDeregRequestAndAnswer) {
  expectGolden<CSCF_rqCxNetworkDeregStruct>(
      CSCF_rqCxNetworkDereg,
      [](Image &i) {
        // The transaction id is signed in the record. The cast writes -5 as the word 0xFFFFFFFB,
        // which must read back as -5 through mTrsID.
        i.u32(0, static_cast<uint32_t>(-5));
        i.u32(4, 2);
        i.text(8, 128, "sip:user1@home.test");
        // Slot 15 is filled although the count says 2, to pin the end of the array: 8 + 15 * 128 =
        // 1928, and the private identity follows at 2056.
        i.text(8 + 15 * 128, 128, "sip:last@home.test");
        i.text(2056, 128, "user1_private@home.test");
        i.u32(2184, cscfDR_RemoveScscf);
        i.u32(2188, 1);
        // One text stands in an array of 2048 bytes. The empty slots still take their room, so the
        // trace record comes at 2192 + 2048 = 4240.
        i.text(2192, 128, "tel:+821012345678");
        i.trc(4240, 6, 7, 8);
      },
      [](CSCF_rqCxNetworkDeregStruct &r) {
        r.mTrsID = -5;
        r.mPUIDCnt = 2;
        strcpy(r.mPUID[0], "sip:user1@home.test");
        strcpy(r.mPUID[15], "sip:last@home.test");
        strcpy(r.mPRID, "user1_private@home.test");
        r.mDeregReason = cscfDR_RemoveScscf;
        r.mAssocURICnt = 1;
        strcpy(r.mAssocURI[0], "tel:+821012345678");
        r.mTrcJob = {6, 7, 8};
      },
      [](const CSCF_rqCxNetworkDeregStruct &r) {
        EXPECT_EQ(r.mTrsID, -5);
        EXPECT_EQ(r.mDeregReason, cscfDR_RemoveScscf);
        EXPECT_STREQ(r.mAssocURI[0], "tel:+821012345678");
      });
  expectGolden<CSCF_rsCxNetworkDeregStruct>(
      CSCF_rsCxNetworkDereg,
      [](Image &i) {
        i.u32(0, 77);
        i.u32(4, 1);
        i.u32(8, cscfFC_DIAMETER_SUCCESS);
        i.u32(12, 16);
        for (unsigned k = 0; k < 16; k++) i.text(16 + k * 128, 128, nth("sip:assoc", k));
        i.trc(2064, 1, 0, 99);
      },
      [](CSCF_rsCxNetworkDeregStruct &r) {
        r.mTrsID = 77;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        r.mAssocURICnt = 16;
        for (unsigned k = 0; k < 16; k++) strcpy(r.mAssocURI[k], nth("sip:assoc", k).c_str());
        r.mTrcJob = {1, 0, 99};
      },
      [](const CSCF_rsCxNetworkDeregStruct &r) { EXPECT_STREQ(r.mAssocURI[15], "sip:assoc15"); });
}

TEST(CxMsgTest, UserLocationRequestAndAnswer) {
  expectGolden<CSCF_rqCxUserLocationStruct>(
      CSCF_rqCxUserLocation,
      [](Image &i) {
        i.u32(0, 1);
        i.u64(8, 0x1122334455667788ULL);
        i.text(16, 128, "sip:user1@home.test");
        i.u32(144, 1);
        i.u32(148, cscfAuthorType_Dereg);
        i.trc(152, 1, 2, 3);
      },
      [](CSCF_rqCxUserLocationStruct &r) {
        r.mDomainID = 1;
        r.mCallID = 0x1122334455667788ULL;
        strcpy(r.mPUID, "sip:user1@home.test");
        r.mIsOriginating = uTrue;
        r.mAuthorType = cscfAuthorType_Dereg;
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rqCxUserLocationStruct &r) { EXPECT_EQ(r.mIsOriginating, uTrue); });
  expectGolden<CSCF_rsCxUserLocationStruct>(
      CSCF_rsCxUserLocation,
      [](Image &i) {
        i.u64(0, 0x1122334455667788ULL);
        i.u32(8, 1);
        i.u32(12, cscfFC_DIAMETER_SUCCESS);
        i.u32(16, 0xF);
        i.text(20, 128, "sip:scscf.home.test");
        i.u32(148, 1);
        i.u32(156, 42);
        // The capabilities start at 148 here and at 20 in the registration status answer, with the
        // same inner offsets: the count of names at +72 and the names at +76. In that answer these
        // were 92 and 96.
        i.u32(148 + 72, 1);
        i.text(148 + 76, 128, "sip:scscf2.home.test");
        i.text(1504, 128, "sip:psi!.*!@home.test");
        i.text(1632, 128, "sip:+8210!.*!@home.test");
        // This answer carries another kind of trace record, ten job words and a 128-byte
        // subscriber text, so Image::trc does not fit. The words end at 1760 + 40 = 1800, and the
        // text ends the body at 1928.
        for (unsigned k = 0; k < 10; k++) i.u32(1760 + 4 * k, 100 + k);
        i.text(1800, 128, "sip:user1@home.test");
      },
      [](CSCF_rsCxUserLocationStruct &r) {
        r.mCallID = 0x1122334455667788ULL;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        r.bit_mask =
            CX_RSLOC_SERVERNAME | CX_RSLOC_SERVERCAPA | CX_RSLOC_WILDPSI | CX_RSLOC_WILDIMPU;
        strcpy(r.mServerName, "sip:scscf.home.test");
        r.mServerCapa.mManCapaCnt = 1;
        r.mServerCapa.mManCapa[0] = 42;
        r.mServerCapa.mServerNameCnt = 1;
        strcpy(r.mServerCapa.mServerName[0], "sip:scscf2.home.test");
        strcpy(r.mWildPSI, "sip:psi!.*!@home.test");
        strcpy(r.mWildIMPU, "sip:+8210!.*!@home.test");
        for (unsigned k = 0; k < 10; k++) r.mTrcJob.JobID[k] = 100 + k;
        strcpy(r.mTrcJob.mSubsId, "sip:user1@home.test");
      },
      [](const CSCF_rsCxUserLocationStruct &r) {
        EXPECT_EQ(r.mTrcJob.JobID[9], 109u);
        EXPECT_STREQ(r.mTrcJob.mSubsId, "sip:user1@home.test");
      });
}

TEST(CxMsgTest, UserProfileUpdateRequestAndAnswer) {
  expectGolden<CSCF_rqCxUserProfileUpdateStruct>(
      CSCF_rqCxUserProfileUpdate,
      [](Image &i) {
        i.u32(0, 12);
        i.text(4, 128, "user1_private@home.test");
        i.text(132, 128, "sip:scscf.home.test");
        i.u32(260, CX_RQPPR_PROFILE | CX_RQPPR_CHRGADDR);
        // The same profile writer is used at another base: 264 + 6352 = 6616 is where the charging
        // addresses start, and their 512 bytes end at 7128, the trace record.
        imgProfile(i, 264);
        imgChrgAddr(i, 6616);
        i.trc(7128, 1, 2, 3);
      },
      [](CSCF_rqCxUserProfileUpdateStruct &r) {
        r.mTrsID = 12;
        strcpy(r.mPRID, "user1_private@home.test");
        strcpy(r.mServerName, "sip:scscf.home.test");
        r.bit_mask = 0x3;
        recProfile(r.mProfile);
        recChrgAddr(r.mChrgAddr);
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rqCxUserProfileUpdateStruct &r) {
        EXPECT_EQ(r.mProfile.mServiceDomain, cscfSD_MVoIP);
        EXPECT_STREQ(r.mChrgAddr.mPriEvtChrgFnc, "pecf.home.test");
      });
  expectGolden<CSCF_rsCxUserProfileUpdateStruct>(
      CSCF_rsCxUserProfileUpdate,
      [](Image &i) {
        i.u32(0, 12);
        i.u32(4, 1);
        i.u32(8, cscfFC_DIAMETER_SUCCESS);
        // The fail code ends at 12 and the trace record starts at 16, so bytes 12 to 15 are a pad.
        i.trc(16, 1, 2, 3);
      },
      [](CSCF_rsCxUserProfileUpdateStruct &r) {
        r.mTrsID = 12;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rsCxUserProfileUpdateStruct &r) { EXPECT_EQ(r.mTrsID, 12); });
}

TEST(CxMsgTest, AuthenticationRequestAndAnswer) {
  expectGolden<CSCF_rqCxAuthenticationStruct>(
      CSCF_rqCxAuthentication,
      [](Image &i) {
        i.u32(0, 4);
        i.u64(8, 0xabcdef);
        i.text(16, 128, "sip:user1@home.test");
        i.text(144, 128, "user1_private@home.test");
        i.u32(272, sipDigestAlg_AKAv1_MD5);
        i.text(276, 128, "sip:scscf.home.test");
        i.text(404, 128, "REGISTER");
        i.u32(532, 0x7);
        i.text(536, 128, "hss.home.test");
        i.text(664, 128, "sip:+8210!.*!@home.test");
        // 31 characters, the longest text this 32-byte field can hold with its NUL. The field ends
        // at 824, where the trace record begins.
        i.text(792, 32, "0123456789abcdef0123456789abcde");
        i.trc(824, 1, 2, 3);
      },
      [](CSCF_rqCxAuthenticationStruct &r) {
        r.mDomainID = 4;
        r.mCallID = 0xabcdef;
        strcpy(r.mPUID, "sip:user1@home.test");
        strcpy(r.mPRID, "user1_private@home.test");
        r.mAuthData.mDigestAlg = sipDigestAlg_AKAv1_MD5;
        strcpy(r.mServerName, "sip:scscf.home.test");
        strcpy(r.mMethod, "REGISTER");
        r.bit_mask = CX_RQAUTH_HSSNAME | CX_RQAUTH_WILDIMPU | CX_RQAUTH_AUTS;
        strcpy(r.mHSSName, "hss.home.test");
        strcpy(r.mWildIMPU, "sip:+8210!.*!@home.test");
        strcpy(r.mAuts, "0123456789abcdef0123456789abcde");
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rqCxAuthenticationStruct &r) { EXPECT_STREQ(r.mMethod, "REGISTER"); });
  // Five vectors: AKA, MD5 with password and HA1, MD5-ZQ, and an empty one.
  expectGolden<CSCF_rsCxAuthenticationStruct>(
      CSCF_rsCxAuthentication,
      [](Image &i) {
        i.u64(0, 0xabcdef);
        i.u32(8, 1);
        i.u32(12, cscfFC_DIAMETER_SUCCESS);
        i.text(16, 128, "sip:user1@home.test");
        i.text(144, 128, "user1_private@home.test");
        i.u32(272, 4);
        for (unsigned k = 0; k < 4; k++) {
          // A vector takes 436 bytes. The array has five places, 276 + 5 * 436 = 2456, where the
          // trace record follows; the fifth place stays zero.
          size_t v = 276 + k * 436;
          i.text(v, 128, "user1_private@home.test");
          i.text(v + 128, 128, "home.test");
          // The count of qop values is a single byte at 260 and the first value a word at 264,
          // which leaves three pad bytes between them.
          i.u8(v + 260, 1);
          i.u32(v + 264, sipDigestQop_Auth);
          // From 272 on the vector is a union, so the same bytes are laid out differently in each
          // case below. The algorithm word at 256 is set together with the member that is filled.
          size_t u = v + 272;
          switch (k) {
            case 0:
              i.u32(v + 256, sipDigestAlg_AKAv1_MD5);
              i.text(u, 64, "RANDAUTN");
              // The lengths are plain values for the layout check and do not measure the sample
              // texts: RANDAUTN has 8 characters and goes with 32.
              i.u16(u + 64, 32);
              i.text(u + 66, 40, "XRES");
              i.u16(u + 106, 8);
              i.text(u + 108, 20, "IK");
              i.u16(u + 128, 16);
              i.text(u + 130, 20, "CK");
              i.u16(u + 150, 16);
              break;
            case 1:
              i.u32(v + 256, sipDigestAlg_MD5);
              // The byte at u selects between two texts that both start at u + 1: 0 goes with the
              // password, 41 bytes wide, and 1 with the HA1, 33 bytes wide for 32 hex digits and a
              // NUL.
              i.u8(u, 0);
              i.text(u + 1, 41, "secret");
              break;
            case 2:
              i.u32(v + 256, sipDigestAlg_MD5_sess);
              i.u8(u, 1);
              i.text(u + 1, 33, "939e7578ed9e3c518a452acee763bce9");
              break;
            case 3:
              i.u32(v + 256, sipDigestAlg_MD5_ZQ);
              i.text(u, 128, "nonce-value");
              i.u16(u + 128, 11);
              i.text(u + 130, 33, "response");
              break;
          }
        }
        i.trc(2456, 1, 2, 3);
      },
      [](CSCF_rsCxAuthenticationStruct &r) {
        r.mCallID = 0xabcdef;
        r.mResult = uTrue;
        r.mFailCode = cscfFC_DIAMETER_SUCCESS;
        strcpy(r.mPUID, "sip:user1@home.test");
        strcpy(r.mPRID, "user1_private@home.test");
        r.mNumberAuthItem = 4;
        for (unsigned k = 0; k < 4; k++) {
          SipAuthInfo &a = r.mAuthData[k];
          strcpy(a.mPrid, "user1_private@home.test");
          strcpy(a.mRealm, "home.test");
          a.mQopCnt = 1;
          a.mQop[0] = sipDigestQop_Auth;
          // The cases must run in the same order as those of the image, since k alone pairs a
          // vector here with its bytes there.
          switch (k) {
            case 0:
              a.mAlg = sipDigestAlg_AKAv1_MD5;
              strcpy(a.u.digestAKA.mAuthInfo, "RANDAUTN");
              a.u.digestAKA.mAuthInfoLen = 32;
              strcpy(a.u.digestAKA.mXres, "XRES");
              a.u.digestAKA.mXresLen = 8;
              strcpy(a.u.digestAKA.mIk, "IK");
              a.u.digestAKA.mIkLen = 16;
              strcpy(a.u.digestAKA.mCk, "CK");
              a.u.digestAKA.mCkLen = 16;
              break;
            case 1:
              a.mAlg = sipDigestAlg_MD5;
              a.u.digestMD5.mChosen = 0;
              strcpy(a.u.digestMD5.u.mPasswd, "secret");
              break;
            case 2:
              a.mAlg = sipDigestAlg_MD5_sess;
              a.u.digestMD5.mChosen = 1;
              strcpy(a.u.digestMD5.u.mHA1, "939e7578ed9e3c518a452acee763bce9");
              break;
            case 3:
              a.mAlg = sipDigestAlg_MD5_ZQ;
              strcpy(a.u.digestMD5ZQ.mNonce, "nonce-value");
              a.u.digestMD5ZQ.mNonceLen = 11;
              strcpy(a.u.digestMD5ZQ.mResponse, "response");
              break;
          }
        }
        r.mTrcJob = {1, 2, 3};
      },
      [](const CSCF_rsCxAuthenticationStruct &r) {
        EXPECT_EQ(r.mGetNumberAuthItem(), 4u);
        EXPECT_EQ(r.mAuthData[0].u.digestAKA.mCkLen, 16);
        EXPECT_STREQ(r.mAuthData[2].u.digestMD5.u.mHA1, "939e7578ed9e3c518a452acee763bce9");
        EXPECT_EQ(r.mAuthData[3].mAlg, sipDigestAlg_MD5_ZQ);
      });
}

TEST(CxMsgTest, OperatorDeRegAndReRegShareTheirLayouts) {
  // Two message ids are run through one struct. expectGolden sizes the image by the id, so this
  // also fails if one of the two ids gets a length other than sizeof of the struct.
  for (uint32_t id : {CSCF_rqCxOamDeReg, CSCF_rqCxOamReReg}) {
    expectGolden<CSCF_rqCxOamDeRegStruct>(
        id,
        [](Image &i) {
          i.u32(0, 0xdeadbeef);
          i.text(4, 128, "sip:user1@home.test");
          i.text(132, 128, "user1_private@home.test");
          i.trc(264, 1, 2, 3);
        },
        [](CSCF_rqCxOamDeRegStruct &r) {
          // The top bit is set, and the check below compares with an unsigned literal, so the id
          // has to stay unsigned in the record, unlike the signed mTrsID of the network
          // deregistration.
          r.mTrsId = 0xdeadbeef;
          strcpy(r.mPUID, "sip:user1@home.test");
          strcpy(r.mPRID, "user1_private@home.test");
          r.mTrcJob = {1, 2, 3};
        },
        [](const CSCF_rqCxOamDeRegStruct &r) { EXPECT_EQ(r.mTrsId, 0xdeadbeefu); });
  }
  for (uint32_t id : {CSCF_rsCxOamDeReg, CSCF_rsCxOamReReg}) {
    expectGolden<CSCF_rsCxOamReRegStruct>(
        id,
        [](Image &i) {
          i.u32(0, 0xdeadbeef);
          i.u32(4, 0);
          i.u32(8, cscfFC_blkErr_HAVE_NO_BINDING);
          i.trc(16, 1, 2, 3);
        },
        [](CSCF_rsCxOamReRegStruct &r) {
          r.mTrsId = 0xdeadbeef;
          r.mResult = uFalse;
          r.mFailCode = cscfFC_blkErr_HAVE_NO_BINDING;
          r.mTrcJob = {1, 2, 3};
        },
        [](const CSCF_rsCxOamReRegStruct &r) { EXPECT_EQ(r.mFailCode, 2); });
  }
}

// One item placed in the request and in each of the five places of the answer lies at the
// offsets the peer reads, and reads back whole (also through the mending copy).
TEST(CxMsgTest, RestorationItemRoundTripsInRequestAndAnswer) {
  auto item = zeroed<CscfRestorInfo>();
  // The seed is odd so that the subscription is filled as well; with an even one most of the item
  // would be zero and a misplaced copy could pass.
  recRestor(*item, 3);
  Image itemImg(sizeof(CscfRestorInfo));
  imgRestor(itemImg, 0, 3);
  // An ASSERT, because itemImg is the reference for the comparisons that follow: they mean nothing
  // unless the item and its image agree first.
  ASSERT_EQ(memcmp(item.get(), itemImg.data(), sizeof(CscfRestorInfo)), 0);

  auto rq = zeroed<CSCF_rqCxRegNotifyStruct>();
  rq->mRestorInfo = *item;
  const uint8_t *rqBytes = reinterpret_cast<const uint8_t *>(rq.get());
  EXPECT_EQ(memcmp(rqBytes + 796, itemImg.data(), sizeof(CscfRestorInfo)), 0);
  EXPECT_EQ(memcmp(&rq->mRestorInfo, item.get(), sizeof(CscfRestorInfo)), 0);

  for (unsigned k = 0; k < 5; k++) {
    SCOPED_TRACE(k);
    auto rs = zeroed<CSCF_rsCxRegNotifyStruct>();
    // The count is k + 1 so that the last counted item is the one just placed, and the getter's
    // result minus 1 is the index k used below.
    rs->mRestorInfoCnt = k + 1;
    rs->mRestorInfo[k] = *item;
    const uint8_t *rsBytes = reinterpret_cast<const uint8_t *>(rs.get());
    // For k = 4 the item starts at 9068 + 4 * 3716 = 23932 and ends at 27648, right at the count
    // checked after the inner loop.
    EXPECT_EQ(memcmp(rsBytes + 9068 + k * 3716, itemImg.data(), sizeof(CscfRestorInfo)), 0);
    // Nothing of the item spills into its neighbours or the count after the array.
    for (unsigned j = 0; j < 5; j++) {
      if (j == k) continue;
      EXPECT_EQ(rs->mRestorInfo[j].mPRID[0], 0) << j;
    }
    EXPECT_EQ(rs->mAssocRegiURICnt, 0u);

    // The memcmp covers whole items, including the bytes behind each NUL. Starting from zero,
    // bytes that a text copy may leave alone already match the item.
    auto out = zeroed<CscfRestorInfo>();
    cxCopyRestorInfo(out.get(), rs->mRestorInfo[rs->mGetRestorInfoCnt() - 1]);
    EXPECT_EQ(memcmp(out.get(), item.get(), sizeof(CscfRestorInfo)), 0);
  }
}

TEST(CxMsgTest, BodyLengthsOfTheFamily) {
  struct Row {
    uint32_t id, size, sent;  // sent: the length qalmCxGetMsgLen gives
  };
  // Ids and lengths are plain numbers, so a changed constant or struct size cannot carry the
  // expectation along with it. The last five rows are ids without a body: the neighbours just
  // below and above the range, one with another leading digit, zero and the largest word.
  const Row rows[] = {
      {0x1950bc9, 552, 552},   {0x2950bc9, 1776, 0},
      {0x1950bca, 4544, 4544}, {0x2950bca, 29728, 0},
      {0x1950bcb, 2736, 2736}, {0x2950bcb, 32, 0},
      {0x1950bcc, 4256, 0},    {0x2950bcc, 2080, 2080},
      {0x1950bcd, 168, 0},     {0x2950bcd, 1928, 0},
      {0x1950bce, 7144, 0},    {0x2950bce, 32, 32},
      {0x1950bcf, 840, 840},   {0x2950bcf, 2472, 0},
      {0x1950bd0, 280, 0},     {0x2950bd0, 32, 32},
      {0x1950bd1, 280, 0},     {0x2950bd1, 32, 32},
      {0x1950bc8, 0, 0},       {0x1950bd2, 0, 0},
      {0x3950bca, 0, 0},       {0, 0, 0},
      {0xFFFFFFFF, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "msgId 0x" << std::hex << r.id);
    EXPECT_EQ(cxMsgBodySize(r.id), r.size);
    // A new capture for each row, so that a line logged for an earlier id cannot satisfy or spoil
    // this check.
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmCxGetMsgLen(r.id), r.sent);
    char line[64];
    snprintf(line, sizeof(line), "<qalmCxGetMsgLen> : not implemented(%x)", r.id);
    // The equality checks both directions: the line must appear when the length is 0 and must be
    // absent otherwise. Id 0x2950bc9 has a body of 1776 bytes but gives 0 here, so it logs "not
    // implemented(2950bc9)".
    EXPECT_EQ(log.has(line), r.sent == 0) << log.text();
  }
}

// ---- bad bodies from the peer

TEST(CxMsgTest, CountsFromThePeerAreClampedToTheirArrays) {
  auto rs = zeroed<CSCF_rsCxRegNotifyStruct>();
  auto de = zeroed<CSCF_rqCxDeRegNotifyStruct>();
  auto nw = zeroed<CSCF_rqCxNetworkDeregStruct>();
  auto nwa = zeroed<CSCF_rsCxNetworkDeregStruct>();
  struct Count {
    const char *name;
    // field points into the same record that get reads, so writing through it sets the raw count
    // the getter sees. The getters capture the owning pointers by reference, so the records must
    // outlive the table.
    uint32_t *field;
    uint32_t max;
    std::function<uint32_t()> get;
  };
  const Count counts[] = {
      {"mSPCnt", &rs->mProfile.mSPCnt, 2, [&] { return rs->mProfile.mGetSPCnt(); }},
      {"mPUIDCnt", &rs->mProfile.mServiceProfile[1].mPUIDCnt, 8,
       [&] { return rs->mProfile.mServiceProfile[1].mGetPUIDCnt(); }},
      {"mAssocURICnt", &rs->mAssocURICnt, 16, [&] { return rs->mGetAssocURICnt(); }},
      {"mRestorInfoCnt", &rs->mRestorInfoCnt, 5, [&] { return rs->mGetRestorInfoCnt(); }},
      {"mAssocRegiURICnt", &rs->mAssocRegiURICnt, 16, [&] { return rs->mGetAssocRegiURICnt(); }},
      {"mPUIDCnt", &de->mPUIDCnt, 16, [&] { return de->mGetPUIDCnt(); }},
      {"mPUIDCnt", &nw->mPUIDCnt, 16, [&] { return nw->mGetPUIDCnt(); }},
      {"mAssocURICnt", &nw->mAssocURICnt, 16, [&] { return nw->mGetAssocURICnt(); }},
      {"mAssocURICnt", &nwa->mAssocURICnt, 16, [&] { return nwa->mGetAssocURICnt(); }},
  };
  for (const Count &c : counts) {
    // Besides 0, 1 and the two values around the row's own limit, 6 and 17 lie one above the
    // limits 5 and 16, and the last value is the largest a peer can send.
    for (uint32_t v : {0u, 1u, c.max, c.max + 1, 6u, 17u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << c.name << " max " << c.max << " value " << v);
      *c.field = v;
      qtest::LogCapture log(ulog::MIN);
      uint32_t got = c.get();
      // A count equal to the limit passes unchanged and logs nothing; clamping starts one above
      // it. For mSPCnt with limit 2, the value 3 gives 2 and the line "mSPCnt(3) over 2".
      EXPECT_EQ(got, v < c.max ? v : c.max);
      std::string line =
          std::string(c.name) + "(" + std::to_string(v) + ") over " + std::to_string(c.max);
      EXPECT_EQ(log.has(line), v > c.max) << log.text();
      *c.field = 0;
    }
  }

  auto au = zeroed<CSCF_rsCxAuthenticationStruct>();
  struct Auth {
    // This count is signed, so it has a table of its own: a negative value must give 0. Taken as
    // unsigned, -1 would be 4294967295 and come out as 5 items.
    int32_t value;
    uint32_t want;
    const char *line;
  };
  for (const Auth &a :
       {Auth{0, 0, nullptr}, Auth{5, 5, nullptr}, Auth{6, 5, "mNumberAuthItem(6) over 5, clamped"},
        Auth{17, 5, "mNumberAuthItem(17) over 5, clamped"},
        Auth{-1, 0, "mNumberAuthItem(-1) below 0"},
        Auth{INT32_MIN, 0, "mNumberAuthItem(-2147483648) below 0"}}) {
    SCOPED_TRACE(a.value);
    au->mNumberAuthItem = a.value;
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(au->mGetNumberAuthItem(), a.want);
    if (a.line != nullptr) {
      EXPECT_TRUE(log.has(a.line)) << log.text();
    } else {
      // A count in range must leave the log completely empty, not merely free of the clamp line.
      EXPECT_EQ(log.text(), "");
    }
  }
}

TEST(CxMsgTest, FullWidthTextsWithoutNulComeOutTerminated) {
  auto nw = zeroed<CSCF_rqCxNetworkDeregStruct>();
  // The last identity slot ends at 2056, exactly where mPRID starts. With both fields full, a
  // reader that runs past the first one picks up 'p' characters instead of meeting a NUL by luck.
  memset(nw->mPUID[15], 'a', sizeof(nw->mPUID[15]));
  memset(nw->mPRID, 'p', sizeof(nw->mPRID));  // runs up to mDeregReason

  // The length stops at the field's width. A plain strlen would go on through mPRID, as there is
  // no NUL in between.
  EXPECT_EQ(cxTextLen(nw->mPUID[15]), 128u);
  {
    qtest::LogCapture log(ulog::MIN);
    CscfURI out;
    // Source and destination are equally wide, so one character gives way to the terminator: 127
    // are kept, and the return value is the number kept.
    EXPECT_EQ(cxCopyText(out, nw->mPUID[15], "mPUID"), 127u);
    EXPECT_EQ(std::string(out), std::string(127, 'a'));
    EXPECT_TRUE(log.has("<cxCopyText> : mPUID holds no NUL within 128 bytes, cut")) << log.text();
  }
  {
    // A wider destination keeps the whole field, terminated after it.
    CscfHdrValue out;
    // Filled with 'z' first, so the NUL after the text has to come from the copy and cannot be
    // left over in the buffer.
    memset(out, 'z', sizeof(out));
    EXPECT_EQ(cxCopyText(out, nw->mPRID, "mPRID"), 128u);
    EXPECT_EQ(std::string(out), std::string(128, 'p'));
  }
  {
    // A terminated text is copied whole and logs nothing; a tiny destination still ends in NUL.
    qtest::LogCapture log(ulog::MIN);
    strcpy(nw->mAssocURI[0], "tel:+821012345678");
    char small[4];
    // Four bytes hold three characters and the NUL. The empty log checked below shows that cutting
    // for a small destination is not reported; the line is for a source field without a NUL.
    EXPECT_EQ(cxCopyText(small, nw->mAssocURI[0], "mAssocURI"), 3u);
    EXPECT_STREQ(small, "tel");
    // A null destination of size 0 has no room even for the NUL, so the call must return 0 and
    // write nothing. This form takes both sizes as arguments, while the calls above pass arrays.
    EXPECT_EQ(cxCopyText(nullptr, 0, nw->mAssocURI[0], 128, "mAssocURI"), 0u);
    EXPECT_EQ(log.text(), "");
  }

  // A restoration item that is all bytes 'x': every text comes out terminated within its field,
  // copied aside or mended in place.
  auto bad = zeroed<CscfRestorInfo>();
  memset(bad.get(), 'x', sizeof(*bad));
  auto out = zeroed<CscfRestorInfo>();
  qtest::LogCapture log(ulog::MIN);
  // The copy aside must come first, while bad still has no NUL in its texts. After the second
  // call, which uses bad as source and destination at once, they are terminated and would no
  // longer be reported as bad.
  cxCopyRestorInfo(out.get(), *bad);
  cxCopyRestorInfo(bad.get(), *bad);
  for (const CscfRestorInfo *r : {out.get(), bad.get()}) {
    EXPECT_EQ(strlen(r->mPRID), 127u);
    EXPECT_EQ(strlen(r->mPath), 511u);
    EXPECT_EQ(strlen(r->mContact), 511u);
    // 'x' is 0x78, so bit 0 of this mask is clear. The subscription texts are nevertheless
    // expected to be terminated below, which means that the mending does not depend on the mask.
    EXPECT_EQ(r->bit_mask, 0x78787878u);  // kept as sent; readers test bit 0 only
    EXPECT_EQ(strlen(r->mSubsInfo.mCallID), 511u);
    EXPECT_EQ(strlen(r->mSubsInfo.mFrom), 511u);
    EXPECT_EQ(strlen(r->mSubsInfo.mTo), 511u);
    EXPECT_EQ(strlen(r->mSubsInfo.mRecordRoute), 511u);
    EXPECT_EQ(strlen(r->mSubsInfo.mContact), 511u);
  }
  // An item has eight texts, three of its own and five in the subscription. Two calls on
  // unterminated input give 2 * 8 = 16 lines.
  EXPECT_EQ(log.count("holds no NUL"), 16u) << log.text();
  EXPECT_TRUE(log.has("mSubsInfo.mRecordRoute holds no NUL within 512 bytes")) << log.text();
}

}  // namespace cxmsgtest
