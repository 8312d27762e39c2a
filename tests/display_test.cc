// The text-console host: the exact progress bytes on standard error, and
// the calls that must draw nothing.
#include "display.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

const std::string kClear = std::string(16, ' ') + std::string(16, '\b');

std::string Drawn(const char* percent) {
  return std::string("--") + percent + "%--" + std::string(8, '\b');
}

// Runs `fn` with standard error sent to a temporary file; returns its bytes.
std::string CaptureStderr(const std::function<void()>& fn) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  if (!tmp) return "(no temporary file)";
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string bytes;
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;)
    bytes.push_back(static_cast<char>(c));
  std::fclose(tmp);
  return bytes;
}

// Closes whatever an earlier test left open, so each starts with no display.
void ResetDisplay() {
  CaptureStderr([] { TextDisplayOpen(0); });
}

TEST(DisplayTest, PercentSteps) {
  ResetDisplay();
  EXPECT_EQ(CaptureStderr([] { EXPECT_TRUE(TextDisplayOpen(DISPLAY_BUILD)); }),
            "");
  EXPECT_EQ(CaptureStderr([] { TextDisplaySetBarLimit(1, 1000); }), "");
  struct Step {
    int pos;
    std::string bytes;
  };
  const Step kSteps[] = {
      {0, kClear},
      {5, ""},
      {9, ""},
      {10, Drawn("  1")},
      {19, ""},
      {20, Drawn("  2")},
      {999, Drawn(" 99")},
      {1000, Drawn("100")},
      {1000, ""},  // the same percentage again draws nothing
      {500, Drawn(" 50")},
      {0, kClear},
  };
  for (const auto& s : kSteps) {
    EXPECT_EQ(CaptureStderr([&] { TextDisplaySetBar(1, s.pos); }), s.bytes)
        << "position " << s.pos;
  }
  EXPECT_EQ(CaptureStderr([] { TextDisplayClose(); }), kClear);
}

TEST(DisplayTest, NewLimitRedrawsSamePercentage) {
  ResetDisplay();
  std::string bytes = CaptureStderr([] {
    TextDisplayOpen(DISPLAY_FILE);
    TextDisplaySetBarLimit(1, 100);
    TextDisplaySetBar(1, 50);
    TextDisplaySetBarLimit(1, 200);
    TextDisplaySetBar(1, 100);
  });
  EXPECT_EQ(bytes, Drawn(" 50") + Drawn(" 50"));
}

// A large limit must not overflow position times 100.
TEST(DisplayTest, LargeLimit) {
  ResetDisplay();
  std::string bytes = CaptureStderr([] {
    TextDisplayOpen(DISPLAY_FILE);
    TextDisplaySetBarLimit(1, 100000000);
    TextDisplaySetBar(1, 50000000);
    TextDisplaySetBar(1, 100000000);
  });
  EXPECT_EQ(bytes, Drawn(" 50") + Drawn("100"));
}

TEST(DisplayTest, CallsThatDrawNothing) {
  struct Case {
    const char* what;
    std::function<void()> calls;
  };
  const Case kCases[] = {
      {"bar 2 only",
       [] {
         TextDisplayOpen(DISPLAY_BUILD);
         TextDisplaySetBarLimit(2, 20);
         TextDisplaySetBar(2, 0);
         TextDisplaySetBar(2, 10);
         TextDisplaySetBar(2, 25);  // past bar 2's limit, still ignored
       }},
      {"bar 2 limit does not become bar 1's",
       [] {
         TextDisplayOpen(DISPLAY_BUILD);
         TextDisplaySetBarLimit(2, 20);
         TextDisplaySetBar(1, 10);
       }},
      {"no limit set yet",
       [] {
         TextDisplayOpen(DISPLAY_FILE);
         TextDisplaySetBar(1, 5);
       }},
      {"zero and negative limits",
       [] {
         TextDisplayOpen(DISPLAY_FILE);
         TextDisplaySetBarLimit(1, 0);
         TextDisplaySetBar(1, 1);
         TextDisplaySetBarLimit(1, -4);
         TextDisplaySetBar(1, 1);
       }},
      {"titles and captions",
       [] {
         TextDisplayOpen(DISPLAY_FILE);
         TextDisplaySetTitle("Vorna Reading Wad");
         TextDisplaySetBarText(1, "Reading: x.wad");
         TextTicker();
       }},
  };
  for (const auto& c : kCases) {
    ResetDisplay();
    EXPECT_EQ(CaptureStderr(c.calls), "") << c.what;
  }
}

TEST(DisplayTest, UnknownKindRecordsNoDisplay) {
  ResetDisplay();
  std::string bytes = CaptureStderr([] {
    EXPECT_FALSE(TextDisplayOpen(3));
    TextDisplaySetBarLimit(1, 10);
    TextDisplaySetBar(1, 0);
    TextDisplaySetBar(1, 10);
    TextDisplayClose();
  });
  EXPECT_EQ(bytes, "");
}

// Opening a display over an open one erases the old indicator first;
// closing twice erases twice, since the kind stays recorded.
TEST(DisplayTest, OpenAndCloseErase) {
  ResetDisplay();
  EXPECT_EQ(CaptureStderr([] { TextDisplayOpen(DISPLAY_FILE); }), "");
  EXPECT_EQ(CaptureStderr([] { EXPECT_TRUE(TextDisplayOpen(DISPLAY_BUILD)); }),
            kClear);
  EXPECT_EQ(CaptureStderr([] { EXPECT_FALSE(TextDisplayOpen(7)); }), kClear);
  EXPECT_EQ(CaptureStderr([] { TextDisplayClose(); }), "");
  TextDisplayOpen(DISPLAY_FILE);
  EXPECT_EQ(CaptureStderr([] {
              TextDisplayClose();
              TextDisplayClose();
            }),
            kClear + kClear);
}

// A new display forgets the old limit.
TEST(DisplayTest, OpenForgetsLimit) {
  ResetDisplay();
  std::string bytes = CaptureStderr([] {
    TextDisplayOpen(DISPLAY_FILE);
    TextDisplaySetBarLimit(1, 10);
  });
  EXPECT_EQ(bytes, "");
  // Reopening clears the old one, then bar calls wait for a new limit.
  EXPECT_EQ(CaptureStderr([] {
              TextDisplayOpen(DISPLAY_FILE);
              TextDisplaySetBar(1, 5);
            }),
            kClear);
}

TEST(DisplayDeathTest, PastTarget) {
  EXPECT_EXIT(
      {
        TextDisplayOpen(DISPLAY_BUILD);
        TextDisplaySetBarLimit(1, 1000);
        TextDisplaySetBar(1, 1000);
        TextDisplaySetBar(1, 1001);
      },
      testing::ExitedWithCode(5),
      "\nINTERNAL ERROR: Progress went past target !\n\n");
}

// Once progress is disabled not a byte is written, erasing included; the
// child process keeps the setting from leaking into other tests.
TEST(DisplayDeathTest, DisabledProgressWritesNothing) {
  EXPECT_EXIT(
      {
        TextDisableProgress();
        TextDisplayOpen(DISPLAY_FILE);
        TextDisplaySetBarLimit(1, 10);
        TextDisplaySetBar(1, 0);
        TextDisplaySetBar(1, 5);
        TextDisplaySetBar(1, 50);  // past the limit: ignored as well
        TextDisplayOpen(DISPLAY_BUILD);
        TextDisplayClose();
        std::fputs("END", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^END$");
}

TEST(DisplayDeathTest, FatalErrorExitsWithFive) {
  EXPECT_EXIT(TextFatalError("Error: %s %d\n", "bad", 42),
              testing::ExitedWithCode(5), "^Error: bad 42\n$");
}

}  // namespace
