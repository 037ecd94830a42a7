/* qelutil.h as a C front end compiles it: the size of the GFile record and the place of each
   of its fields, for the record's test to compare with the library's own view. */
#include <stddef.h>

#include "media/input/gfile_layout_fields.h"
#include "qelutil.h"

#define GFILE_C_OFFSET(field) offsetof(GFile, field),
const size_t gfile_layout_c[] = {sizeof(GFile), GFILE_LAYOUT_FIELDS(GFILE_C_OFFSET)};
const size_t gfile_layout_c_count = sizeof gfile_layout_c / sizeof gfile_layout_c[0];
