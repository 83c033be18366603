// Diagnostic helpers of the iFC store: sample records for a cluster, and a stored identity or
// iFC written to the log field by field (at DEB3).
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

Boolean FnTestInsertPUID(int mMyVCID, const char *puid, const char *prid, int priority);
Boolean FnTestInsertIFC(int MyVCID, int priority, int grpId);
void FnPrintPUID(uint32_t vcId, const char *puid);
void FnPrintIFC(uint32_t vcId, int priority, int sIfcId);
