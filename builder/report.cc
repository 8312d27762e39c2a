/*
 * Gathers limit failures on each level's record during a build and prints them as one report at
 * the end. The Mark functions OR LIMIT_ bits into three separate masks: soft, hard and V5 switch.
 * ReportFailedLevels then walks the WAD directory to see which masks are in use, and walks it
 * again for each section it prints. Marks must therefore be made before it runs, while the
 * directory and its level records still exist.
 */
#include "report.h"

namespace {

// The switch compares the whole value, so `bit` must be a single flag: a mask such as
// LIMIT_VERTEXES | LIMIT_SECTORS (0x3) matches no case and ends in InternalError.
void ReportOneOverflow(Host& host, const Lump* level, int bit, bool hard) {
  const char* phrase =
      hard ? "overflowed the absolute limit" : "overflowed the original limit";
  PrintMsg(host, "%-6s : ", level->name);
  switch (bit) {
    case LIMIT_VERTEXES:
      PrintMsg(host, "Number of Vertices %s.\n", phrase);
      break;
    case LIMIT_SECTORS:
      PrintMsg(host, "Number of Sectors %s.\n", phrase);
      break;
    // Kept without the full stop of its neighbours: the report's text.
    case LIMIT_SIDEDEFS:
      PrintMsg(host, "Number of Sidedefs %s\n", phrase);
      break;
    // Kept without the phrase: the report's text.
    case LIMIT_LINEDEFS:
      PrintMsg(host, "Number of Linedefs\n");
      break;
    case LIMIT_SEGS:
      PrintMsg(host, "Number of Segs %s.\n", phrase);
      break;
    case LIMIT_SSECTORS:
      PrintMsg(host, "Number of Subsectors %s.\n", phrase);
      break;
    case LIMIT_NODES:
      PrintMsg(host, "Number of Nodes %s.\n", phrase);
      break;
    case LIMIT_GL_VERT:
      PrintMsg(host, "Number of GL vertices %s.\n", phrase);
      break;
    case LIMIT_GL_SEGS:
      PrintMsg(host, "Number of GL segs %s.\n", phrase);
      break;
    case LIMIT_GL_SSECT:
      PrintMsg(host, "Number of GL subsectors %s.\n", phrase);
      break;
    case LIMIT_GL_NODES:
      PrintMsg(host, "Number of GL nodes %s.\n", phrase);
      break;
    case LIMIT_BAD_SIDE:
      PrintMsg(host, "One or more linedefs has a bad sidedef.\n");
      break;
    case LIMIT_BMAP_TRUNC:
      PrintMsg(host, "Blockmap area was too big - truncated.\n");
      break;
    case LIMIT_BLOCKMAP:
      PrintMsg(host, "Blockmap lump %s.\n", phrase);
      break;
    default:
      // Also reached by a marked bit that has no LIMIT_ constant, such as 0x80, so a new limit
      // needs a case here.
      InternalError("UNKNOWN LIMIT BIT: 0x%06x", bit);
  }
}

void ReportOverflows(Host& host, const Wad& wad, bool hard) {
  if (hard) {
    PrintMsg(host,
             "ERRORS.  The following levels failed to be built, and won't\n"
             "work in any Doom port (and may even crash it).\n\n");
  } else {
    PrintMsg(host,
             "POTENTIAL FAILURES.  The following levels should work in a\n"
             "modern Doom port, but may fail (or even crash) in older "
             "ports.\n\n");
  }
  for (const Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    int bits = hard ? l->level->hard_failures : l->level->soft_failures;
    // Goes from the highest bit down, and the shift from 1 to 0 ends the loop. A mask of 0x41
    // prints Nodes (0x40) before Vertices (0x1). A limit above 0x100000 would need a higher start.
    for (int bit = 0x100000; bit; bit >>= 1) {
      if (bits & bit) ReportOneOverflow(host, l, bit, hard);
    }
  }
}

void ReportV5Switches(Host& host, const Wad& wad) {
  PrintMsg(host,
           "V5 FORMAT UPGRADES.  The following levels require a Doom port\n"
           "which supports V5 GL-Nodes, otherwise they will fail (or "
           "crash).\n\n");
  for (const Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    // LIMIT_GL_SEGS has no line of its own: SaveLevel sets it only together with LIMIT_VERTEXES or
    // LIMIT_GL_SSECT, which do.
    int bits = l->level->v5_switches;
    if (bits & LIMIT_VERTEXES) {
      PrintMsg(host, "%-6s : Number of Vertices overflowed the limit.\n",
               l->name);
    }
    // Kept as "GL segs" although the bit stands for the subsector count:
    // the report's text.
    if (bits & LIMIT_GL_SSECT) {
      PrintMsg(host, "%-6s : Number of GL segs overflowed the limit.\n",
               l->name);
    }
    // Every level under the heading gets a line, also one switched for its
    // node count alone.
    if ((bits & LIMIT_GL_NODES) &&
        !(bits & (LIMIT_VERTEXES | LIMIT_GL_SSECT))) {
      PrintMsg(host, "%-6s : Number of GL nodes overflowed the limit.\n",
               l->name);
    }
  }
}

}  // namespace

// Bits add up over repeated calls, and marking one twice changes nothing.
void MarkSoftFailure(Level* level, int bits) { level->soft_failures |= bits; }

void MarkHardFailure(Level* level, int bits) { level->hard_failures |= bits; }

void MarkV5Switch(Level* level, int bits) { level->v5_switches |= bits; }

void ReportFailedLevels(Host& host, const Wad& wad) {
  // These count levels, not bits, and one level may count in all three.
  int soft = 0, hard = 0, v5 = 0;
  for (const Lump* l = wad.dir_head; l; l = l->next) {
    if (!IsNormalLevel(l)) continue;
    if (l->level->soft_failures) soft++;
    if (l->level->hard_failures) hard++;
    if (l->level->v5_switches) v5++;
  }

  PrintMsg(host, "\n");
  if (soft == 0 && hard == 0 && v5 == 0) {
    PrintMsg(host, "All levels were built successfully.\n");
    return;
  }
  PrintMsg(host, "*** Problem Report ***\n\n");
  if (soft > 0) ReportOverflows(host, wad, false);
  if (v5 > 0) {
    // The blank line separates sections, so it is printed only when an earlier one was.
    if (soft > 0) PrintMsg(host, "\n");
    ReportV5Switches(host, wad);
  }
  if (hard > 0) {
    if (soft > 0 || v5 > 0) PrintMsg(host, "\n");
    ReportOverflows(host, wad, true);
  }
  PrintMsg(host, "\nEnd of problem report.\n");
}
