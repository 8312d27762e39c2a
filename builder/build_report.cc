/*
 * Collects figures about each level of a build and renders them as one JSON document. A record
 * from NewLevelReport is filled in two steps: NoteLevelStart takes the input counts and starts the
 * clock, and NoteLevelBuilt reads the results from the context, the lumps and the level's marks.
 * The loaded and built flags then decide which parts LevelJson fills in, sets to null or leaves
 * out. AddLevelReport hands the record to the build's list, which BuildReportJson walks at the end
 * to add the totals.
 */
#include "build_report.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "lumps.h"
#include "node.h"
#include "threads.h"

namespace {

using Json = nlohmann::ordered_json;

// The document's own version: raised when a field changes meaning or goes.
constexpr int REPORT_FORMAT = 1;

// Whole entries of the map lumps, as the loader reads them.
constexpr int THING_SIZE = 10;
constexpr int HEXEN_THING_SIZE = 20;
constexpr int VERTEX_SIZE = 4;
constexpr int LINEDEF_SIZE = 14;
constexpr int HEXEN_LINEDEF_SIZE = 16;
constexpr int SIDEDEF_SIZE = 30;
constexpr int SECTOR_SIZE = 26;

// GL seg entries: 16-bit (versions 1 and 2) and 32-bit (3 and 5, with a
// magic word before them in version 3); where their linedef number is.
constexpr int GL_SEG_SIZE = 10;
constexpr int GL_SEG_LINEDEF_AT = 4;
constexpr int V3_SEG_SIZE = 16;
constexpr int V3_SEG_LINEDEF_AT = 8;
constexpr int V3_MAGIC_SIZE = 4;
// The 16-bit linedef number that marks a seg lying on no linedef, a miniseg.
constexpr int NO_LINEDEF = 0xFFFF;

// Blockmap words: the header, and the ends of a block's list.
constexpr int BLOCKMAP_HEADER_WORDS = 4;
constexpr int BLOCK_LIST_END = 0xFFFF;

struct LimitName {
  int bit;
  const char* name;
  const char* description;
};
// Limits() finds names only through this table, so a LIMIT_ bit without a row here would not show
// up in the report.
constexpr LimitName LIMIT_NAMES[] = {
    {LIMIT_VERTEXES, "VERTEXES", "number of vertices"},
    {LIMIT_SECTORS, "SECTORS", "number of sectors"},
    {LIMIT_SIDEDEFS, "SIDEDEFS", "number of sidedefs"},
    {LIMIT_LINEDEFS, "LINEDEFS", "number of linedefs"},
    {LIMIT_SEGS, "SEGS", "number of segs"},
    {LIMIT_SSECTORS, "SSECTORS", "number of subsectors"},
    {LIMIT_NODES, "NODES", "number of nodes"},
    {LIMIT_GL_VERT, "GL_VERT", "number of GL vertices"},
    {LIMIT_GL_SEGS, "GL_SEGS", "number of GL segs"},
    {LIMIT_GL_SSECT, "GL_SSECT", "number of GL subsectors"},
    {LIMIT_GL_NODES, "GL_NODES", "number of GL nodes"},
    {LIMIT_BAD_SIDE, "BAD_SIDEDEF", "a linedef has a sidedef without a sector"},
    {LIMIT_BMAP_TRUNC, "BLOCKMAP_TRUNCATED", "blockmap area truncated"},
    {LIMIT_BLOCKMAP, "BLOCKMAP", "blockmap lump size"},
};

// A missing lump counts as 0, and a partial entry at the end is ignored: 45 bytes of 10-byte
// things are 4.
int Entries(const Lump* lump, int size) {
  return lump ? lump->length / size : 0;
}

// Joins the bytes low one first, so the result depends on neither the host's byte order nor the
// alignment of p.
int ReadU16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The GL segs written, and those of them on no linedef.
void CountGLSegs(const LevelContext& lev, LevelReport& r) {
  // The counts are taken from the lump's bytes; without a GL marker, lump or data they stay at the
  // record's 0.
  const Lump* lump =
      lev.gl_marker ? FindChildLump(lev.gl_marker->level, "GL_SEGS") : nullptr;
  if (!lump || !lump->data) return;
  const bool wide = lev.force_v3 || lev.force_v5;
  const int size = wide ? V3_SEG_SIZE : GL_SEG_SIZE;
  const int at = wide ? V3_SEG_LINEDEF_AT : GL_SEG_LINEDEF_AT;
  // Version 5 wins when both flags are set, so the magic word is skipped for version 3 alone.
  const int skip = (lev.force_v3 && !lev.force_v5) ? V3_MAGIC_SIZE : 0;
  if (lump->length < skip) return;
  // For example, a version 3 lump of 52 bytes gives (52 - 4) / 16 = 3 segs.
  r.gl_segs = (lump->length - skip) / size;
  for (int i = 0; i < r.gl_segs; i++) {
    if (ReadU16(lump->data + skip + i * size + at) == NO_LINEDEF) r.minisegs++;
  }
}

// The share of words that sharing equal block lists saved, in whole percent,
// from the lump as written: each block's list counted as if it had its own.
int BlockmapCompression(const Lump* lump, int block_count) {
  // Two blocks sharing the list 0, 5, 0xFFFF take 4 + 2 + 3 = 9 words; with a list each they would
  // take 12, so the result is (12 - 9) * 100 / 12 = 25.
  const int words = lump->length / 2;
  // A lump too short for its own table of list offsets is not read at all.
  if (words < BLOCKMAP_HEADER_WORDS + block_count) return 0;
  const uint8_t* data = lump->data;
  // 64 bits, because a long shared list is added once per block and the difference is later
  // multiplied by 100.
  int64_t unshared = BLOCKMAP_HEADER_WORDS + block_count;
  for (int i = 0; i < block_count; i++) {
    // The table holds word offsets from the start of the lump; the + 1 steps over the word that
    // opens a list.
    int at = ReadU16(data + 2 * (BLOCKMAP_HEADER_WORDS + i)) + 1;
    int count = 0;
    // The bound on `at` ends the walk when an offset points past the lump or a list lacks its end
    // word.
    while (at < words && ReadU16(data + 2 * at) != BLOCK_LIST_END) {
      at++;
      count++;
    }
    // The 2 are the opening word and the end word, which the loop does not count.
    unshared += count + 2;
  }
  const int64_t saved = (unshared - words) * 100 / unshared;
  // A lump with more words than its lists account for gives a negative share; it becomes 0, since
  // the record keeps -1 for "no figure".
  return saved < 0 ? 0 : static_cast<int>(saved);
}

std::string Trimmed(const char* text) {
  // A std::string must not be made from a null pointer, so null is taken as empty text.
  std::string s = text ? text : "";
  const char* blank = " \t\r\n";
  const size_t first = s.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  // For "  ab\n" the first kept place is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

Json Warnings(const std::vector<CapturedWarning>& list) {
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const CapturedWarning& w : list) {
    out.push_back(
        {{"class", w.serious ? "serious" : "minor"}, {"text", w.text}});
  }
  return out;
}

Json Limits(const LevelReport& r) {
  Json out = Json::array();
  const std::pair<const char*, int> classes[] = {{"soft", r.soft_failures},
                                                 {"v5", r.v5_switches},
                                                 {"hard", r.hard_failures}};
  // A bit set in several classes is listed once for each: a limit that is both soft and hard gives
  // two entries.
  for (const auto& [name, bits] : classes) {
    for (const LimitName& l : LIMIT_NAMES) {
      if (!(bits & l.bit)) continue;
      out.push_back(
          {{"name", l.name}, {"class", name}, {"description", l.description}});
    }
  }
  return out;
}

// Why a level went to version 5, as the problem report words it.
Json V5Reasons(int bits) {
  Json out = Json::array();
  if (bits & LIMIT_VERTEXES) out.push_back("vertices");
  if (bits & LIMIT_GL_SSECT) out.push_back("segs");
  if (bits & LIMIT_GL_NODES) out.push_back("nodes");
  return out;
}

// Keeps the key in the document with null as its value. The value is worked out before the call
// even when `set` is false, so it must be computable then too.
Json NullUnless(bool set, const Json& value) { return set ? value : Json(); }

// The ordered JSON type keeps keys as they are inserted, so the order of these assignments is the
// order in the document.
Json LevelJson(const LevelReport& r, const BuildInfo& info) {
  Json level;
  level["name"] = r.name;
  level["completed"] = r.built;
  level["format"] = NullUnless(r.loaded, r.hexen ? "hexen" : "doom");
  level["input"] = NullUnless(r.loaded, Json{{"things", r.things},
                                             {"vertices", r.vertices},
                                             {"linedefs", r.linedefs},
                                             {"sidedefs", r.sidedefs},
                                             {"sectors", r.sectors}});
  level["warnings"] = Warnings(r.warnings);
  // An unfinished level ends here: the keys below are absent, not null, because their fields were
  // never set.
  if (!r.built) return level;

  level["normal_nodes"] =
      r.normal_built ? "built" : (info.gwa_mode ? "none" : "kept");
  level["gl_version"] = r.gl_version;
  level["raised_to_v5"] = r.raised_to_v5;
  level["v5_reasons"] = V5Reasons(r.v5_switches);
  level["output"] = {{"segs", NullUnless(r.normal_built, r.segs)},
                     {"gl_segs", r.gl_segs},
                     {"minisegs", r.minisegs},
                     {"subsectors", r.subsectors},
                     {"nodes", r.nodes},
                     {"normal_vertices", r.normal_vertices},
                     {"gl_vertices", r.gl_vertices}};
  level["tree_heights"] = NullUnless(
      r.has_tree, Json{{"left", r.left_height}, {"right", r.right_height}});
  level["blockmap"] = NullUnless(
      r.normal_built,
      Json{{"width", r.block_w},
           {"height", r.block_h},
           {"bytes", r.blockmap_bytes},
           {"compression",
            NullUnless(r.blockmap_compression >= 0, r.blockmap_compression)},
           {"truncated", (r.soft_failures & LIMIT_BMAP_TRUNC) != 0},
           {"overflowed", (r.soft_failures & LIMIT_BLOCKMAP) != 0}});
  level["reject"] = {
      {"written", r.reject_written},
      {"bytes", NullUnless(r.reject_bytes >= 0, r.reject_bytes)}};
  level["limits"] = Limits(r);
  level["seconds"] = r.seconds;
  return level;
}

// Gives the name paired with the first equal value; a code missing from the list is written as
// "unknown" rather than failing.
const char* Named(int value,
                  std::initializer_list<std::pair<int, const char*>> names) {
  for (const auto& [v, name] : names) {
    if (v == value) return name;
  }
  return "unknown";
}

Json OptionsJson(const BuildInfo& info) {
  // Turns the integer switches into JSON true and false; without it they would be written as
  // numbers.
  auto flag = [](int v) { return v != 0; };
  return {{"factor", info.factor},
          {"gl_version", info.gl_version},
          {"quiet", flag(info.quiet)},
          {"fast", flag(info.fast)},
          {"noreject", flag(info.no_reject)},
          {"noprog", flag(info.no_progress)},
          {"warn", flag(info.mini_warnings)},
          {"packsides", flag(info.pack_sides)},
          {"normal", flag(info.force_normal)},
          {"loadall", flag(info.load_all)},
          {"nonormal", flag(info.no_normal)},
          {"forcegwa", flag(info.gwa_mode)},
          {"keepsect", flag(info.keep_sect)},
          {"noprune", flag(info.no_prune)},
          {"maxblock", info.block_limit},
          {"hexen", flag(info.force_hexen)},
          {"threads", info.threads},
          {"threads_used", ThreadCount(info.threads)},
          {"optimise", Named(info.optimise, {{OPTIMISE_NONE, "none"},
                                             {OPTIMISE_SEGS, "segs"},
                                             {OPTIMISE_DEPTH, "depth"}})},
          {"fullreject", flag(info.full_reject)},
          {"strict", Named(info.strict, {{STRICT_NONE, "none"},
                                         {STRICT_SOFT, "soft"},
                                         {STRICT_HARD, "hard"}})},
          {"report", info.report_file ? Json(info.report_file) : Json()}};
}

}  // namespace

std::unique_ptr<LevelReport> NewLevelReport(const BuildReport* report,
                                            const Lump* level) {
  // Tested first, so `level` is not touched when no report is wanted.
  if (!report) return nullptr;
  auto record = std::make_unique<LevelReport>();
  record->name = level->name;
  return record;
}

LevelReport* AddLevelReport(BuildReport* report,
                            std::unique_ptr<LevelReport> record) {
  if (!report || !record) return nullptr;
  report->levels.push_back(std::move(record));
  // The list holds pointers, so the returned address stays good when later levels make the vector
  // grow.
  return report->levels.back().get();
}

LevelWarningScope::LevelWarningScope(Host& host, LevelReport* record)
    : host_(host), saved_(host.warnings) {
  // Host keeps a bare pointer into the record, so the record must outlive this scope. With a null
  // record, warnings go on to where they went before.
  if (record) host_.warnings = &record->warnings;
}

// Puts back the earlier target even if none was swapped in; nested scopes therefore undo
// themselves in reverse order.
LevelWarningScope::~LevelWarningScope() { host_.warnings = saved_; }

void NoteLevelStart(LevelContext& lev, LevelReport* record) {
  if (!record) return;
  LevelReport& r = *record;
  r.began = std::chrono::steady_clock::now();
  // As the loader decides it, before the level is loaded: a level that
  // fails to load keeps these.
  r.hexen = lev.info.force_hexen || FindLevelLump(lev, "BEHAVIOR");
  // The format must be known by now, as it sets the entry size: 200 bytes are 20 things, or 10 in
  // Hexen format.
  r.things = Entries(FindLevelLump(lev, "THINGS"),
                     r.hexen ? HEXEN_THING_SIZE : THING_SIZE);
  r.vertices = Entries(FindLevelLump(lev, "VERTEXES"), VERTEX_SIZE);
  r.linedefs = Entries(FindLevelLump(lev, "LINEDEFS"),
                       r.hexen ? HEXEN_LINEDEF_SIZE : LINEDEF_SIZE);
  r.sidedefs = Entries(FindLevelLump(lev, "SIDEDEFS"), SIDEDEF_SIZE);
  r.sectors = Entries(FindLevelLump(lev, "SECTORS"), SECTOR_SIZE);
  // Noted now because NoteLevelBuilt sees the level only after the build and could not tell
  // whether this lump came with it.
  r.had_reject = FindLevelLump(lev, "REJECT") != nullptr;
  r.loaded = true;
}

void NoteLevelBuilt(LevelContext& lev, Node* root, LevelReport* record) {
  if (!record) return;
  LevelReport& r = *record;
  r.normal_built = lev.doing_normal != 0;
  r.gl_version = lev.force_v5 ? 5 : lev.info.gl_version;
  // True only for a change: a level forced to 5 when 2 was asked for counts, one built as 5 on
  // request does not.
  r.raised_to_v5 = lev.force_v5 && lev.info.gl_version != 5;
  // Once the normal lumps are written the count is theirs.
  if (r.normal_built) r.segs = lev.num_complete_seg;
  CountGLSegs(lev, r);
  r.subsectors = lev.num_subsecs;
  r.nodes = lev.num_nodes;
  r.normal_vertices = lev.num_normal_vert;
  r.gl_vertices = lev.num_gl_vert;
  // With no root node the heights stay unset, and LevelJson writes null for them.
  if (root) {
    r.has_tree = true;
    r.left_height = ComputeBspHeight(root->l.node);
    r.right_height = ComputeBspHeight(root->r.node);
  }
  if (r.normal_built) {
    r.block_w = lev.block.block_w;
    r.block_h = lev.block.block_h;
    if (const Lump* bm = FindLevelLump(lev, "BLOCKMAP")) {
      r.blockmap_bytes = bm->length;
      // An empty lump leaves the compression at -1, which the document shows as null.
      if (bm->length > 0 && bm->data) {
        r.blockmap_compression = BlockmapCompression(bm, lev.block.block_count);
      }
    }
    // False in one case only: no_reject was asked for and the level already had a REJECT lump.
    r.reject_written = !lev.info.no_reject || !r.had_reject;
  }
  // In GWA mode the size stays at -1 and is reported as null.
  if (!lev.info.gwa_mode) {
    if (const Lump* reject = FindLevelLump(lev, "REJECT")) {
      r.reject_bytes = reject->length;
    }
  }
  const Level* marks = lev.lump->level;
  r.soft_failures = marks->soft_failures;
  r.hard_failures = marks->hard_failures;
  r.v5_switches = marks->v5_switches;
  // Needs the start time set by NoteLevelStart. The steady clock does not jump when the system
  // time is changed.
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - r.began)
          .count();
  // Set last, as BuildReportJson takes a final record without it for the level where the build
  // stopped.
  r.built = true;
}

// Reduces each mask to one bit for its class: two different soft limits still give a single
// LIMITS_SOFT.
int LimitFailureBits(const Level* level) {
  int bits = 0;
  if (level->soft_failures) bits |= LIMITS_SOFT;
  if (level->hard_failures) bits |= LIMITS_HARD;
  if (level->v5_switches) bits |= LIMITS_V5;
  return bits;
}

std::string BuildReportJson(const BuildReport& report, const BuildInfo& info,
                            const BuildComms& comms, int result,
                            const char* fatal) {
  Json build;
  build["report_format"] = REPORT_FORMAT;
  build["program"] = {{"name", "vorna"}, {"version", VORNA_VERSION}};
  build["input"] = info.input_file ? Json(info.input_file) : Json();
  build["output"] = {
      {"file", info.output_file ? Json(info.output_file) : Json()},
      {"form", info.gwa_mode ? "gwa" : "wad"},
      {"named", !info.missing_output},
      {"in_place", info.same_filenames != 0}};
  build["options"] = OptionsJson(info);
  // A fatal text overrides the result code, here and in the choice of the error message.
  build["result"] = fatal ? "fatal"
                          : Named(result, {{RESULT_OK, "ok"},
                                           {RESULT_UNKNOWN, "no_levels"},
                                           {RESULT_BAD_ARGS, "bad_args"},
                                           {RESULT_READ_ERROR, "read_error"},
                                           {RESULT_WRITE_ERROR, "write_error"},
                                           {RESULT_CANCELLED, "cancelled"}});
  if (fatal || result != RESULT_OK) {
    // A level that did not finish is where the build stopped.
    const LevelReport* last =
        report.levels.empty() ? nullptr : report.levels.back().get();
    const bool in_level = last && !last->built;
    build["error"] = {{"message", Trimmed(fatal ? fatal : comms.message)},
                      {"level", in_level ? Json(last->name) : Json()}};
  } else {
    // Written as null so that the key is there after a good build too.
    build["error"] = nullptr;
  }

  Json levels = Json::array();
  int built = 0, soft = 0, hard = 0, v5 = 0;
  double level_seconds = 0;
  for (const auto& r : report.levels) {
    levels.push_back(LevelJson(*r, info));
    // An unfinished level is listed, but it adds nothing to the totals except the plain number of
    // levels.
    if (!r->built) continue;
    built++;
    level_seconds += r->seconds;
    // Counts levels, not limits: a level with three soft failures adds one.
    if (r->soft_failures) soft++;
    if (r->hard_failures) hard++;
    if (r->v5_switches) v5++;
  }
  build["levels"] = std::move(levels);
  build["warnings"] = Warnings(report.warnings);
  // "level_seconds" sums the levels' own times, so it can exceed "seconds" when levels are built
  // side by side: two of 3 seconds each give 6 against about 3.
  build["totals"] = {
      {"levels", static_cast<int>(report.levels.size())},
      {"levels_built", built},
      {"serious_warnings", comms.serious_warnings},
      {"minor_warnings", comms.minor_warnings},
      {"levels_with_soft_failures", soft},
      {"levels_with_hard_failures", hard},
      {"levels_needing_v5", v5},
      {"limit_failures",
       {{"soft", (comms.limit_failures & LIMITS_SOFT) != 0},
        {"hard", (comms.limit_failures & LIMITS_HARD) != 0},
        {"v5", (comms.limit_failures & LIMITS_V5) != 0}}},
      {"level_seconds", level_seconds},
      {"seconds", std::chrono::duration<double>(
                      std::chrono::steady_clock::now() - report.began)
                      .count()}};
  // Indents by two and leaves UTF-8 unescaped. The replace handler puts U+FFFD for invalid bytes,
  // as in a file name, where the default would throw.
  return build.dump(2, ' ', false, Json::error_handler_t::replace);
}
