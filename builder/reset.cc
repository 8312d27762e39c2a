#include "reset.h"

#include "level.h"
#include "seg.h"
#include "system.h"
#include "wad.h"

void VornaResetForTests() {
  // The order of the driver's own clean-up after a level, then after a file.
  FreeLevel();
  FreeQuickAllocCuts();
  FreeQuickAllocSupers();
  CloseWads();
  cur_info = nullptr;
  cur_funcs = nullptr;
  cur_comms = nullptr;
}
