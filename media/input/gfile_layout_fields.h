/* The GFile fields whose places a C front end and the library must agree on: every field,
   in order (for the C and C++ views of qelutil.h compared by the record's test). */
#ifndef GFILE_LAYOUT_FIELDS_H
#define GFILE_LAYOUT_FIELDS_H

/* clang-format off */
#define GFILE_LAYOUT_FIELDS(X) \
  X(name) X(kind_name) X(output_is_32bit) X(keep_alpha) X(reader_kind) X(canvas_width)                \
  X(canvas_height) X(source_width) X(source_height) X(has_sound) X(has_alpha) X(child_flags)          \
  X(output_rate_code) X(output_rate_numerator) X(output_rate_denominator) X(source_rate_numerator)    \
  X(source_rate_denominator) X(native_rate_numerator) X(native_rate_denominator) X(frame_count)       \
  X(frames_read) X(output_frame_count) X(output_frames_delivered) X(scaled_width) X(scaled_height)    \
  X(width_request) X(height_request) X(first_resampler) X(second_resampler) X(filter_kind)            \
  X(work_buffers) X(current_source_frame) X(source_bits_per_pixel) X(current_bits_per_pixel)          \
  X(native_bits_per_pixel) X(output_buffer) X(output_pitch) X(source_frame_bytes) X(palette_changed)  \
  X(file_size) X(native_frame_count) X(output_palette) X(reserved_after_output_palette)               \
  X(end_reached) X(effective_x) X(effective_y) X(requested_x) X(requested_y) X(visible_width)         \
  X(visible_height) X(right_margin) X(bottom_margin) X(left_offset) X(top_offset) X(source_palette)   \
  X(reserved_after_source_palette) X(colour_remap_table) X(colour_cache) X(pending_frame) X(flic)     \
  X(frame_buffer_8bit) X(gorvel_movie) X(palette_countdown) X(status_callback) X(first_frame_index)   \
  X(sound_tracks) X(palette_analysis) X(raw_frame_file) X(source_row) X(source_pitch)                 \
  X(palette_first) X(palette_count) X(palette_mode) X(smoothing_mode) X(frames_to_analyse)            \
  X(static_colour_mode) X(palette_file_name) X(status_prefix) X(reserved_zero) X(colour_histogram)    \
  X(positioned) X(list_file) X(list_entry) X(number_pattern) X(pattern_counter) X(pattern_end)        \
  X(reverse_base) X(reserved_words) X(current_frame_palette) X(avi_video_stream) X(avi_first_frame)   \
  X(avi_sound_bytes_per_frame) X(avi_frame_header) X(avi_frames) X(still_loader)                      \
  X(still_loader_with_alpha) X(image_descriptor) X(alpha_descriptor) X(merge_buffer) X(quicktime)     \
  X(directshow) X(deinterlace_mode) X(palette_from_file) X(palette_shift) X(palette_half)             \
  X(requested_palette_first) X(requested_palette_count) X(executable_file) X(movie_offset)            \
  X(vorn_movie) X(vorn_frame_buffer) X(vorn_track_ids) X(rla) X(rla_frame_buffer)                     \
  X(list_repeat_count) X(repeated_line) X(repeated_start) X(repeated_end)                             \
  X(passed_source_rate_numerator) X(passed_source_rate_denominator) X(passed_output_rate_numerator)   \
  X(passed_output_rate_denominator) X(premultiply) X(unpremultiply)
/* clang-format on */

#endif
