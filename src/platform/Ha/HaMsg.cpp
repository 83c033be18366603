/*
 * Renders protocol codes, events and whole messages as readable text. Each function formats into a
 * static buffer of its own, so the nested calls from haMsg2Str through haEvent2Str to
 * haEventType2Str do not overwrite one another. A second call of the same function does replace
 * the earlier text, and threads calling it at once would share the buffer. Codes are range-checked
 * before they index a name table, and those outside it print as numbers.
 */
#include "platform/Ha/HaMsg.h"

#include <cstdio>

#include "platform/Ha/HaText.h"

char *haRtn2Str(HaRtn rtn) {
  static char sBuf[32];
  // Indexed directly by HaRtn, which starts at 0, so the order must follow the enum: 4 reads NOT
  // CONNECTED.
  static const char *const kText[] = {"SUCCESS",       "BADARG",    "BADVAL", "BADCFG",
                                      "NOT CONNECTED", "SEND FAIL", "ALREADY"};
  // NOTEXIST (7) has no text of its own and prints as the unknown values do.
  if (rtn < sizeof(kText) / sizeof(kText[0])) {
    snprintf(sBuf, sizeof(sBuf), "%s", kText[rtn]);
  } else if (rtn == haRtn_OTHER_STATUS) {
    snprintf(sBuf, sizeof(sBuf), "OTHER STATUS");
  } else {
    snprintf(sBuf, sizeof(sBuf), "unknown[%u]", static_cast<unsigned>(rtn));
  }
  return sBuf;
}

char *haMsgID2Str(HaMsgID id) {
  static char sBuf[32];
  static const char *const kText[] = {"REGISTER",         "NOTIFY",      "SWITCHOVER",
                                      "SWITCHOVER FORCE", "CHANGE MODE", "SET_MC_FD"};
  // Ids start at 1, hence the - 1 below: SWITCHOVER (3) reads kText[2]. The lower bound matters
  // because 0 would index before the table.
  if (id >= haMsgID_REGISTER && id <= haMsgID_SET_MC_FD)
    snprintf(sBuf, sizeof(sBuf), "%s", kText[id - 1]);
  else
    snprintf(sBuf, sizeof(sBuf), "unknown(%u)", static_cast<unsigned>(id));
  return sBuf;
}

char *haEventType2Str(HaEventType type) {
  static char sBuf[32];
  // MODE_CHANGED (6) has no text of its own and prints as the unknown values do.
  static const char *const kText[] = {"HA_STATUS_CHANGED", "IP_INTERFACE_CHANGED",
                                      "VSERVER_CHANGED", "SERVICE", "MONITOR"};
  // The texts do not all follow the enum names: haEventType_MANAGEMENT (3) prints as
  // VSERVER_CHANGED.
  if (type >= haEventType_HA_STATUS_CHANGED && type <= haEventType_MONITOR)
    snprintf(sBuf, sizeof(sBuf), "%s", kText[type - 1]);
  else
    snprintf(sBuf, sizeof(sBuf), "unknown[%u]", static_cast<unsigned>(type));
  return sBuf;
}

char *haModeCmd2Str(HaModeCmd cmd) {
  static char sBuf[32];
  static const char *const kText[] = {"haModeCmd_Lock", "haModeCmd_UnLock", "haModeCmd_Shutdown",
                                      "haModeCmd_NoShutdown"};
  if (cmd >= haModeCmd_Lock && cmd <= haModeCmd_NoShutdown)
    snprintf(sBuf, sizeof(sBuf), "%s", kText[cmd - 1]);
  else
    snprintf(sBuf, sizeof(sBuf), "unknown(%u)", static_cast<unsigned>(cmd));
  return sBuf;
}

char *haEvent2Str(const HaEvent *event) {
  static char sBuf[1024];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("type[%s] ", haEventType2Str(event->mType));
  switch (event->mType) {
    case haEventType_HA_STATUS_CHANGED:
    case haEventType_MONITOR: {
      // MONITOR can share this case because HaEventMonitor is a typedef of HaEventStatus, so
      // mStatus reads the same layout for both.
      const HaEventStatus &s = event->u.mStatus;
      // One buffer for each status: with haStatus2Str's static buffer, both arguments of the call
      // below would point at the same text.
      char oldText[128], curText[128];
      b.add("VServer[%u:%.*s] status[%s => %s] VClust[%u:%.*s] type[%.*s] ", s.mVServerID,
            hatext::fieldLen(s.mVServerName, sizeof(s.mVServerName)), s.mVServerName,
            haStatus2Str(s.mOldStatus, oldText), haStatus2Str(s.mCurStatus, curText), s.mVClustID,
            hatext::fieldLen(s.mVClustName, sizeof(s.mVClustName)), s.mVClustName,
            hatext::fieldLen(s.mVClustType, sizeof(s.mVClustType)), s.mVClustType);
      b.add("VCIP[");
      // The count comes from the daemon: never more than the record holds.
      unsigned n =
          s.mVClustIpNum < HA_EVENT_VCLUST_IP_MAX ? s.mVClustIpNum : HA_EVENT_VCLUST_IP_MAX;
      for (unsigned k = 0; k < n; k++)
        b.add(k == 0 ? "%.*s" : ":%.*s",
              hatext::fieldLen(s.mVClustIp[k].mIP, sizeof(s.mVClustIp[k].mIP)), s.mVClustIp[k].mIP);
      b.add("]");
      break;
    }
    case haEventType_SERVICE:
      b.add("%s", event->u.mConn.mState == haConnState_CONNECTED ? "AVAILABLE [CONNECTED]"
                                                                 : "UNAVAILABLE [DISCONNECTED]");
      break;
    case haEventType_MODE_CHANGED:
      // The modes go out in two calls because haMode2Str returns a single static buffer; in one
      // call both would show the same mode.
      b.add("Old[%s] => ", haMode2Str(event->u.mMode.mOldMode));
      b.add("Current[%s]", haMode2Str(event->u.mMode.mCurrMode));
      break;
    // IP_INTERFACE_CHANGED, MANAGEMENT and unknown types have no case above and show only the type
    // already added.
    default:
      break;
  }
  return b.text();
}

char *haMsg2Str(const HaMsg *msg) {
  static char sBuf[1024];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("ID[%s] ", haMsgID2Str(msg->mMsgID));
  switch (msg->mMsgID) {
    case haMsgID_REGISTER:
      b.add("IPC[%s] %s", ipcID2Str(&msg->u.mReg.mID),
            msg->u.mReg.mMonitor == uTrue ? "Monitoring" : "");
      break;
    case haMsgID_NOTIFY:
      // haEvent2Str writes to its own buffer, not to this function's sBuf, so the text built so
      // far is kept.
      b.add("Event[%s]", haEvent2Str(&msg->u.mNotify));
      break;
    case haMsgID_SWITCHOVER:
    case haMsgID_SWITCHOVER_FORCE:
      if (msg->u.mSwitch.mIsAll == uTrue)
        b.add("All");
      else
        b.add("VClustID(%u) VServerID(%u)", msg->u.mSwitch.mVClustID, msg->u.mSwitch.mVServerID);
      break;
    case haMsgID_CHANGE_MODE:
      b.add("%s", haModeCmd2Str(msg->u.mModeCmd));
      break;
    case haMsgID_SET_MC_FD:
      b.add("%d", msg->u.mSetMcFd.mMcFd);
      break;
    default:
      break;
  }
  return b.text();
}
