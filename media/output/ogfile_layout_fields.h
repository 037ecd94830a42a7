/* The OGFile fields whose places a C front end and the library must agree on: every field,
   in order (for the C and C++ views of qelutil.h compared by the record's test). */
#ifndef OGFILE_LAYOUT_FIELDS_H
#define OGFILE_LAYOUT_FIELDS_H

/* clang-format off */
#define OGFILE_LAYOUT_FIELDS(X) \
  X(name) X(first_image) X(written) X(input_is_32bit) X(width) X(height) X(frame_count)                \
  X(rate_numerator) X(rate_denominator) X(source_pitch) X(frame_number) X(output_kind) X(output_bits)  \
  X(bytes_written) X(write_error) X(compression_chosen) X(status_callback) X(flic) X(image)            \
  X(image_row_step) X(image_first_row) X(avi_file) X(video_stream) X(plain_video_stream)               \
  X(dib_row_step) X(dib_first_row) X(dib_colours) X(dib_header) X(sound_stream) X(sound_total)         \
  X(sound_left) X(sound_written) X(sound_writes) X(sound_lead) X(sound_position) X(sound_format)        \
  X(jpeg_level)
/* clang-format on */

#endif
