/*
 * Checks that slice cuts whole rows and clips to those that exist, and that pad adds zero rows on
 * the chosen side, with the column count kept even when no rows are left.
 */
#include "velkor/dsp/magnitudes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velkor::dsp {
namespace {

// rows x 2 matrix whose entries count up from 1.
Magnitudes counting(std::size_t rows) {
  Magnitudes m{rows, 2, {}};
  for (std::size_t i = 0; i < rows * 2; ++i) m.values.push_back(static_cast<double>(i + 1));
  return m;
}

TEST(MagnitudesSlice, ClipsToTheMatrix) {
  const Magnitudes m = counting(5);
  struct Case {
    std::size_t start, count, rows;
    std::vector<double> values;
  };
  // Of 5 rows, start 3 with count 10 leaves rows 3 and 4, the values 7 to 10. A start at or past
  // the end gives an empty matrix, not an error.
  const Case cases[] = {
      {1, 2, 2, {3, 4, 5, 6}}, {3, 10, 2, {7, 8, 9, 10}}, {0, 0, 0, {}}, {5, 1, 0, {}},
      {99, 3, 0, {}},
  };
  for (const Case& c : cases) {
    const Magnitudes s = m.slice(c.start, c.count);
    EXPECT_EQ(s.rows, c.rows) << c.start << "+" << c.count;
    EXPECT_EQ(s.cols, 2u);
    EXPECT_EQ(s.values, c.values);
  }
  // Rows are stored one after another: element 2 * 2 + 1 = 5 holds 6.
  EXPECT_EQ(m.at(2, 1), 6.0);
}

TEST(MagnitudesPad, AddsZeroRowsBeforeOrAfter) {
  const Magnitudes m = counting(2);
  const Magnitudes front = Magnitudes::pad(m, 2, true);
  EXPECT_EQ(front.rows, 4u);
  EXPECT_EQ(front.cols, 2u);
  EXPECT_EQ(front.values, (std::vector<double>{0, 0, 0, 0, 1, 2, 3, 4}));
  const Magnitudes back = Magnitudes::pad(m, 1, false);
  EXPECT_EQ(back.rows, 3u);
  EXPECT_EQ(back.values, (std::vector<double>{1, 2, 3, 4, 0, 0}));
  // Without values the width can come only from cols.
  const Magnitudes empty{0, 4, {}};
  const Magnitudes zeros = Magnitudes::pad(empty, 3, true);
  EXPECT_EQ(zeros.rows, 3u);
  EXPECT_EQ(zeros.cols, 4u);
  EXPECT_EQ(zeros.values, std::vector<double>(12, 0.0));
  EXPECT_EQ(Magnitudes::pad(m, 0, true).values, m.values);
}

}  // namespace
}  // namespace velkor::dsp
