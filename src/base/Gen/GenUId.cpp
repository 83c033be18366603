/*
 * Compiles GenUId<GenUInt> once here, matching the header's extern template.
 */
#include "base/Gen/GenUId.h"

template class GenUId<GenUInt>;
