/* qelutil.h as a C front end compiles it: the size of the CSFile record and the place of each
   of its fields, for the record's test to compare with the library's own view. */
#include <stddef.h>

#include "media/output/csfile_layout_fields.h"
#include "qelutil.h"

#define CSFILE_C_OFFSET(field) offsetof(CSFile, field),
const size_t csfile_layout_c[] = {sizeof(CSFile), CSFILE_LAYOUT_FIELDS(CSFILE_C_OFFSET)};
const size_t csfile_layout_c_count = sizeof csfile_layout_c / sizeof csfile_layout_c[0];
