/* The CSFile fields whose places a C front end and the library must agree on: every field,
   in order (for the C and C++ views of qelutil.h compared by the record's test). */
#ifndef CSFILE_LAYOUT_FIELDS_H
#define CSFILE_LAYOUT_FIELDS_H

/* clang-format off */
#define CSFILE_LAYOUT_FIELDS(X) \
  X(source) X(audio_encoder) X(level) X(stored) X(silence) X(lead_in_left) X(lead_in) X(bytes_left)  \
  X(total) X(mask) X(limit) X(repeat) X(loop) X(output) X(huffman) X(block_decoded_bytes)           \
  X(block_bytes) X(decoded_total) X(written_total)
/* clang-format on */

#endif
