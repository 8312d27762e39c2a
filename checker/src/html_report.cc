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
#include "map_picture.h"

const char REPORT_DATA_MARK[] = "<!--VORNA-CHECK-DATA-->";

namespace {

// Path coordinates are written in hundredths of a unit: fine enough for the
// fractions of GL vertices, and exact when the page sums relative steps.
int64_t Hundredths(double v) { return std::llround(v * 100); }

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

void AppendNumber(std::string* out, double v) {
  AppendHundredths(out, Hundredths(std::isfinite(v) ? v : 0));
}

// SVG path data with relative steps, so that a long level stays small.
struct PathWriter {
  std::string d;
  int64_t x = 0, y = 0;  // the current point, in hundredths
  bool after_command = true;
  char last_command = 0;

  void Coordinate(int64_t h) {
    if (h >= 0 && !after_command) d += ' ';
    AppendHundredths(&d, h);
    after_command = false;
  }
  void Command(char c) {
    if (c == last_command && c == 'l') return;  // numbers repeat a line-to
    d += c;
    last_command = c;
    after_command = true;
  }
  // Starts a subpath. A path's first relative move counts from (0,0).
  void MoveTo(Point p) {
    int64_t px = Hundredths(p.x), py = Hundredths(p.y);
    Command('m');
    Coordinate(px - x);
    Coordinate(py - y);
    x = px;
    y = py;
  }
  void LineTo(Point p) {
    int64_t px = Hundredths(p.x), py = Hundredths(p.y);
    Command('l');
    Coordinate(px - x);
    Coordinate(py - y);
    x = px;
    y = py;
  }
  bool At(Point p) const {
    return Hundredths(p.x) == x && Hundredths(p.y) == y;
  }
  void Close(Point start) {
    Command('z');
    x = Hundredths(start.x);
    y = Hundredths(start.y);
  }
};

void AppendString(std::string* out, const std::string& text) {
  *out += '"';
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

void AppendKey(std::string* out, const char* key) {
  if (out->back() != '{') *out += ',';
  *out += '"';
  *out += key;
  *out += "\":";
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
  for (size_t i = 0; i < problems.failures.size(); ++i)
    add("f", problems.failures[i],
        i < problems.failure_places.size() ? problems.failure_places[i]
                                           : Place());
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

// The console's one-line reason: the first fault of up to three kinds.
std::string Headline(const Problems& problems) {
  std::string text;
  size_t shown = 0;
  for (size_t i = 0; i < problems.failures.size() && shown < 3; ++i) {
    if (!problems.headline[i]) continue;
    if (shown++) text += "; ";
    text += problems.failures[i];
  }
  if (problems.failure_count > shown)
    text += " (+" + std::to_string(problems.failure_count - shown) + " more)";
  return text;
}

void AppendLines(std::string* out, const MapLevel& map) {
  PathWriter one, two;
  for (const MapLine& line : map.lines) {
    Point a = map.vertices[line.v1], b = map.vertices[line.v2];
    if (a.x == b.x && a.y == b.y) continue;
    PathWriter& path = (line.right >= 0 && line.left >= 0) ? two : one;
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
  AppendKey(out, "segs");
  *out += std::to_string(set.segs.size());
  AppendKey(out, "minisegs");
  *out += std::to_string(picture.minisegs);
  AppendKey(out, "subsectors");
  *out += std::to_string(set.subsectors.size());
  AppendKey(out, "nodes");
  *out += std::to_string(set.nodes.size());
  AppendKey(out, "depth");
  *out += std::to_string(picture.max_depth);
  AppendKey(out, "meanDepth");
  AppendNumber(out, picture.mean_depth);
  AppendKey(out, "splits");
  *out += std::to_string(picture.split_points.size());
  *out += "}";
}

void AppendPicture(std::string* out, const NodeSet& set,
                   const LevelPicture& picture) {
  AppendKey(out, "drawn");
  AppendString(out, set.form);
  AppendKey(out, "derived");
  *out += picture.derived ? "true" : "false";
  AppendKey(out, "subsectors");
  *out += '[';
  for (size_t s = 0; s < picture.subsectors.size(); ++s) {
    if (s) *out += ',';
    const std::vector<Point>& poly = picture.subsectors[s];
    PathWriter path;
    if (poly.size() >= 3) {
      path.d = "M";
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
  AppendKey(out, "depths");
  *out += '[';
  for (size_t s = 0; s < picture.depth.size(); ++s) {
    if (s) *out += ',';
    *out += std::to_string(picture.depth[s]);
  }
  *out += ']';
  AppendKey(out, "partitions");
  *out += '[';
  for (size_t i = 0; i < picture.partitions.size(); ++i) {
    const PartitionLine& line = picture.partitions[i];
    if (i) *out += ',';
    *out += std::to_string(line.level);
    for (double v : {line.a.x, line.a.y, line.b.x, line.b.y}) {
      *out += ',';
      AppendNumber(out, v);
    }
  }
  *out += ']';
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
  if (blockmap.present && blockmap.size >= 8) {
    *out += "{";
    AppendKey(out, "x");
    *out += std::to_string(ReadS16(blockmap.data));
    AppendKey(out, "y");
    *out += std::to_string(ReadS16(blockmap.data + 2));
    AppendKey(out, "cols");
    *out += std::to_string(ReadU16(blockmap.data + 4));
    AppendKey(out, "rows");
    *out += std::to_string(ReadU16(blockmap.data + 6));
    AppendKey(out, "bytes");
    *out += std::to_string(blockmap.size);
    *out += "}";
  } else {
    *out += "null";
  }
  const LumpData& reject = geometry.reject;
  AppendKey(out, "reject");
  if (reject.present) {
    size_t n = static_cast<size_t>(geometry.map.num_sectors);
    size_t bits = std::min(n * n, reject.size * 8), set = 0;
    for (size_t k = 0; k < bits; ++k)
      set += (reject.data[k / 8] >> (k % 8)) & 1;
    *out += "{";
    AppendKey(out, "bytes");
    *out += std::to_string(reject.size);
    AppendKey(out, "hidden");
    AppendNumber(out, n > 0 ? 100.0 * set / static_cast<double>(n * n) : 0);
    *out += "}";
  } else {
    *out += "null";
  }
}

// One level's data; `summary` gets the short entry for the table at the top.
std::string LevelData(const LevelResult& level, std::string* summary) {
  std::string out = "{";
  *summary += "{";
  AppendKey(summary, "name");
  AppendString(summary, level.name);
  AppendKey(summary, "forms");
  *summary += '[';
  for (size_t i = 0; i < level.forms.size(); ++i) {
    if (i) *summary += ',';
    AppendString(summary, level.forms[i]);
  }
  *summary += ']';
  AppendKey(summary, "failures");
  *summary += std::to_string(level.problems.failure_count);
  AppendKey(summary, "warnings");
  *summary += std::to_string(level.problems.warning_count);
  AppendKey(summary, "headline");
  AppendString(summary, Headline(level.problems));

  const LevelGeometry* geometry = level.geometry.get();
  if (geometry != nullptr) {
    const MapLevel& map = geometry->map;
    double box[4] = {1e30, 1e30, -1e30, -1e30};
    for (const MapLine& line : map.lines)
      for (uint32_t v : {line.v1, line.v2}) {
        box[0] = std::min(box[0], map.vertices[v].x);
        box[1] = std::min(box[1], map.vertices[v].y);
        box[2] = std::max(box[2], map.vertices[v].x);
        box[3] = std::max(box[3], map.vertices[v].y);
      }
    AppendKey(&out, "box");
    out += '[';
    for (int k = 0; k < 4; ++k) {
      if (k) out += ',';
      AppendNumber(&out, box[k]);
    }
    out += ']';
    AppendKey(&out, "vertices");
    out += std::to_string(map.vertices.size());
    AppendKey(&out, "lines");
    out += std::to_string(map.lines.size());
    AppendKey(&out, "sectors");
    out += std::to_string(map.num_sectors);
    AppendLines(&out, map);

    // GL nodes give closed subsectors, so they make the better picture.
    size_t drawn = 0;
    for (size_t i = 0; i < geometry->node_sets.size(); ++i)
      if (geometry->node_sets[i].gl) {
        drawn = i;
        break;
      }
    std::vector<LevelPicture> pictures;
    for (const NodeSet& set : geometry->node_sets)
      pictures.push_back(DrawNodeSet(map, set));
    AppendKey(&out, "sets");
    out += '[';
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (i) out += ',';
      AppendSetFigures(&out, geometry->node_sets[i], pictures[i]);
    }
    out += ']';
    AppendKey(summary, "lines");
    *summary += std::to_string(map.lines.size());
    if (!pictures.empty()) {
      AppendKey(summary, "drawn");
      AppendSetFigures(summary, geometry->node_sets[drawn], pictures[drawn]);
      AppendKey(&out, "drawing");
      out += '{';
      AppendPicture(&out, geometry->node_sets[drawn], pictures[drawn]);
      out += '}';
    }
    AppendLumpFigures(&out, *geometry);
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
  if (fflush(file.get()) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + strerror(errno);
  return ok;
}
