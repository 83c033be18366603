// The records' text tables and the table ids (the layouts are pinned where they are declared).
#include <gtest/gtest.h>

#include <string>

#include "cscf/Ifc/IfcShm.h"
#include "cscf/Ifc/IfcType.h"

namespace {

TEST(IfcTypeTest, TextTablesNameTheirValuesAndOnlyThose) {
  EXPECT_STREQ(ifcTypeText(IfcSptTypeA, 0), "IFC_INVALID_SPT");
  EXPECT_STREQ(ifcTypeText(IfcSptTypeA, IFC_SDP_LINE), "IFC_SDP_LINE");
  EXPECT_STREQ(ifcTypeText(IfcSptTypeA, IFC_SPTTYPE_MAX), "IFC_SPTTYPE_MAX");
  // The text wanted for IFC_ORIG_INV is IFC_ORIG, so a table's text need not repeat the name of
  // the constant that selects it.
  EXPECT_STREQ(ifcTypeText(IfcSessTypeA, IFC_ORIG_INV), "IFC_ORIG");
  EXPECT_STREQ(ifcTypeText(IfcSessTypeA, IFC_SESS_MAX), "IFC_SESS_MAX");
  EXPECT_STREQ(ifcTypeText(IfcHSSSessTypeA, IFC_ORIG_CDIV), "IFC_ORIG_CDIV");
  EXPECT_STREQ(ifcTypeText(IfcRegisterTypeA, IFC_DE_REG), "IFC_DE_REG");
  EXPECT_STREQ(ifcTypeText(IfcProfIndTypeA, IFC_UNREGI), "IFC_UNREGI");
  EXPECT_STREQ(ifcTypeText(IfcSvcDomTypeA, IFC_Kavit), "IFC_Kavit");
  EXPECT_STREQ(ifcTypeText(IfcSessInfoTypeA, IFC_SESS_TERMINATED), "IFC_SESS_TERMINATED");
  // Values another process wrote may lie outside: several in one line stay apart.
  std::string a = ifcTypeText(IfcSptTypeA, 7);
  // b and c stay raw pointers and are compared after both calls, so a single shared buffer would
  // show the last text, unknown(2147483647), in both.
  const char *b = ifcTypeText(IfcSessTypeA, -1);
  const char *c = ifcTypeText(IfcSvcDomTypeA, 0x7fffffff);
  EXPECT_EQ(a, "unknown(7)");
  EXPECT_STREQ(b, "unknown(-1)");
  EXPECT_STREQ(c, "unknown(2147483647)");
}

TEST(IfcTypeTest, TableIdsAreTheIdRecordReadAsOneWord) {
  // The first argument is the low byte, 0xFF the next one, and the second argument starts at bit
  // 16: (0x21, 1) gives 0x0001FF21.
  EXPECT_EQ(ifcShmTableId(0x21, 0), 0x0000FF21);
  EXPECT_EQ(ifcShmTableId(0x21, 1), 0x0001FF21);
  EXPECT_EQ(ifcShmTableId(0x21, 2), 0x0002FF21);
  EXPECT_EQ(ifcShmTableId(0xFF, 1), 0x0001FFFF);
}

TEST(IfcTypeTest, CountsFromTheSegmentStayInsideTheirArrays) {
  // A negative count becomes 0 and one above the limit becomes the limit.
  EXPECT_EQ(ifcClampCount(-3, 40), 0);
  EXPECT_EQ(ifcClampCount(39, 40), 39);
  EXPECT_EQ(ifcClampCount(40, 40), 40);
  EXPECT_EQ(ifcClampCount(32767, 40), 40);
}

}  // namespace
