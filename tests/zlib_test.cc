#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "util.h"
#include "wad.h"
#include "wad_builder.h"
#include "wad_read.h"
#include "zstream.h"

namespace {

using vt::Bytes;
using vt::ScopedHost;

// Inflates a whole zlib stream; fails the test unless it ends exactly at
// the end of `in`.
Bytes Inflate(const Bytes& in) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  int result = Z_OK;
  while (result == Z_OK) {
    uint8_t buf[512];
    s.next_out = buf;
    s.avail_out = sizeof buf;
    result = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  inflateEnd(&s);
  return out;
}

// Bytes that hardly compress, so the stream is longer than its input.
Bytes Noise(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Bytes After(const Lump* lump, int prefix) {
  return Bytes(lump->data + prefix, lump->data + lump->length);
}

class ZLibTest : public testing::Test {
 protected:
  void SetUp() override {
    lump_ = NewLump(UtilStrDup("NODES"));
    AppendLevelLump(lump_, "ZNOD", 4);
  }
  void TearDown() override { FreeLump(lump_); }

  ScopedHost host_;
  ZStream z_;
  Lump* lump_ = nullptr;
};

TEST_F(ZLibTest, EmptyStreamIsValid) {
  ZLibBeginLump(z_, lump_);
  ZLibAppendLump(z_, nullptr, 0);
  ZLibFinishLump(z_);
  ASSERT_GT(lump_->length, 4);
  EXPECT_LT(lump_->length, 4 + 16);
  EXPECT_EQ(std::memcmp(lump_->data, "ZNOD", 4), 0);
  EXPECT_TRUE(Inflate(After(lump_, 4)).empty());
}

TEST_F(ZLibTest, LongStreamArrivesInWholePieces) {
  // Enough that deflate emits blocks before the stream is finished.
  const Bytes data = Noise(100000);
  const size_t pieces[] = {1, 999, 30000, 69000};
  ZLibBeginLump(z_, lump_);
  size_t at = 0;
  for (size_t n : pieces) {
    ZLibAppendLump(z_, data.data() + at, static_cast<int>(n));
    at += n;
    // Until the end, the lump grows only by whole 1024-byte buffers, each
    // append growing it to exactly the size it needs.
    EXPECT_EQ((lump_->length - 4) % 1024, 0) << at;
    if (lump_->length > 4) {
      EXPECT_EQ(lump_->spare, 0) << at;
    }
  }
  ASSERT_EQ(at, data.size());
  EXPECT_GE(lump_->length, 4 + 1024);
  int before_finish = lump_->length;
  ZLibFinishLump(z_);
  EXPECT_GT(lump_->length, before_finish);
  EXPECT_EQ(std::memcmp(lump_->data, "ZNOD", 4), 0);
  EXPECT_EQ(Inflate(After(lump_, 4)), data);
}

TEST_F(ZLibTest, StreamUsesTheDefaultLevel) {
  Bytes data;
  for (int i = 0; i < 3000; i++)
    data.push_back(static_cast<uint8_t>(i % 7 + i / 500));
  ZLibBeginLump(z_, lump_);
  ZLibAppendLump(z_, data.data(), static_cast<int>(data.size()));
  ZLibFinishLump(z_);

  Bytes expected(compressBound(data.size()));
  uLongf size = expected.size();
  ASSERT_EQ(compress2(expected.data(), &size, data.data(), data.size(),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  expected.resize(size);
  EXPECT_EQ(After(lump_, 4), expected);
}

TEST_F(ZLibTest, StreamsFollowOneAnother) {
  for (int round = 0; round < 2; round++) {
    Lump* lump = NewLump(UtilStrDup("NODES"));
    const Bytes data = Noise(100 + round);
    ZLibBeginLump(z_, lump);
    ZLibAppendLump(z_, data.data(), static_cast<int>(data.size()));
    ZLibFinishLump(z_);
    EXPECT_EQ(Inflate(After(lump, 0)), data);
    FreeLump(lump);
  }
}

TEST_F(ZLibTest, MisuseIsAnInternalError) {
  EXPECT_THROW(ZLibAppendLump(z_, "x", 1), vt::FatalCaught);
  EXPECT_THROW(ZLibFinishLump(z_), vt::FatalCaught);
  ZLibBeginLump(z_, lump_);
  try {
    ZLibBeginLump(z_, lump_);
    ADD_FAILURE() << "a second stream began";
  } catch (const vt::FatalCaught& e) {
    EXPECT_NE(std::string(e.what()).find("a stream is already open"),
              std::string::npos);
  }
}

// A stream left open by a failure is ended with its record, so that the
// level's next stream begins cleanly.
TEST_F(ZLibTest, StreamLeftOpenEndsWithItsRecord) {
  {
    ZStream left_open;
    ZLibBeginLump(left_open, lump_);
    ZLibAppendLump(left_open, "abc", 3);
  }
  Lump* lump = NewLump(UtilStrDup("NODES"));
  ZLibBeginLump(z_, lump);
  ZLibFinishLump(z_);
  EXPECT_TRUE(Inflate(After(lump, 0)).empty());
  FreeLump(lump);
}

}  // namespace
