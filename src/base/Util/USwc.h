// Switch-over topology of a multi-system installation, loaded from "OAM_CFG.ini": systems by
// name and id, components grouping systems under a redundancy mode, blocks with their ids,
// paths and service ports per instance, and the load plan of each system. Gives a block
// instance its own identity and answers lookups between names and ids. The tables are
// process-local heap arrays held in globals; messages go to the log under APP.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/Gen/GenUtil.h"

// One key line of a section: the key and its values (each its own heap copy).
struct Swc_CfgInfoType {
  char section[64];
  char field[64];
  int numValue;
  int errCode;  // always 0
  char **value;
};

// The section reader's work list.
struct Swc_CfgInfoListType {
  Swc_CfgInfoType cfgInfo;
  Swc_CfgInfoListType *next;
};

enum T_redundancy : int32_t { DU_ALONE = 0, DU_ACTSBY = 1, DU_LOADSHARE = 2 };
enum T_Priority : int32_t { AC_NORM = 0, AC_MAJ = 1, AC_CRI = 2, AC_ONES = 3 };

constexpr int SWC_MAX_INST = 255;         // service ports (instances) of one block
constexpr int SWC_MAX_COMP_MEMBER = 10;   // member systems of one component
constexpr int SWC_MAX_LOAD_SECTION = 20;  // load sections of one system
constexpr int SWC_MAX_LOAD_ENTRY = 255;   // entries of one load section
constexpr int SWC_MAX_LOAD_BLK = 1000;    // distinct blocks collected per system

struct Swc_BlkInfoType {
  char blkName[64];
  int blkID;
  uint32_t entID;  // system id << 24 | block id << 8 | instance
  char blkPath[256];
  int numInst;
  uint16_t portID[SWC_MAX_INST];  // service port of each instance
};

struct Swc_SysInfoType {
  char sysName[32];
  uint32_t sysID;
  char compName[32];  // its component, or its own name
  char VRAD_loc[32];  // system or component that hosts the "EMS" blocks
  int numBlk;         // blocks this system loads (MMS_InitLoadInfo)
  Swc_BlkInfoType *blkInfo;
  Boolean bMru;
};

struct Swc_SysCompType {
  char compName[32];
  T_redundancy redundancy;
  int numSys;
  char sysID[SWC_MAX_COMP_MEMBER];  // member system ids, one byte each
};

struct Load_Section {
  char sysName[32];
  uint32_t sysID;
  int numSection;
  char section[SWC_MAX_LOAD_SECTION][64];
  int numloadEntry[SWC_MAX_LOAD_SECTION];
};

struct Load_Entry {
  Swc_BlkInfoType blkINFO;
  T_Priority priority;
  int wtime;
  uint8_t argINFO[256];  // the arguments, each followed by one blank
};

extern int SWC_numSys;
extern Swc_SysInfoType *SWC_sysInfo;
extern int SWC_numComp;
extern Swc_SysCompType *SWC_sysComp;
extern int SWC_numBlk;
extern Swc_BlkInfoType *SWC_blkInfo;
extern FILE *fp_local;
extern Load_Section loadSection;
extern Load_Entry loadEntry[SWC_MAX_LOAD_SECTION][SWC_MAX_LOAD_ENTRY];

// The own identity set by uSwcInit.
extern char SWC_mySysName[32];
extern uint32_t SWC_mySysID;
extern char SWC_myCompName[32];
extern int SWC_myCompID;
extern char SWC_myBlkName[11];
extern int SWC_myBlkID;
extern int SWC_myInstID;
extern uint32_t SWC_myEntID;
extern uint16_t SWC_myPortID;

Boolean uSwcInit(const char *blkName, int instID);
Boolean uSwcFree();
Boolean uSwcGetSysInfo(const char *sysName, Swc_SysInfoType *sysInfo);
Boolean uSwcGetCurSysInfo(Swc_SysInfoType *sysInfo);
Boolean uSwcGetCurSysInfoAll(Swc_SysInfoType **sysInfo);
Boolean FreeSysInfo();
Boolean FreeBlkInfo();
const char *uSwcSysID2Name(int sysID);
int uSwcSysName2ID(const char *SysNamePara);
int uSwcGetPairSysID(int sysid);
Boolean uSwcGetBlkInfo(const char *blkName, Swc_BlkInfoType *blkInfo);
Boolean uSwcGetBlkInstInfo(const char *blkName, Swc_BlkInfoType *blkInfo, int instID);
Boolean uSwcGetCurBlkInfoAll(Swc_BlkInfoType **blkInfo);
uint16_t uSwcBlkName2ID(const char *blkName);
const char *uSwcBlkID2Name(int blkID);
Boolean uSwcSetSysID_for_VRAD(Swc_BlkInfoType *blk1, Swc_BlkInfoType *blk2, Swc_BlkInfoType *blk3);
Boolean isExistBlkFromSystem(const char *sysName, const char *blkName);
// Load plan of one system into loadSection and loadEntry. A missing HOST section or a load
// line that names no known block or lacks values is logged and gives uFalse.
Boolean uSwcGetLoadInfo(const char *SysNamePara);
// Rebuilds the blkInfo list of one system, or of every system when SysNamePara is null or not
// a known name.
Boolean MMS_InitLoadInfo(const char *SysNamePara);
Boolean GetSysInfo_from_INI();
Boolean GetBlkInfo_from_INI();

// Reads one section; the array (release with IN_FreeSection) and its count in *nSuccess, or
// null and 0 when the section is missing, empty or cannot be read.
Swc_CfgInfoType *IN_GetSection(const char *section, int *nSuccess);
Boolean IN_FreeSection(Swc_CfgInfoType *cfgInfo, int nItem);
Boolean IN_Open();
Boolean IN_Close();

// Internal lookups, open for the tests and the tools.
int uSwcSysName2Index(const char *sysName);
const char *uSwcGetCompbySysName(const char *sysName);
int uSwcGetCompIDbySysName(const char *sysName);
Swc_BlkInfoType *SearchEntry(Swc_BlkInfoType *list, int num, int blkID);
int atox(const char *text);
