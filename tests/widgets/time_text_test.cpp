#include "widgets/time_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeText, HoursMinutesSeconds) {
  struct {
    qint64 Ms;
    const char *Text;
  } cases[] = {
      {0, "00:00:00"},          {999, "00:00:00"},
      {59999, "00:00:59"},      {3723000, "01:02:03"},
      {86399999, "23:59:59"},   {86400000, "24:00:00"},
      {360000000, "100:00:00"}, {-1, "00:00:00"},
      {-3723000, "00:00:00"},   {qint64(0xFFFFFFFFu), "1193:02:47"},
  };
  for (const auto &c : cases) EXPECT_EQ(TimeText(c.Ms), c.Text) << c.Ms;
}

}  // namespace
