/*
 * Encodes frames, feeds the bytes to a WindowFrameReader and compares the kinds and payloads that
 * come out. Feeding only hands over bytes; next() gives one whole frame at a time and nothing when
 * none is ready, so read_all calls it until then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/window_link.h"

namespace tallyhawk::bridge {
namespace {

std::vector<WindowFrame> read_all(WindowFrameReader& reader) {
  std::vector<WindowFrame> out;
  while (auto f = reader.next()) out.push_back(std::move(*f));
  return out;
}

// The socket hands over bytes in whatever pieces it likes: every split gives the same frames.
TEST(WindowLink, FramesComeOutWholeHoweverTheBytesArrive) {
  // Longer than 65535 bytes, so a length kept in two bytes would not do.
  const std::string big(70000, 'x');
  const std::string nul("title\0/start", 12);
  const std::string wire = encode_window_frame('M', "{\"cmd\":\"state\"}") + encode_window_frame('F', "") +
                           encode_window_frame('P', nul) + encode_window_frame('S', big);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{5}, size_t{4096}, wire.size()}) {
    WindowFrameReader reader;
    std::vector<WindowFrame> got;
    for (size_t at = 0; at < wire.size(); at += piece) {
      reader.feed(std::string_view(wire).substr(at, piece));
      for (auto& f : read_all(reader)) got.push_back(std::move(f));
    }
    ASSERT_EQ(got.size(), 4u) << "pieces of " << piece;
    EXPECT_EQ(got[0].kind, 'M');
    EXPECT_EQ(got[0].payload, "{\"cmd\":\"state\"}");
    EXPECT_EQ(got[1].kind, 'F');
    EXPECT_EQ(got[1].payload, "");
    EXPECT_EQ(got[2].payload, nul);
    EXPECT_EQ(got[3].payload, big);
    EXPECT_FALSE(reader.broken());
  }
}

TEST(WindowLink, ALengthBeyondTheLimitStopsTheReader) {
  WindowFrameReader reader;
  reader.feed(encode_window_frame('M', "ok"));
  // A kind and four length bytes, with no payload. The frame before it still comes out, but the
  // one after does not, since the reader can no longer tell where a frame begins.
  reader.feed(std::string("M\x7f\xff\xff\xff", 5));
  reader.feed(encode_window_frame('M', "after"));
  const auto got = read_all(reader);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "ok");
  EXPECT_TRUE(reader.broken());
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace tallyhawk::bridge
