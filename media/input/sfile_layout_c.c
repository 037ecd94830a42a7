/* qelutil.h as a C front end compiles it: the size of the SFile record and the place of each
   of its fields, for the record's test to compare with the library's own view. */
#include <stddef.h>

#include "media/input/sfile_layout_fields.h"
#include "qelutil.h"

#define SFILE_C_OFFSET(field) offsetof(SFile, field),
const size_t sfile_layout_c[] = {sizeof(SFile), SFILE_LAYOUT_FIELDS(SFILE_C_OFFSET)};
const size_t sfile_layout_c_count = sizeof sfile_layout_c / sizeof sfile_layout_c[0];
