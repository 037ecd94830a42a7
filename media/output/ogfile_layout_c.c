/* qelutil.h as a C front end compiles it: the size of the OGFile record and the place of each
   of its fields, for the record's test to compare with the library's own view. */
#include <stddef.h>

#include "media/output/ogfile_layout_fields.h"
#include "qelutil.h"

#define OGFILE_C_OFFSET(field) offsetof(OGFile, field),
const size_t ogfile_layout_c[] = {sizeof(OGFile), OGFILE_LAYOUT_FIELDS(OGFILE_C_OFFSET)};
const size_t ogfile_layout_c_count = sizeof ogfile_layout_c / sizeof ogfile_layout_c[0];
