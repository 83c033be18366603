#include "base/Gen/GenPId.h"

// The reference instance, compiled once here.
template class GenPId<GenUInt>;
