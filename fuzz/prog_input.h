// The input of the whole-program fuzzer: a header of twelve bytes that
// chooses the command line and the files around the run, then the WAD data.
//
//   0-3   flags (below), little-endian
//   4     bits 0-2 the GL-Nodes version option, 3-5 the output form,
//         6-7 the spelling of the options
//   5     bits 0-1 how many more input files, 2-3 / 4-5 / 6-7 their kinds
//   6     the -factor value
//   7-8   the -maxblock value, little-endian
//   9-10  where the WAD data splits when a second input takes its tail
//   11    small choices: the help word, the option left without its value,
//         an alias
//
// A short input reads as zero bytes past its end.
#ifndef VORNA_FUZZ_PROG_INPUT_H_
#define VORNA_FUZZ_PROG_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prog {

constexpr size_t HEADER_SIZE = 12;

enum Flag : uint32_t {
  F_QUIET = 1u << 0,
  F_FAST = 1u << 1,
  F_FACTOR = 1u << 2,
  F_NOREJECT = 1u << 3,
  F_NOPROG = 1u << 4,
  F_WARN = 1u << 5,
  F_PACKSIDES = 1u << 6,
  F_NORMAL = 1u << 7,
  F_LOADALL = 1u << 8,
  F_NONORMAL = 1u << 9,
  F_FORCEGWA = 1u << 10,
  F_KEEPSECT = 1u << 11,
  F_NOPRUNE = 1u << 12,
  F_MAXBLOCK = 1u << 13,
  F_HEXEN = 1u << 14,
  F_IGNORED = 1u << 15,         // -fresh or -keepdummy
  F_OPTIONS_LAST = 1u << 16,    // the options follow the file names
  F_STALE_GWA = 1u << 17,       // in.gwa exists before the run
  F_UNKNOWN_OPTION = 1u << 18,  // -bogus
  F_MISSING_VALUE = 1u << 19,   // -factor, -maxblock or -o ends the line
  F_HELP = 1u << 20,            // a help word comes first
  F_NO_ARGS = 1u << 21,         // the program alone
  F_OUTPUT_EXISTS = 1u << 22,   // the named output holds old bytes
  F_TWICE = 1u << 23,           // run again from the same files: same result
  F_OUTPUT_IS_DIR = 1u << 24,   // the named output is a directory
  F_NO_EXTENSION = 1u << 25,    // the input is "in", not "in.wad"
  F_ABSOLUTE = 1u << 26,        // the input named by its absolute path
};

enum Version { V_NONE, V_1, V_2, V_3, V_5, V_4, V_9, V_5X };

enum Output {
  O_NONE,       // a GWA file beside the input
  O_WAD,        // -o out.wad
  O_GWA,        // -o out.gwa
  O_SAME,       // -o <the input's name>
  O_SAME_PATH,  // -o ./<the input's name>
  O_LINK,       // -o link.wad, a symbolic link to the input
  O_SAME_CASE,  // -o <the input's name in capitals>
  O_NO_DIR,     // -o nodir/out.wad, in a directory that does not exist
};

enum Spelling { S_PLAIN, S_DOUBLE, S_UPPER, S_ALIAS };

enum Extra {
  E_REST,     // the tail of the WAD data, from the split point on
  E_COPY,     // the same bytes as the first input
  E_MISSING,  // a name with no file
  E_GWA,      // an existing file whose name ends in .gwa
};

struct Case {
  uint32_t flags = 0;
  int version = V_NONE;
  int output = O_NONE;
  int spelling = S_PLAIN;
  int num_extra = 0;
  int extra[3] = {0, 0, 0};
  uint8_t factor = 0;
  uint16_t maxblock = 0;
  uint16_t split = 0;
  uint8_t choice = 0;
};

inline Case Decode(const uint8_t* data, size_t size) {
  uint8_t h[HEADER_SIZE] = {};
  for (size_t i = 0; i < HEADER_SIZE && i < size; i++) h[i] = data[i];
  Case c;
  c.flags =
      h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
  c.version = h[4] & 7;
  c.output = (h[4] >> 3) & 7;
  c.spelling = h[4] >> 6;
  c.num_extra = h[5] & 3;
  for (int i = 0; i < 3; i++) c.extra[i] = (h[5] >> (2 + 2 * i)) & 3;
  c.factor = h[6];
  c.maxblock = static_cast<uint16_t>(h[7] | (h[8] << 8));
  c.split = static_cast<uint16_t>(h[9] | (h[10] << 8));
  c.choice = h[11];
  return c;
}

inline std::vector<uint8_t> Encode(const Case& c,
                                   const std::vector<uint8_t>& wad) {
  std::vector<uint8_t> out(HEADER_SIZE);
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(c.flags >> (8 * i));
  out[4] = static_cast<uint8_t>((c.version & 7) | ((c.output & 7) << 3) |
                                (c.spelling << 6));
  out[5] =
      static_cast<uint8_t>((c.num_extra & 3) | ((c.extra[0] & 3) << 2) |
                           ((c.extra[1] & 3) << 4) | ((c.extra[2] & 3) << 6));
  out[6] = c.factor;
  out[7] = static_cast<uint8_t>(c.maxblock);
  out[8] = static_cast<uint8_t>(c.maxblock >> 8);
  out[9] = static_cast<uint8_t>(c.split);
  out[10] = static_cast<uint8_t>(c.split >> 8);
  out[11] = c.choice;
  out.insert(out.end(), wad.begin(), wad.end());
  return out;
}

}  // namespace prog

#endif  // VORNA_FUZZ_PROG_INPUT_H_
