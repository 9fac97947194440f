#include <gtest/gtest.h>

#include "fake_board.h"
#include "huectl.h"

TEST(Smoke, ColorRedBlinks) {
  fake::Script s;
  s.send(0, "color red\r");
  fake::Run r = fake::run(s, 100);
  EXPECT_EQ(Color, 4);
  EXPECT_EQ(r.output(), "color red\n\r");
}
