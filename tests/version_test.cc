// `vorna -version`: the version line alone, whatever follows, status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorna.h"
#include "wad_builder.h"

namespace {

TEST(VersionTest, VersionWords) {
  vt::TempDir dir;
  for (const char* word : {"-version", "--version", "-VERSION", "--Version"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{word},
          std::vector<std::string>{word, "missing.wad", "-bogus"}}) {
      vt::RunResult r = vt::RunVorna(args, dir.path());
      EXPECT_EQ(r.status, 0) << word;
      EXPECT_EQ(r.out, std::string("vorna ") + VORNA_VERSION + "\n") << word;
      EXPECT_EQ(r.err, "") << word;
    }
  }
}

// Only as the first argument: elsewhere it is an unknown option, and a
// near spelling is no version word.
TEST(VersionTest, OtherPlacesAndSpellings) {
  vt::TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "-version"},
        std::vector<std::string>{"-versions"},
        std::vector<std::string>{"---version"}}) {
    vt::RunResult r = vt::RunVorna(args, dir.path());
    EXPECT_EQ(r.status, 5) << args[0];
    EXPECT_NE(r.err.find("Unknown option"), std::string::npos) << r.err;
  }
}

}  // namespace
