// Writes the seeds of the whole-program target: the small WADs of the other
// targets' corpus and the sample WAD under a spread of command lines.
//   make_prog_corpus <out dir> <dir of wad seeds> <sample.wad>
#include <cstdio>
#include <string>
#include <vector>

#include "prog_input.h"

namespace {

using namespace prog;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened ends the program with status 1, so a missing seed WAD stops main
// before it writes its first seed.
Bytes Read(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

void Put(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // Closing is part of the check, since buffered bytes may fail to reach the file only then.
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::printf("%s: %zu bytes\n", path.c_str(), b.size());
}

Case Make(uint32_t flags, int version, int output, int spelling = S_PLAIN) {
  Case c;
  c.flags = flags;
  c.version = version;
  c.output = output;
  c.spelling = spelling;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(
        stderr,
        "usage: make_prog_corpus <out dir> <wad seed dir> <sample.wad>\n");
    return 2;
  }
  const std::string out = argv[1], wads = argv[2];
  const Bytes room = Read(wads + "/room.wad"),
              grouping = Read(wads + "/grouping.wad"),
              two = Read(wads + "/two_levels.wad"),
              hexen = Read(wads + "/hexen.wad"),
              nodes = Read(wads + "/with_nodes.wad"), sample = Read(argv[3]);

  // wad points at one of main's vectors, which outlive the seeds; c is a copy, so main can go on
  // changing its own Case after each push.
  struct Seed {
    const char* name;
    Case c;
    const Bytes* wad;
  };
  std::vector<Seed> seeds;
  // Every WAD as a user first runs it, and as a full rebuild.
  const std::pair<const char*, const Bytes*> all[] = {
      {"room", &room},   {"grouping", &grouping}, {"two", &two},
      {"hexen", &hexen}, {"with_nodes", &nodes},  {"sample", &sample}};
  for (const auto& [name, wad] : all) {
    seeds.push_back({name, Make(0, V_NONE, O_NONE), wad});
    // -normal needs a WAD output: MakePlan counts O_NONE as a GWA output and expects the program
    // to refuse that pair.
    seeds.push_back({name, Make(F_NORMAL, V_5, O_WAD), wad});
  }
  Case c = Make(F_QUIET | F_FAST | F_FACTOR | F_NOPROG | F_WARN | F_PACKSIDES,
                V_3, O_WAD);
  // FactorText computes 1 + 19 % 32 = 20.
  c.factor = 19;  // -factor 20
  seeds.push_back({"sample_options", c, &sample});
  c = Make(F_LOADALL | F_KEEPSECT | F_NOPRUNE | F_MAXBLOCK | F_IGNORED, V_1,
           O_LINK, S_ALIAS);
  // MaxblockText adds 1000 to values up to 63000.
  c.maxblock = 31000;  // -maxblock 32000
  seeds.push_back({"room_link_alias", c, &room});
  c = Make(0, V_NONE, O_NONE);
  c.num_extra = 2;
  c.extra[0] = E_COPY;
  c.extra[1] = E_COPY;
  seeds.push_back({"two_several", c, &two});
  // The tail from the end on is empty: the second input is no WAD, after
  // the first was built.
  c.num_extra = 1;
  c.extra[0] = E_REST;
  // MakePlan cuts the WAD at split % (size + 1), so a split equal to the size leaves everything in
  // the first input. The cast keeps that value only for a sample of at most 65535 bytes.
  c.split = static_cast<uint16_t>(sample.size());
  seeds.push_back({"sample_then_empty", c, &sample});
  seeds.push_back(
      {"nodes_in_place", Make(F_FAST | F_STALE_GWA, V_2, O_SAME), &nodes});
  seeds.push_back(
      {"hexen_forced", Make(F_HEXEN | F_OPTIONS_LAST, V_NONE, O_GWA), &hexen});
  seeds.push_back(
      {"grouping_double",
       Make(F_FORCEGWA | F_NOREJECT | F_OUTPUT_EXISTS, V_5X, O_WAD, S_DOUBLE),
       &grouping});
  seeds.push_back({"sample_case_abs",
                   Make(F_NORMAL | F_ABSOLUTE | F_NO_EXTENSION, V_NONE,
                        O_SAME_CASE, S_UPPER),
                   &sample});
  seeds.push_back(
      {"room_twice", Make(F_NORMAL | F_TWICE, V_2, O_SAME_PATH), &room});
  c = Make(F_HELP, V_NONE, O_NONE);
  // MakePlan takes (choice >> 4) & 7 = 3 as the index of the first word; indexes below 6 must give
  // exit status 1.
  c.choice = 3 << 4;  // --help
  seeds.push_back({"room_help", c, &room});
  // MakePlan expects a refusal for this seed and the next: an unsupported version, then a missing
  // output directory.
  seeds.push_back({"room_v4", Make(0, V_4, O_WAD), &room});
  seeds.push_back({"room_no_dir", Make(F_NORMAL, V_NONE, O_NO_DIR), &room});

  for (const Seed& s : seeds) {
    std::string name = s.name;
    // These names occur twice in seeds, and without a suffix the second file would overwrite the
    // first. A WAD added to all needs its name here too.
    if (name == "room" || name == "grouping" || name == "two" ||
        name == "hexen" || name == "with_nodes" || name == "sample") {
      name += s.c.flags & F_NORMAL ? "_normal_v5" : "_gwa";
    }
    Put(out + "/" + name + ".bin", Encode(s.c, *s.wad));
  }
  return 0;
}
