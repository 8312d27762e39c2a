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

  // Each lump's records are made beside the others' (they read the level
  // alone), and the lumps are then created, the host ticked and the records
  // checked in turn: what a lump's records were to fail on is reported when
  // its turn comes, after the failures of the lumps before it.
  const bool v3_segs = lev.force_v3 || lev.force_v5;
  const int do_v5 = lev.force_v5;
  ThreadPool* pool = lev.pool;
  RecordsAhead gl_vert, gl_segs, gl_ssect, gl_nodes;
  if (gl_version == 1) {
    gl_vert.Start(pool,
                  [&lev](LumpRecords* out) { MakeVertices(lev, 1, out); });
  } else {
    gl_vert.Start(pool, [&lev, do_v5](LumpRecords* out) {
      MakeV2Vertices(lev, do_v5, out);
    });
  }
  if (v3_segs) {
    gl_segs.Start(
        pool, [&lev, do_v5](LumpRecords* out) { MakeV3Segs(lev, do_v5, out); });
    gl_ssect.Start(pool, [&lev, do_v5](LumpRecords* out) {
      MakeV3Subsecs(lev, do_v5, out);
    });
  } else {
    gl_ssect.Start(pool, [&lev](LumpRecords* out) { MakeSubsecs(lev, out); });
  }
  gl_nodes.Start(pool, [&lev, do_v5, root_node](LumpRecords* out) {
    MakeNodes(lev, do_v5, root_node, out);
  });
  // The map lumps need nothing of the tree.
  RecordsAhead sectors, sidedefs, linedefs;
  if (lev.doing_normal) {
    sectors.Start(pool, [&lev](LumpRecords* out) { MakeSectors(lev, out); });
    sidedefs.Start(pool, [&lev](LumpRecords* out) { MakeSidedefs(lev, out); });
    if (lev.doing_hexen) {
      linedefs.Start(pool,
                     [&lev](LumpRecords* out) { MakeLinedefsHexen(lev, out); });
    } else {
      linedefs.Start(pool,
                     [&lev](LumpRecords* out) { MakeLinedefs(lev, out); });
    }
  }

  try {
    if (gl_version == 1) {
      PutVertices(lev, "GL_VERT", 1, &gl_vert);
    } else {
      PutV2Vertices(lev, do_v5, &gl_vert);
    }
    if (v3_segs) {
      PutV3Segs(lev, do_v5, &gl_segs);
      PutV3Subsecs(lev, do_v5, &gl_ssect);
    } else {
      PutGLSegs(lev);
      PutSubsecs(lev, "GL_SSECT", 1, &gl_ssect);
    }
    PutNodes(lev, "GL_NODES", 1, do_v5, root_node, &gl_nodes);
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
  // The vertices are final once rounded; the normal nodes once normalised.
  RecordsAhead vertexes, segs, ssectors, nodes;
  vertexes.Start(pool, [&lev](LumpRecords* out) { MakeVertices(lev, 0, out); });
  NormaliseBspTree(lev);
  if (!lev.force_v5) {
    segs.Start(pool, [&lev](LumpRecords* out) { MakeSegs(lev, out); });
    ssectors.Start(pool, [&lev](LumpRecords* out) { MakeSubsecs(lev, out); });
    nodes.Start(pool, [&lev, root_node](LumpRecords* out) {
      MakeNodes(lev, 0, root_node, out);
    });
  }

  PutVertices(lev, "VERTEXES", 0, &vertexes);
  PutSectors(lev, &sectors);
  PutSidedefs(lev, &sidedefs);
  if (lev.doing_hexen) {
    PutLinedefsHexen(lev, &linedefs);
  } else {
    PutLinedefs(lev, &linedefs);
  }

  if (lev.force_v5) {
    SaveZDFormat(lev, root_node, compress, compressed_ahead);
  } else {
    PutSegs(lev, &segs);
    PutSubsecs(lev, "SSECTORS", 0, &ssectors);
    PutNodes(lev, "NODES", 0, 0, root_node, &nodes);
  }

  PutBlockmap(lev);
  if (put_reject) PutReject(lev, &cells);
}
