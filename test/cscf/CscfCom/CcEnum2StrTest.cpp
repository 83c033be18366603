// Text forms of the release-cause enumerations.
#include <gtest/gtest.h>

#include <string>

#include "cscf/CscfCom/CscfComType.h"

namespace {

// Probes both ends of the enumerations and numbers in the gaps between enumerators. Most values
// are cast from integers, which allows numbers without a name and ties a name to its number: 211
// must print as FC_none.
TEST(CcEnum2StrTest, NamedValuesPrintTheirNamesOthersAFixedText) {
  struct Case {
    // The table is filled completely before the first comparison, so got must point to text that
    // stays put. The last rows therefore use only named values; an unnamed cause type or location
    // would give the shared hex buffer, which a later row could overwrite.
    const char *got, *want;
  } const cases[] = {
      {STR_B_failCode(static_cast<B_failCode>(211)), "FC_none"},
      {STR_B_failCode(static_cast<B_failCode>(212)), "FC_call_reject"},
      {STR_B_failCode(FC_quality_of_servicee_not_avail), "FC_quality_of_servicee_not_avail"},
      {STR_B_failCode(static_cast<B_failCode>(0)), "FC_normal_release"},
      {STR_B_failCode(static_cast<B_failCode>(210)), "FC_rf_insufficient_rating"},
      {STR_B_failCode(FC_MaxFailCode), "Unknown FailCode"},
      {STR_B_failCode(static_cast<B_failCode>(135)), "Unknown FailCode"},
      {STR_B_failCode(static_cast<B_failCode>(139)), "Unknown FailCode"},
      {STR_B_failCode(static_cast<B_failCode>(146)), "Unknown FailCode"},
      {STR_B_failCode(static_cast<B_failCode>(149)), "Unknown FailCode"},
      {STR_B_failCode(static_cast<B_failCode>(-1)), "Unknown FailCode"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(0)), "SC_undefined"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(200)), "SC_200_Ok"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(504)), "SC_504_Server_Time_out"},
      {STR_B_sipStatusCode(SC_MaxSipStatus), "Unknown SIP statusCode"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(1)), "Unknown SIP statusCode"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(409)), "Unknown SIP statusCode"},
      {STR_B_sipStatusCode(static_cast<B_sipStatusCode>(999)), "Unknown SIP statusCode"},
      {STR_B_q850Cause(static_cast<B_q850Cause>(16)), "CS_NORMAL_RELEASE"},
      {STR_B_q850Cause(static_cast<B_q850Cause>(127)), "CS_INTERWORKING_UNSPECIFIED"},
      {STR_B_q850Cause(static_cast<B_q850Cause>(10)), "Unknown Q850 cause"},
      {STR_B_q850Cause(static_cast<B_q850Cause>(33)), "Unknown Q850 cause"},
      {STR_B_q850Cause(static_cast<B_q850Cause>(126)), "Unknown Q850 cause"},
      {STR_B_q850Cause(CS_MaxQ850Cause), "Unknown Q850 cause"},
      {STR_CscfFailCode(static_cast<CscfFailCode>(4003)), "cscfFC_ELECTION_LOST"},
      {STR_CscfFailCode(static_cast<CscfFailCode>(15011)),
       "cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED"},
      {STR_CscfFailCode(static_cast<CscfFailCode>(15010)), "Unknown CscfFailCode"},
      {STR_CscfFailCode(static_cast<CscfFailCode>(7)), "Unknown CscfFailCode"},
      {STR_CscfFailCode(static_cast<CscfFailCode>(1000)), "Unknown CscfFailCode"},
      {STR_B_causeType(causeType_sipStatusCode), "causeType_sipStatusCode"},
      {STR_B_causeLoc1(causeLoc1_qos), "causeLoc1_qos"},
      {STR_B_causeLoc2(causeLoc2_other), "causeLoc2_other"},
  };
  // Compares the characters, not the addresses, so it does not matter where the text is stored.
  for (const Case &c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CcEnum2StrTest, UnnamedCauseValuesShareOneHexBuffer) {
  // This value has an enumerator but no text of its own, so it comes out as a number like an
  // unknown one: eight hexadecimal digits after 0x.
  EXPECT_STREQ(STR_B_causeType(causeType_sipAndQ850), "0x00000004");
  // The value is printed as unsigned 32 bits, so -1 gives eight F digits and no sign.
  EXPECT_STREQ(STR_B_causeLoc2(static_cast<B_causeLoc2>(-1)), "0xFFFFFFFF");
  // The pointer is kept on purpose. The next call, made through another function, writes to the
  // same buffer, so the text behind it turns from 9 to 6. A caller that needs two such texts at
  // once has to copy the first.
  const char *one = STR_B_causeLoc1(static_cast<B_causeLoc1>(9));
  EXPECT_STREQ(one, "0x00000009");
  const char *two = STR_B_causeLoc2(static_cast<B_causeLoc2>(6));
  EXPECT_EQ(one, two);
  EXPECT_STREQ(one, "0x00000006");
  EXPECT_STREQ(STR_B_causeLoc1(causeLoc1_cgUser), "causeLoc1_cgUser");
  EXPECT_STREQ(one, "0x00000006");  // named values leave the buffer alone
}

}  // namespace
