/* The SFile fields whose places a C front end and the library must agree on: every field,
   in order (for the C and C++ views of qelutil.h compared by the record's test). */
#ifndef SFILE_LAYOUT_FIELDS_H
#define SFILE_LAYOUT_FIELDS_H

/* clang-format off */
#define SFILE_LAYOUT_FIELDS(X) \
  X(name) X(kind_name) X(end_reached) X(output_rate) X(output_bits) X(output_channels)                 \
  X(output_block_size) X(output_frames_delivered) X(source_rate) X(source_bits) X(source_channels)     \
  X(source_block_size) X(source_frames_fetched) X(buffer) X(data_end) X(read_position) X(buffer_size)  \
  X(gorvel_track_bit) X(sound_kind) X(previous_left) X(previous_right) X(left_accumulator)              \
  X(right_accumulator) X(left_step) X(right_step) X(status_callback) X(bytes_left) X(total_bytes)      \
  X(wav_file) X(data_start) X(executable_file) X(gorvel_movie) X(vorn_movie) X(vorn_track_reader)      \
  X(bytes_to_skip) X(start_skip) X(list_file) X(list_entry) X(number_pattern) X(pattern_counter)       \
  X(pattern_end) X(avi_stream) X(avi_stream_start) X(avi_read_position) X(avi_start_skip) X(quicktime) \
  X(quicktime_start) X(directshow) X(repeat_count) X(repeated_line) X(repeated_start) X(repeated_end)  \
  X(output_frames_total) X(source_frames_total) X(parent_list)
/* clang-format on */

#endif
