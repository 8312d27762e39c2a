/*
 * Splices JSON and SVG path text into a ready HTML page at its data mark and writes the result to
 * disk. Most helpers append to a string that the caller owns, and the last character already there
 * decides whether a comma is due, so the order of calls is the order of the output. Each level
 * feeds two strings at once: its own data and its entry in the shared summary. Both grow in one
 * loop, but the summary element is written first and the level elements follow it.
 */
#include "html_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "geometry.h"
#include "map_picture.h"

// Only the first occurrence in REPORT_PAGE is replaced; a second one would be copied out as page
// text.
const char REPORT_DATA_MARK[] = "<!--VORNA-CHECK-DATA-->";

namespace {

// Path coordinates are written in hundredths of a unit: fine enough for the
// fractions of GL vertices, and exact when the page sums relative steps.
int64_t Hundredths(double v) { return std::llround(v * 100); }

// Writes h / 100 in the fewest digits: 1200 gives "12", 1250 gives "12.5" and 1205 gives "12.05".
// The sign goes out before the division, because -5 / 100 is 0 and would lose it; this way -5
// gives "-0.05".
void AppendHundredths(std::string* out, int64_t h) {
  if (h < 0) {
    *out += '-';
    h = -h;
  }
  *out += std::to_string(h / 100);
  int frac = static_cast<int>(h % 100);
  if (frac == 0) return;
  char buffer[8];
  if (frac % 10 == 0)
    snprintf(buffer, sizeof buffer, ".%d", frac / 10);
  else
    snprintf(buffer, sizeof buffer, ".%02d", frac);
  *out += buffer;
}

// JSON has no infinity or NaN, so those become 0.
void AppendNumber(std::string* out, double v) {
  AppendHundredths(out, Hundredths(std::isfinite(v) ? v : 0));
}

// SVG path data with relative steps, so that a long level stays small.
struct PathWriter {
  std::string d;
  int64_t x = 0, y = 0;  // the current point, in hundredths
  // True while the text ends in a command letter, after which a number needs no separator.
  bool after_command = true;
  char last_command = 0;

  // A minus sign separates numbers by itself, so 5 and -3 after 'l' give "l5-3", while 5 and 3
  // give "l5 3".
  void Coordinate(int64_t h) {
    if (h >= 0 && !after_command) d += ' ';
    AppendHundredths(&d, h);
    after_command = false;
  }
  void Command(char c) {
    // Returning early leaves after_command false, so the next number still gets its space. A
    // repeated 'm' must be written out, since SVG reads further pairs after a move as line-tos.
    if (c == last_command && c == 'l') return;  // numbers repeat a line-to
    d += c;
    last_command = c;
    after_command = true;
  }
  // A relative move ('m') or line-to ('l') to p.
  void Step(char command, Point p) {
    // The step is the difference of two rounded positions, not a rounded difference, so errors
    // don't add up: x at 0, 0.004 and 0.008 gives steps 0 and 0.01, where rounding each step alone
    // would give 0 twice.
    int64_t px = Hundredths(p.x), py = Hundredths(p.y);
    Command(command);
    Coordinate(px - x);
    Coordinate(py - y);
    x = px;
    y = py;
  }
  // Starts a subpath. A path's first relative move counts from (0,0).
  void MoveTo(Point p) { Step('m', p); }
  void LineTo(Point p) { Step('l', p); }
  // Compares after rounding, as the path text does. A fresh path reports (0,0) although nothing
  // has been written yet.
  bool At(Point p) const {
    return Hundredths(p.x) == x && Hundredths(p.y) == y;
  }
  // In SVG 'z' takes the current point back to the start of the subpath, so x and y must follow it
  // or the next relative step would be off. `start` must be the point that subpath began at.
  void Close(Point start) {
    Command('z');
    x = Hundredths(start.x);
    y = Hundredths(start.y);
  }
};

void AppendString(std::string* out, const std::string& text) {
  *out += '"';
  // Unsigned, because a negative char would pass the c < 0x20 test and print as more than four hex
  // digits. Bytes from 0x80 up are copied unchanged.
  for (unsigned char c : text) {
    // "<" and ">" are escaped too: the JSON sits inside a script element.
    if (c == '"' || c == '\\' || c < 0x20 || c == '<' || c == '>' || c == '&') {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04x", c);
      *out += buffer;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

// `out` must already hold the object's opening brace, since back() needs a non-empty string. The
// key is not escaped.
void AppendKey(std::string* out, const char* key) {
  if (out->back() != '{') *out += ',';
  *out += '"';
  *out += key;
  *out += "\":";
}

void AppendCount(std::string* out, const char* key, int64_t value) {
  AppendKey(out, key);
  *out += std::to_string(value);
}

void AppendProblems(std::string* out, const Problems& problems) {
  *out += '[';
  bool first = true;
  auto add = [&](const char* kind, const std::string& text,
                 const Place& place) {
    if (!first) *out += ',';
    first = false;
    *out += "[\"";
    *out += kind;
    *out += "\",";
    AppendString(out, text);
    // An entry without a place has two elements; one with a place has seven: kind, text, place
    // kind and four coordinates.
    if (place.kind != Place::NONE) {
      *out += ',';
      *out += std::to_string(static_cast<int>(place.kind));
      for (double v : {place.x0, place.y0, place.x1, place.y1}) {
        *out += ',';
        AppendNumber(out, v);
      }
    }
    *out += ']';
  };
  // The list of places may be shorter than the list of texts; the remaining texts get an empty
  // Place.
  for (size_t i = 0; i < problems.failures.size(); ++i)
    add("f", problems.failures[i],
        i < problems.failure_places.size() ? problems.failure_places[i]
                                           : Place());
  // The count can exceed the stored texts: 250 counted with 100 stored adds one entry reading "150
  // more failures not stored".
  if (problems.failure_count > problems.failures.size())
    add("f",
        std::to_string(problems.failure_count - problems.failures.size()) +
            " more failures not stored",
        Place());
  for (size_t i = 0; i < problems.warnings.size(); ++i)
    add("w", problems.warnings[i],
        i < problems.warning_places.size() ? problems.warning_places[i]
                                           : Place());
  *out += ']';
}

void AppendLines(std::string* out, const MapLevel& map) {
  PathWriter one, two;
  for (const MapLine& line : map.lines) {
    Point a = map.vertices[line.v1], b = map.vertices[line.v2];
    if (a.x == b.x && a.y == b.y) continue;
    PathWriter& path = (line.right >= 0 && line.left >= 0) ? two : one;
    // Linedefs that continue from the previous end share one subpath. The empty test covers a
    // first linedef starting at (0,0), where At is already true but path data must still open with
    // a move.
    if (!path.At(a) || path.d.empty()) path.MoveTo(a);
    path.LineTo(b);
  }
  AppendKey(out, "one");
  AppendString(out, one.d);
  AppendKey(out, "two");
  AppendString(out, two.d);
}

void AppendSetFigures(std::string* out, const NodeSet& set,
                      const LevelPicture& picture) {
  *out += "{";
  AppendKey(out, "form");
  AppendString(out, set.form);
  AppendCount(out, "segs", set.segs.size());
  AppendCount(out, "minisegs", picture.minisegs);
  AppendCount(out, "subsectors", set.subsectors.size());
  AppendCount(out, "nodes", set.nodes.size());
  AppendCount(out, "depth", picture.max_depth);
  AppendKey(out, "meanDepth");
  AppendNumber(out, picture.mean_depth);
  AppendCount(out, "splits", picture.split_points.size());
  *out += "}";
}

// One closed path per subsector, absolute from its first corner.
void AppendSubsectorPaths(std::string* out, const LevelPicture& picture) {
  *out += '[';
  for (size_t s = 0; s < picture.subsectors.size(); ++s) {
    if (s) *out += ',';
    const std::vector<Point>& poly = picture.subsectors[s];
    PathWriter path;
    // A polygon with fewer than three corners still gets an entry, an empty string, so positions
    // in the array keep matching picture.subsectors.
    if (poly.size() >= 3) {
      path.d = "M";
      // The position is set before the corner is written, so the first LineTo counts from it:
      // corners (64,32), (64,96), (128,96) give "M64 32l0 64 64 0z".
      path.x = Hundredths(poly[0].x);
      path.y = Hundredths(poly[0].y);
      path.Coordinate(path.x);
      path.Coordinate(path.y);
      path.last_command = 'M';
      for (size_t k = 1; k < poly.size(); ++k) path.LineTo(poly[k]);
      path.Close(poly[0]);
    }
    AppendString(out, path.d);
  }
  *out += ']';
}

// Each partition line as its level in the tree and its two ends.
void AppendPartitions(std::string* out, const LevelPicture& picture) {
  *out += '[';
  for (size_t i = 0; i < picture.partitions.size(); ++i) {
    const PartitionLine& line = picture.partitions[i];
    if (i) *out += ',';
    *out += std::to_string(line.level);
    // The array is flat: partition i takes the elements 5i to 5i + 4.
    for (double v : {line.a.x, line.a.y, line.b.x, line.b.y}) {
      *out += ',';
      AppendNumber(out, v);
    }
  }
  *out += ']';
}

void AppendPicture(std::string* out, const NodeSet& set,
                   const LevelPicture& picture) {
  AppendKey(out, "drawn");
  AppendString(out, set.form);
  AppendKey(out, "derived");
  *out += picture.derived ? "true" : "false";
  AppendKey(out, "subsectors");
  AppendSubsectorPaths(out, picture);
  AppendKey(out, "depths");
  *out += '[';
  for (size_t s = 0; s < picture.depth.size(); ++s) {
    if (s) *out += ',';
    *out += std::to_string(picture.depth[s]);
  }
  *out += ']';
  AppendKey(out, "partitions");
  AppendPartitions(out, picture);
  // Each point becomes a move and a zero-length "h0", as a move alone draws nothing while a
  // zero-length stroke shows with round or square caps. It leaves the current point in place, so
  // the tracked x and y stay right.
  PathWriter dots;
  for (Point p : picture.split_points) {
    dots.MoveTo(p);
    dots.Command('h');
    dots.d += '0';
  }
  AppendKey(out, "splits");
  AppendString(out, dots.d);
}

void AppendLumpFigures(std::string* out, const LevelGeometry& geometry) {
  const LumpData& blockmap = geometry.blockmap;
  AppendKey(out, "blockmap");
  // The four header words take 8 bytes; a shorter lump gives null instead of being read past its
  // end.
  if (blockmap.present && blockmap.size >= 8) {
    *out += "{";
    AppendCount(out, "x", ReadS16(blockmap.data));
    AppendCount(out, "y", ReadS16(blockmap.data + 2));
    AppendCount(out, "cols", ReadU16(blockmap.data + 4));
    AppendCount(out, "rows", ReadU16(blockmap.data + 6));
    AppendCount(out, "bytes", blockmap.size);
    *out += "}";
  } else {
    *out += "null";
  }
  const LumpData& reject = geometry.reject;
  AppendKey(out, "reject");
  if (reject.present) {
    size_t n = static_cast<size_t>(geometry.map.num_sectors);
    // The smaller bound keeps a short lump from being read past its end and leaves out padding: 3
    // sectors use 9 bits of 2 bytes. The percentage is still taken of all n * n pairs.
    size_t bits = std::min(n * n, reject.size * 8), set = 0;
    for (size_t k = 0; k < bits; ++k)
      set += (reject.data[k / 8] >> (k % 8)) & 1;
    *out += "{";
    AppendCount(out, "bytes", reject.size);
    AppendKey(out, "hidden");
    AppendNumber(out, n > 0 ? 100.0 * set / static_cast<double>(n * n) : 0);
    *out += "}";
  } else {
    *out += "null";
  }
}

// The level's entry in the table at the top of the page.
void AppendSummary(std::string* summary, const LevelResult& level) {
  // The object stays open here, because AppendNodeSets adds more keys to it before LevelData
  // closes it.
  AppendKey(summary, "name");
  AppendString(summary, level.name);
  AppendKey(summary, "forms");
  *summary += '[';
  for (size_t i = 0; i < level.forms.size(); ++i) {
    if (i) *summary += ',';
    AppendString(summary, level.forms[i]);
  }
  *summary += ']';
  AppendCount(summary, "failures", level.problems.failure_count);
  AppendCount(summary, "warnings", level.problems.warning_count);
  AppendKey(summary, "headline");
  AppendString(summary, Headline(level.problems));
}

void AppendMapFigures(std::string* out, const MapLevel& map) {
  // Without linedefs the box keeps its infinite limits, which AppendNumber turns into zeros.
  Bounds box = LineEndBounds(map);
  AppendKey(out, "box");
  const double corners[4] = {box.min_x, box.min_y, box.max_x, box.max_y};
  *out += '[';
  for (int k = 0; k < 4; ++k) {
    if (k) *out += ',';
    AppendNumber(out, corners[k]);
  }
  *out += ']';
  AppendCount(out, "vertices", map.vertices.size());
  AppendCount(out, "lines", map.lines.size());
  AppendCount(out, "sectors", map.num_sectors);
  AppendLines(out, map);
}

// The figures of every node set, and the picture of one: GL nodes give
// closed subsectors, so they make the better picture.
void AppendNodeSets(std::string* out, std::string* summary,
                    const LevelGeometry& geometry) {
  const std::vector<NodeSet>& sets = geometry.node_sets;
  // Stays 0, the first set, when none has GL nodes.
  size_t drawn = 0;
  for (size_t i = 0; i < sets.size(); ++i)
    if (sets[i].gl) {
      drawn = i;
      break;
    }
  // Every set is drawn, not just the one shown, because its minisegs, depths and splits are
  // counted from the picture.
  std::vector<LevelPicture> pictures;
  for (const NodeSet& set : sets)
    pictures.push_back(DrawNodeSet(geometry.map, set));
  AppendKey(out, "sets");
  *out += '[';
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i) *out += ',';
    AppendSetFigures(out, sets[i], pictures[i]);
  }
  *out += ']';
  AppendCount(summary, "lines", geometry.map.lines.size());
  // Must come before sets[drawn] is used: with no node sets index 0 does not exist. The level then
  // has an empty "sets" and no "drawing".
  if (pictures.empty()) return;
  AppendKey(summary, "drawn");
  AppendSetFigures(summary, sets[drawn], pictures[drawn]);
  AppendKey(out, "drawing");
  *out += '{';
  AppendPicture(out, sets[drawn], pictures[drawn]);
  *out += '}';
}

// One level's data; `summary` gets the short entry for the table at the top.
std::string LevelData(const LevelResult& level, std::string* summary) {
  std::string out = "{";
  *summary += "{";
  AppendSummary(summary, level);
  // Without geometry the level's data holds its problems alone, and its summary entry lacks the
  // line count and node figures.
  if (level.geometry != nullptr) {
    AppendMapFigures(&out, level.geometry->map);
    AppendNodeSets(&out, summary, *level.geometry);
    AppendLumpFigures(&out, *level.geometry);
  }
  AppendKey(&out, "problems");
  AppendProblems(&out, level.problems);
  out += '}';
  *summary += '}';
  return out;
}

bool WriteAll(FILE* file, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

bool WriteHtmlReport(const std::string& path, const std::string& title,
                     const CheckResult& result, std::string* error) {
  std::string page = REPORT_PAGE;
  // Looked up before the file is opened, so a page without the mark does not truncate an existing
  // report.
  size_t mark = page.find(REPORT_DATA_MARK);
  if (mark == std::string::npos) {
    *error = "the report page has no data mark";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
  if (!file) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = WriteAll(file.get(), page.substr(0, mark));

  std::string summary = "{";
  AppendKey(&summary, "title");
  AppendString(&summary, title);
  AppendKey(&summary, "fileProblems");
  AppendProblems(&summary, result.file_problems);
  AppendKey(&summary, "levels");
  summary += '[';
  std::string levels;
  for (size_t i = 0; i < result.levels.size(); ++i) {
    if (i) summary += ',';
    std::string data = LevelData(result.levels[i], &summary);
    // The number in the id is the level's position in the summary's "levels" array, which ties the
    // two together.
    levels += "<script type=\"application/json\" id=\"level-" +
              std::to_string(i) + "\">";
    levels += data;
    levels += "</script>\n";
  }
  summary += "]}";
  ok = ok &&
       WriteAll(file.get(), "<script type=\"application/json\" id=\"report\">" +
                                summary + "</script>\n");
  ok = ok && WriteAll(file.get(), levels);
  ok = ok && WriteAll(file.get(), page.substr(mark + strlen(REPORT_DATA_MARK)));
  // Writes are buffered, so a full disk may show only here; the fclose run by the unique_ptr has
  // its result dropped.
  if (fflush(file.get()) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + strerror(errno);
  return ok;
}
