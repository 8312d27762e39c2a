// The simple REJECT lump: sectors in different connected groups never see
// each other.
#ifndef VORNA_BUILDER_REJECT_H_
#define VORNA_BUILDER_REJECT_H_

#include <cstdint>

#include "level.h"

void PutReject(LevelContext& lev);

// The size in bytes of the matrix for `num_sectors` sectors.
int64_t RejectMatrixSize(int64_t num_sectors);

#endif  // VORNA_BUILDER_REJECT_H_
