// Loading a level: its records from the map lumps in the Doom or the Hexen
// layout, the choices that follow from what the level holds (normal nodes
// built or kept, the layout, the GL version), the input's own nodes in fast
// mode, and the analysis of the loaded records.
#ifndef VORNA_BUILDER_LEVEL_LOAD_H_
#define VORNA_BUILDER_LEVEL_LOAD_H_

#include "level.h"

void LoadLevel(LevelContext& lev);
bool CheckForNormalNodes(const LevelContext& lev);
void GetVertices(LevelContext& lev);
void GetSectors(LevelContext& lev);
void GetSidedefs(LevelContext& lev);
void GetLinedefs(LevelContext& lev);
void GetLinedefsHexen(LevelContext& lev);
void GetThings(LevelContext& lev);
void GetThingsHexen(LevelContext& lev);
void GetStaleNodes(LevelContext& lev);

#endif  // VORNA_BUILDER_LEVEL_LOAD_H_
