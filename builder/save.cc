#include "save.h"

#include "blockmap.h"
#include "closing.h"
#include "gl_lumps.h"
#include "lumps.h"
#include "normal_lumps.h"
#include "reject.h"
#include "sector_sight.h"
#include "subsec.h"
#include "znodes.h"

void SaveLevel(LevelContext& lev, Node* root_node, SideTask* compress) {
  const int gl_version = lev.info.gl_version;

  // The reject reads the closed subsectors, which rounding and dropping the
  // minisegs undo.
  const bool put_reject = lev.doing_normal && (!lev.info.no_reject ||
                                               !FindLevelLump(lev, "REJECT"));
  SightMap cells;
  // Otherwise the capture only reads the tree, as the GL lumps' writers
  // do, and runs beside them.
  const bool capture_now = put_reject && gl_version == 1;
  if (capture_now) CaptureSightMap(lev, root_node, &cells);

  // Version 1 GL lumps hold integer coordinates.
  if (gl_version == 1) {
    RoundOffBspTree(lev);
    CloseRoundedSubsecs(lev);
  }

  if (lev.num_normal_vert > SOFT_LIMIT || lev.num_gl_vert > SOFT_LIMIT) {
    if (gl_version <= 2) lev.force_v5 = 1;
    MarkV5Switch(lev, LIMIT_VERTEXES | LIMIT_GL_SEGS);
  }
  if (lev.num_segs > HARD_LIMIT) {
    if (gl_version <= 2) lev.force_v5 = 1;
    MarkV5Switch(lev, LIMIT_GL_SSECT | LIMIT_GL_SEGS);
  }
  if (lev.num_nodes > SOFT_LIMIT) {
    lev.force_v5 = 1;
    MarkV5Switch(lev, LIMIT_GL_NODES);
  }

  // The compressed node lump's records are gathered, and their compression
  // started, beside the GL lumps' writing: gathered after the rounding as
  // before, they would hold the compression back until then.
  SideTask gather;
  bool compressed_ahead = false;
  if (lev.doing_normal && lev.force_v5) {
    Lump* nodes = BeginZDLump(lev);
    gather.Start(lev.pool, [&lev, root_node, nodes, compress, gl_version,
                            &compressed_ahead] {
      compressed_ahead =
          CompressZDAhead(lev, root_node, gl_version == 1, nodes, compress);
    });
  }

  SideTask capture;
  if (put_reject && !capture_now) {
    capture.Start(lev.pool, [&lev, root_node, &cells] {
      CaptureSightMap(lev, root_node, &cells);
    });
  }
  try {
    if (gl_version == 1) {
      PutVertices(lev, "GL_VERT", 1);
    } else {
      PutV2Vertices(lev, lev.force_v5);
    }
    if (lev.force_v3 || lev.force_v5) {
      PutV3Segs(lev, lev.force_v5);
      PutV3Subsecs(lev, lev.force_v5);
    } else {
      PutGLSegs(lev);
      PutSubsecs(lev, "GL_SSECT", 1);
    }
    PutNodes(lev, "GL_NODES", 1, lev.force_v5, root_node);
    CreateGLLump(lev, "GL_PVS");
  } catch (...) {
    // The capture came first: its failure is the one to report.
    capture.Wait();
    throw;
  }
  capture.Wait();

  if (!lev.doing_normal) return;

  gather.Wait();
  if (gl_version != 1) RoundOffBspTree(lev);
  NormaliseBspTree(lev);

  PutVertices(lev, "VERTEXES", 0);
  PutSectors(lev);
  PutSidedefs(lev);
  if (lev.doing_hexen) {
    PutLinedefsHexen(lev);
  } else {
    PutLinedefs(lev);
  }

  if (lev.force_v5) {
    SaveZDFormat(lev, root_node, compress, compressed_ahead);
  } else {
    PutSegs(lev);
    PutSubsecs(lev, "SSECTORS", 0);
    PutNodes(lev, "NODES", 0, 0, root_node);
  }

  PutBlockmap(lev);
  if (put_reject) PutReject(lev, &cells);
}
