/*
 * Checks that a record's size and offsets agree between the library and a C front end, that the
 * offsets rise, and that only padding follows the last field.
 */
#include "testing/record_layout.h"

#include <gtest/gtest.h>

namespace testing_support {

void ExpectSameRecordLayout(const std::vector<size_t>& library, const size_t* front_end, size_t front_end_count,
                            size_t end_of_last_field, size_t alignment) {
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(std::vector<size_t>(front_end, front_end + front_end_count), library);
  // Starts at 2 because index 0 is the size and index 1 the first offset, which has nothing before
  // it.
  for (size_t i = 2; i < library.size(); ++i) EXPECT_GT(library[i], library[i - 1]) << "field " << i - 1;
  EXPECT_LE(end_of_last_field, library[0]);
  // E.g. size 24, last field ending at 20, alignment 8: the gap of 4 is below 8.
  EXPECT_LT(library[0] - end_of_last_field, alignment);
}

}  // namespace testing_support
