/*
 * Turns the raw bytes of a WAD into a list of lumps, groups that list into levels and GL sections,
 * and reports lumps that are missing, repeated, out of order or outside the file. ReadWadBytes
 * must succeed first; GroupLevels then builds the levels, AttachGLSections adds GL sections to
 * them by name, and CheckLevelStructure and GetLump work on the result. Levels hold lump indices
 * and a pointer to their WadFile, so that WadFile must outlive them with its lump list unchanged.
 * A lump with a bad range does not stop the reading: it is kept with `inside` false and reported
 * later.
 */
#include "wad_file.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "bytes.h"

// The position in this table is the lump's rank in the order check. A level must have the first
// ten; the last two may be absent.
const char* const LEVEL_LUMP_NAMES[12] = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR", "SCRIPTS"};
// Ranked in the same way. The first four are required in a GL section, while a missing GL_PVS only
// gives a warning.
const char* const GL_LUMP_NAMES[5] = {"GL_VERT", "GL_SEGS", "GL_SSECT",
                                      "GL_NODES", "GL_PVS"};

namespace {

int LevelLumpRank(const std::string& name) {
  for (int i = 0; i < 12; ++i)
    if (name == LEVEL_LUMP_NAMES[i]) return i;
  return -1;
}

int GLLumpRank(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name == GL_LUMP_NAMES[i]) return i;
  return -1;
}

// A marker is known by the four lumps after it, not by its own name, so a level may have any name.
// With 5 lumps in the directory only i = 0 passes the bounds test.
bool IsLevelMarkerAt(const WadFile& wad, size_t i) {
  static const char* const IDENT[4] = {"THINGS", "LINEDEFS", "SIDEDEFS",
                                       "VERTEXES"};
  if (i + 4 >= wad.lumps.size()) return false;
  for (int k = 0; k < 4; ++k)
    if (wad.lumps[i + 1 + k].name != IDENT[k]) return false;
  return true;
}

// The name field is 8 bytes, and a full one such as SIDEDEFS has no terminating zero, hence the
// bound. The replaced characters are what gets stored, so later comparisons see the `?' too.
std::string LumpName(const uint8_t* p) {
  size_t n = 0;
  while (n < 8 && p[n] != 0) ++n;
  std::string name(reinterpret_cast<const char*>(p), n);
  // Names with odd bytes are printed safely.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 ||
        static_cast<unsigned char>(c) > 126)
      c = '?';
  return name;
}

// The lumps of a level (or of a GL section, `gl`): inside the file, each
// once, in order, and none missing.
void CheckSectionLumps(const LevelLumps& section, bool gl, Problems* problems) {
  std::set<std::string> seen;
  int last_rank = -1;
  for (const auto& entry : section.lumps) {
    const WadLump& lump = section.wad->lumps[entry.second];
    if (!lump.inside)
      problems->Fail(
          "lump %s of %s lies outside the file (offset %lld, length %lld)",
          entry.first.c_str(), section.name.c_str(),
          static_cast<long long>(lump.offset),
          static_cast<long long>(lump.length));
    if (!seen.insert(entry.first).second) {
      problems->Fail("lump %s appears twice in %s", entry.first.c_str(),
                     section.name.c_str());
      // A repeated lump gets this one message and takes no part in the order check.
      continue;
    }
    int rank = gl ? GLLumpRank(entry.first) : LevelLumpRank(entry.first);
    if (rank < last_rank)
      problems->Fail("lump %s of %s is out of order", entry.first.c_str(),
                     section.name.c_str());
    // Keeping the highest rank so far blames only the misplaced lump: for SECTORS (7), NODES (6),
    // REJECT (8), NODES fails and REJECT does not.
    last_rank = rank > last_rank ? rank : last_rank;
  }
  if (!gl) {
    // The classic engine finds the map lumps by their distance from the
    // marker, so the first ten must all be there.
    for (int k = 0; k < 10; ++k)
      if (seen.count(LEVEL_LUMP_NAMES[k]) == 0)
        problems->Fail("lump %s missing", LEVEL_LUMP_NAMES[k]);
  } else {
    for (int k = 0; k < 4; ++k)
      if (seen.count(GL_LUMP_NAMES[k]) == 0)
        problems->Fail("%s has no %s lump", section.name.c_str(),
                       GL_LUMP_NAMES[k]);
    if (seen.count("GL_PVS") == 0)
      problems->Warn("%s has no GL_PVS lump", section.name.c_str());
  }
}

}  // namespace

// With repeated names the first in directory order wins.
int LevelLumps::Find(const std::string& lump_name) const {
  for (const auto& entry : lumps)
    if (entry.first == lump_name) return entry.second;
  return -1;
}

LumpData GetLump(const LevelLumps& lumps, const std::string& name) {
  LumpData out;
  int index = lumps.Find(name);
  if (index < 0 || lumps.wad == nullptr) return out;
  const WadLump& lump = lumps.wad->lumps[index];
  // `present` tells a lump that is empty or outside the file (true, size 0) from one the directory
  // does not list (false). The data pointer set below goes straight into the WadFile's bytes and
  // is valid only while they stay in place.
  out.present = true;
  if (!lump.inside || lump.length == 0) return out;
  out.data = lumps.wad->bytes.data() + lump.offset;
  out.size = static_cast<size_t>(lump.length);
  return out;
}

bool ReadWadBytes(std::vector<uint8_t> bytes, const std::string& path,
                  WadFile* wad, std::string* error) {
  wad->path = path;
  wad->bytes = std::move(bytes);
  // Drops entries of an earlier read, so a failure below leaves no stale lumps.
  wad->lumps.clear();
  const std::vector<uint8_t>& b = wad->bytes;
  if (b.size() < 12) {
    *error = path + ": too short for a WAD header";
    return false;
  }
  if ((b[0] != 'I' && b[0] != 'P') || memcmp(&b[1], "WAD", 3) != 0) {
    *error = path + ": not a WAD file (bad magic)";
    return false;
  }
  wad->is_iwad = b[0] == 'I';
  // The 64-bit type keeps dir + count * 16 from overflowing. One entry at offset 12 needs a file
  // of at least 28 bytes; a count of 0 is accepted and gives no lumps.
  int64_t count = ReadS32(&b[4]);
  int64_t dir = ReadS32(&b[8]);
  if (count < 0 || dir < 0 ||
      dir + count * 16 > static_cast<int64_t>(b.size())) {
    char text[256];
    snprintf(text, sizeof text,
             ": directory (%lld entries at %lld) lies outside the file "
             "(%zu bytes)",
             static_cast<long long>(count), static_cast<long long>(dir),
             b.size());
    *error = path + text;
    return false;
  }
  wad->lumps.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[static_cast<size_t>(dir + i * 16)];
    WadLump& lump = wad->lumps[static_cast<size_t>(i)];
    lump.offset = ReadS32(e);
    lump.length = ReadS32(e + 4);
    lump.name = LumpName(e + 8);
    // An empty lump counts as inside whatever its offset, since no data is read for it. A negative
    // length fails the second test.
    lump.inside = lump.length == 0 ||
                  (lump.offset >= 0 && lump.length > 0 &&
                   lump.offset + lump.length <= static_cast<int64_t>(b.size()));
  }
  return true;
}

bool ReadWadFile(const std::string& path, WadFile* wad, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error, so the error flag must be read, and read
  // before fclose.
  bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) {
    *error = path + ": read error";
    return false;
  }
  return ReadWadBytes(std::move(bytes), path, wad, error);
}

void GroupLevels(const WadFile& wad, std::vector<WadLevel>* levels,
                 Problems* file_problems) {
  // Marks the markers and lumps taken by a level. CheckLevelStructure reports those when they lie
  // outside the file, so the loop further down leaves them out.
  std::vector<bool> owned(wad.lumps.size(), false);
  for (size_t i = 0; i < wad.lumps.size(); ++i) {
    if (!IsLevelMarkerAt(wad, i)) continue;
    WadLevel level;
    level.map.name = wad.lumps[i].name;
    level.map.wad = &wad;
    level.map.marker = static_cast<int>(i);
    owned[i] = true;
    size_t j = i + 1;
    // The run ends at the first name that is not a map lump, which may be the next marker or a GL
    // section.
    while (j < wad.lumps.size() && LevelLumpRank(wad.lumps[j].name) >= 0) {
      level.map.lumps.emplace_back(wad.lumps[j].name, static_cast<int>(j));
      owned[j] = true;
      ++j;
    }
    levels->push_back(std::move(level));
    // The loop's own ++i then continues at lump j, the first one after this level.
    i = j - 1;
  }

  size_t unaligned = 0;
  std::string first_unaligned;
  for (size_t i = 0; i < wad.lumps.size(); ++i) {
    const WadLump& lump = wad.lumps[i];
    if (lump.length > 0 && lump.offset % 4 != 0) {
      if (unaligned++ == 0) first_unaligned = lump.name;
    }
    if (!lump.inside && !owned[i])
      file_problems->Fail(
          "lump %zu `%s' (offset %lld, length %lld) lies outside the file", i,
          lump.name.c_str(), static_cast<long long>(lump.offset),
          static_cast<long long>(lump.length));
  }
  if (unaligned > 0)
    file_problems->Warn("%s: %zu lumps not aligned to 4 bytes (first `%s')",
                        wad.path.c_str(), unaligned, first_unaligned.c_str());
}

void AttachGLSections(const WadFile& gwa, std::vector<WadLevel>* levels,
                      Problems* file_problems) {
  std::vector<bool> in_section(gwa.lumps.size(), false);
  for (size_t i = 0; i < gwa.lumps.size(); ++i) {
    const std::string& name = gwa.lumps[i].name;
    // A section marker is GL_ plus a level name. The GL lumps' own names also start with GL_ and
    // must not be taken for markers.
    if (name.size() <= 3 || name.compare(0, 3, "GL_") != 0 ||
        GLLumpRank(name) >= 0)
      continue;
    LevelLumps section;
    section.name = name;
    section.wad = &gwa;
    section.marker = static_cast<int>(i);
    size_t j = i + 1;
    while (j < gwa.lumps.size() && GLLumpRank(gwa.lumps[j].name) >= 0) {
      section.lumps.emplace_back(gwa.lumps[j].name, static_cast<int>(j));
      ++j;
    }
    if (section.lumps.empty()) continue;  // an ordinary lump named GL_...
    for (size_t k = i + 1; k < j; ++k) in_section[k] = true;
    std::string level_name = name.substr(3);
    // The loop does not stop at a match, so when several levels share the name the last one gets
    // the section.
    WadLevel* owner = nullptr;
    for (WadLevel& level : *levels)
      if (level.map.name == level_name) owner = &level;
    if (owner == nullptr) {
      file_problems->Fail("%s: GL section `%s' belongs to no level",
                          gwa.path.c_str(), name.c_str());
    } else {
      owner->gl.push_back(std::move(section));
    }
    i = j - 1;
  }
  // Catches GL lumps with no section marker before their run; such lumps belong to no level and go
  // to the file's problems.
  for (size_t i = 0; i < gwa.lumps.size(); ++i)
    if (GLLumpRank(gwa.lumps[i].name) >= 0 && !in_section[i])
      file_problems->Fail(
          "%s: GL lump `%s' (entry %zu) is outside any GL section",
          gwa.path.c_str(), gwa.lumps[i].name.c_str(), i);
}

void CheckLevelStructure(const WadLevel& level, Problems* problems) {
  CheckSectionLumps(level.map, false, problems);
  for (const LevelLumps& section : level.gl) {
    CheckSectionLumps(section, true, problems);
    // Indices compare only within one file, so a section from a separate file skips this test. For
    // a marker at 0 with ten map lumps, the section's marker is expected at 11.
    if (section.wad == level.map.wad) {
      int after =
          level.map.marker + static_cast<int>(level.map.lumps.size()) + 1;
      if (section.marker != after)
        problems->Warn("%s does not directly follow the lumps of its level",
                       section.name.c_str());
    }
  }
}
