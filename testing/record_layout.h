// The public records of qelutil.h are read by C front ends at fixed places. Each record's test
// compiles the record's field list twice, as the library's C++ view and as a strict C front end
// (a .c file beside the record), and compares the two here.
#pragma once

#include <cstddef>
#include <vector>

namespace testing_support {

// `library` and `front_end` hold the record's size and then every field's offset in order.
// They must agree, the list must name every field in order (each offset after the one before),
// and nothing but padding may follow the last field, whose end is `end_of_last_field`.
void ExpectSameRecordLayout(const std::vector<size_t>& library, const size_t* front_end, size_t front_end_count,
                            size_t end_of_last_field, size_t alignment);

}  // namespace testing_support
