/* The media utility library: buffered files, allocation, timing and, as they are built,
   media input and output. */
#ifndef QELUTIL_H
#define QELUTIL_H

#include <stdint.h>

#include "vorn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 32-byte aligned blocks; free them only with utilfree of this library. */
VORN_API void* utilmalloc(uint32_t bytes);
VORN_API void utilfree(void* block);

/* Buffered byte and bit files. Bits are taken from and put into each byte starting at its
   least significant bit. A buffer size of 0 allocates the buffer at once, any other size on
   first use; the buffer holds max(4096, |buffer_size|) bytes. One file is used by one thread
   at a time. */
typedef struct QELFile QELFile;

/* mode 250: reading, 251: reading and writing. Null on failure or for names of 260
   characters or more. */
VORN_API QELFile* QELFileOpen(int32_t buffer_size, const char* name, uint32_t mode);
/* Create or truncate for reading and writing; WithRead lets others read meanwhile. */
VORN_API QELFile* QELFileCreate(int32_t buffer_size, const char* name);
VORN_API QELFile* QELFileCreateWithRead(int32_t buffer_size, const char* name);
/* Writes what is buffered, closes and frees the file. */
VORN_API void QELFileClose(QELFile* file);
/* Writes what is buffered (waiting bits padded with zeros); hard: down to the device. */
VORN_API void QELFileFlush(QELFile* file, uint32_t hard);

VORN_API uint64_t QELFileGetPos(QELFile* file);
/* Returns the position before the move. */
VORN_API uint64_t QELFileSetPos(QELFile* file, uint64_t position);
VORN_API uint64_t QELFileSize(QELFile* file);
VORN_API uint8_t QELFileAtEnd(QELFile* file);
VORN_API uint8_t QELFileIsInBuffer(QELFile* file, uint64_t position);
VORN_API uint64_t QELFileBitPos(QELFile* file);
VORN_API void QELFileByteAlign(QELFile* file);
/* Moves to the next multiple of `alignment`, writing zero bytes past the end. */
VORN_API void QELFileAlign(QELFile* file, uint32_t alignment);

/* Whole bytes at the byte position, ignoring pending bits; results count bytes delivered. */
VORN_API uint32_t QELFileGetNB(QELFile* file, void* destination, uint32_t bytes);
/* Bytes at the bit position. */
VORN_API uint32_t QELFileGet(QELFile* file, void* destination, uint32_t bytes);
VORN_API uint8_t QELFileGet8(QELFile* file);
VORN_API uint16_t QELFileGet16(QELFile* file);
VORN_API uint32_t QELFileGet32(QELFile* file);
/* count 1 to 32 (taken modulo 32, 0 reads nothing). */
VORN_API uint32_t QELFileGetBits(QELFile* file, uint32_t count);

VORN_API uint32_t QELFilePutNB(QELFile* file, const void* data, uint32_t bytes);
VORN_API uint32_t QELFilePut(QELFile* file, const void* data, uint32_t bytes);
VORN_API uint8_t QELFilePut8(QELFile* file, uint8_t value);
VORN_API uint16_t QELFilePut16(QELFile* file, uint16_t value);
VORN_API uint32_t QELFilePut32(QELFile* file, uint32_t value);
VORN_API void QELFilePutBits(QELFile* file, uint32_t value, uint32_t count);

/* The name given at open; copied to `destination` (260 bytes) when one is given. */
VORN_API char* QELFileGetName(QELFile* file, char* destination);
/* One line without its CR and LF, at most size - 1 characters. */
VORN_API char* QELFileGetLine(QELFile* file, char* destination, uint32_t size);
/* High 32 bits of the last-write time as a FILETIME (100 ns units since 1601). */
VORN_API uint32_t QELFileGetTime(QELFile* file);
VORN_API void QELFileSetTime(QELFile* file, uint32_t high);
/* 0 done, 1 not found, 2 other failure. Rename never replaces an existing file. */
VORN_API uint32_t QELFileErase(const char* name);
VORN_API uint32_t QELFileRename(const char* new_name, const char* existing_name);

/* Text routines. Texts are zero-terminated and changed in place; the caller makes every
   buffer large enough. A blank is a byte of 1 to 32; every other nonzero byte is a word
   character. A switch is '/' and a letter (compared upper-cased; `letter` must be upper
   case); searches for switches skip text inside double quotes. */
VORN_API char* Trim(char* text); /* the last kept character (the start when empty) */
VORN_API void TrimAscii(char* text);
VORN_API void TrimL(char* text);
/* Moves the first word (and a comma after it) from `text` into `destination`. */
VORN_API void GetAndRemoveFirst(char* destination, char* text);
/* As GetAndRemoveFirst; a word in double quotes is taken whole, without its quotes. */
VORN_API void GetAndRemoveFirstQuoted(char* destination, char* text);
VORN_API void RemoveQuotes(char* text);
/* Appends a '/' to a nonempty path that does not end in a separator; the index of the last
   character. */
VORN_API int32_t AddBackslash(char* path);
/* Each "/-" and a letter cancels the switches of that letter before it. */
VORN_API void RemoveMinusSwitches(char* text);
/* Flag form: the letter followed by the end or a byte below '0'; cut out when found. */
VORN_API uint8_t GetSwitch(char* text, char letter);
/* Number form: the letter followed by a digit, or '-' and a digit. */
VORN_API int32_t GetSwitchNum(char* text, char letter, int32_t fallback);
VORN_API int32_t GetSwitchNumPtr(char* text, char letter, int32_t fallback);
VORN_API void GetSwitchFractional(char* text, char letter, int32_t* numerator, uint32_t* denominator,
                                  int32_t fallback_numerator, uint32_t fallback_denominator);
/* String form: the letter followed by a word character; a quoted value loses its quotes.
   When the switch is missing the fallback (if any) is copied. */
VORN_API uint8_t GetSwitchStr(char* text, char letter, char* destination, const char* fallback);
/* Divides both by their greatest common divisor when both are nonzero. */
VORN_API void GCDNums(uint32_t* numerator, uint32_t* denominator);
/* Reads "a", "a.b" or "a;b" (either side with a fraction) as a reduced fraction; the
   first character after the number. */
VORN_API char* atofr(const char* text, int32_t* numerator, uint32_t* denominator);
/* Decimal, as a signed 32-bit value; the terminating zero. */
VORN_API char* U32toa(char* buffer, uint32_t value);
VORN_API int32_t atoU32(const char* text);
VORN_API char* findchar(const char* text, int32_t character);
/* "1 millisecond", "1 minute 1 second", "2 hours 1 minute"... (at most 32 bytes). */
VORN_API char* GetElapsedTime(char* buffer, uint32_t milliseconds);
/* The '.' of the name's extension, or null. */
VORN_API char* HasExtension(const char* name);
/* The full path, '.' and '..' resolved; the buffer holds 764 bytes. */
VORN_API void ExpandFileName(char* name);
VORN_API uint8_t IsDirectory(char* path, uint32_t stay);
VORN_API char GetDrive(char* path);
VORN_API void GetFilePieces(char* path, uint32_t drive, uint32_t directory, uint32_t name, uint32_t extension);
/* directory + an 8.3 name made from the prefix and the number's nibbles. */
VORN_API char* GetTempName(char* destination, const char* directory, const char* prefix, uint32_t number);
/* Frame time in units of 10 microseconds from a rate code (frames per second, or negative
   milliseconds, or below -1500 the time itself). */
VORN_API uint32_t MakeFrameRate(int32_t code);
/* Decimal with thousands commas (at most 27 bytes). */
VORN_API char* CommaNum(char* buffer, uint32_t low, uint32_t high);
/* 1 when a 32-bit process runs on a 64-bit system: always 0 here. */
VORN_API uint32_t is_64bit(void);

/* Huffman encoder. Per block: HuffInitStats, HuffAddStat for every symbol, HuffStartEncode
   (builds the code and writes the tree's description), then HuffEncode for every symbol in the
   same order. A 16-bit encoder codes its leaves with two 8-bit encoders and may replace a symbol
   equal to one of the three most recent ones by a shorter escape code. */
typedef struct HuffEncoder HuffEncoder;
/* eight_bit nonzero: symbols 0-255; 0: 16-bit symbols. Null when memory runs out. */
VORN_API HuffEncoder* HuffOpen(uint8_t eight_bit);
VORN_API void HuffSetOutput(HuffEncoder* encoder, QELFile* output);
VORN_API void HuffClose(HuffEncoder* encoder);
VORN_API void HuffInitStats(HuffEncoder* encoder);
VORN_API void HuffInitLasts(HuffEncoder* encoder);
VORN_API void HuffAddStat(HuffEncoder* encoder, uint16_t symbol);
/* The size figure of the description (8 per branch plus 16), or -1 when the block cannot be
   coded (a code longer than 30 bits, for this and every later block, or no memory). */
VORN_API int32_t HuffStartEncode(HuffEncoder* encoder);
VORN_API void HuffEncode(HuffEncoder* encoder, uint16_t symbol);

/* Appends the text (no line end added) to the log file, creating it when it does not exist;
   an existing log that cannot be opened is left untouched. */
VORN_API void LogString(const char* name, const char* text);

/* The size of the named file; 0 when it cannot be opened. */
VORN_API uint64_t qelfilesize(const char* name);
/* 1: go on (nothing exists under the name, or the user allowed overwriting it), 0: stop. box 0
   asks through the progress window, nonzero with a box over the dialog shell's dialog. */
VORN_API uint8_t overwrite(const char* name, uint8_t box);
/* Sends a copy-data message (tag and bytes) to the window; 0 when there is no such window. */
VORN_API intptr_t CopyData(uint32_t window, uintptr_t wparam, uint32_t data_tag, uint32_t bytes, const void* data);
/* 1 when the output names another file than the input; 0, with a message, when both name one
   file (full paths compared with ASCII letters folded, or one file under two links) or a name
   is too long. */
VORN_API uint8_t CheckForDup(const char* input, const char* output);

/* The progress window: one per process, driven from the caller's thread, which it pumps (every
   message of the thread is dispatched) inside each call. Windows are 32-bit handles of the
   window services; an instance is any value identifying the front end. */
typedef void (*StatusCancelRoutine)(void);
/* Keeps the instance, the owner window (which gets the close report and the restore notice)
   and the no-wait flag; returns the instance. */
VORN_API uintptr_t StatusInit(uintptr_t instance, uint32_t owner, uint8_t no_wait);
/* Makes the window (not shown until the first StatusSet); 1, or 0 when it cannot be made. */
VORN_API uint32_t StatusOpen(const char* title, const char* name_line, StatusCancelRoutine cancel);
VORN_API void StatusSet(const char* text);
/* Pumps every waiting message; nonzero once the quit message came (the window is forgotten). */
VORN_API uint32_t StatusCheck(void);
/* A Yes/No question over the window (or the owner); 1 for Yes. The status line becomes the
   text with " Yes." or " No." appended. */
VORN_API uint8_t StatusAsk(const char* text, uint32_t default_no);
/* Asks "Do you want to cancel?" unless already cancelled; the cancelled flag. */
VORN_API uint32_t StatusDoCancel(void);
VORN_API uint32_t StatusMessageTitle(const char* text, const char* caption, uint32_t error);
VORN_API uint32_t StatusMessage(const char* text, uint32_t error);
/* The window when it is shown, else the owner. */
VORN_API uint32_t StatusGetHWND(void);
/* Sends the owner the report (copy-data tag 0x1234: "title - name\r\n  status"), then closes;
   with wait (and no no-wait flag) a shown window first waits for its Done button. */
VORN_API uint32_t StatusClose(uint32_t wait);

/* The dialog shell: shows the front end's dialog (see QELDialogSetTemplate), runs the work
   routine on a worker thread while the calling thread runs the dialog, and returns the work
   routine's result once both the dialog and the worker have ended. */
typedef uint32_t (*QELDialogWork)(void* user_data, uint32_t dialog);
/* 0: destroy the dialog; nonzero: keep it. */
typedef uint32_t (*QELDialogCommand)(uint32_t control_id, uint32_t dialog);
/* 0: normal handling; nonzero: the window procedure's result. */
typedef intptr_t (*QELDialogFilter)(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
typedef void (*QELDialogTimer)(uint32_t dialog);
/* A control of the dialog: a "Button" or "Static" at x, y of size width x height. */
typedef struct QELDialogControl {
  const char* class_name;
  const char* text;
  int32_t id;
  uint32_t style;
  int32_t x, y, width, height;
} QELDialogControl;
/* Describes the instance's dialog "QELDialog" (of class "QELClass"); it needs a button with
   id 2 (cancel). */
VORN_API void QELDialogSetTemplate(uintptr_t instance, const char* caption, int32_t width, int32_t height,
                                   const QELDialogControl* controls, uint32_t count);
VORN_API uint32_t QELDialogInit(uintptr_t instance, uint32_t parent, void* user_data, int32_t show_command,
                                uint32_t auto_close, QELDialogWork work, QELDialogCommand command);
VORN_API QELDialogFilter QELDialogSetFilter(QELDialogFilter filter);
/* Timer 1 on the dialog, every `milliseconds`. */
VORN_API uint32_t QELDialogSetTimer(QELDialogTimer timer, uint32_t milliseconds);
/* style 32 (low 5 bits clear): Yes, No and Cancel, else Yes and No; low 5 bits 0: second button
   default, 2: third, else first. 1 Yes, 0 No, 2 Cancel. */
VORN_API uint32_t QELDialogAsk(const char* text, uint32_t style);
/* style 32: OK and Cancel, else OK; low 5 bits 2: Cancel default. 0 for OK, 2 otherwise. */
VORN_API uint32_t QELDialogMessage(const char* text, uint32_t style);

/* Once per process, whatever the number of calls: sets up the AVI file service, and the
   image file service (its answer on the first call, 1 afterwards). */
VORN_API void QELAVIInit(void);
VORN_API int32_t QELVICInit(void);

/* Progress and messages of the media library: the routine gets a text and its type and
   answers nonzero to ask for a stop (heeded where the caller checks: GFileGet and
   GFileBestPalette do, GFileOpen does not). */
typedef uint32_t (*StatusCallback)(const char* text, uint32_t type);
enum {
  StatusProgress = 0,          /* a progress line */
  StatusFirstProgress = 1,     /* the first progress line of a run */
  StatusError = 2,             /* an error */
  StatusOverwriteDeclined = 3, /* the user would not have a file overwritten */
  StatusWarning = 4            /* a warning to show in a box */
};

/* QuickTime readers. The connection to QuickTime is made by the first open of either reader
   and lasts until QELQTShutdown; a connection that could not be made is not tried again
   until then. Where QuickTime is not available every open answers null. */

/* The picture reader: 32-bit blue, green, red, alpha frames in time order. The fields shown
   are the reader's answers; its own state follows them. */
typedef struct QTFile {
  uint32_t width;
  uint32_t height;
  uint32_t pitch; /* bytes from one row to the next, top row first */
  uint32_t bits;  /* 32 */
  uint32_t frame_count;
  uint32_t rate_numerator; /* frames per second as a fraction */
  uint32_t rate_denominator;
  uint32_t source_frame_bytes; /* the media bytes of the frame last read */
  uint32_t has_sound;
  uint32_t has_alpha;
  uint8_t* pixels; /* the frame last read */
} QTFile;

/* The rate is the one to assume when the movie does not tell its own; 0 in either term means
   15/1. Null when the movie cannot be read. */
VORN_API QTFile* QTFileOpen(const char* name, uint32_t rate_numerator, uint32_t rate_denominator,
                            StatusCallback callback);
/* Draws the next frame into the reader's pixels; 0. */
VORN_API uint32_t QTFileGet(QTFile* reader);
/* The next QTFileGet gives `frame`, stepping forward from the movie's start. */
VORN_API void QTFileGoto(QTFile* reader, uint32_t frame);
VORN_API void QTFileClose(QTFile* reader);

/* The sound reader: a sound track of a movie as PCM (16-bit samples signed little-endian,
   8-bit samples unsigned). */
typedef struct QTSFile {
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
  uint32_t total_bytes;
  uint32_t rate_numerator; /* frames per second of the movie's video; 0 without video */
  uint32_t rate_denominator;
  uint32_t block_size; /* channels x bits / 8 */
} QTSFile;

/* track n: the n-th sound track (0 and 1 the first). Null when it cannot be read. */
VORN_API QTSFile* QTSFileOpen(const char* name, uint32_t track, StatusCallback callback);
/* The bytes delivered; when none could be (the sound has ended, or an export failed), up to 16
   bytes of silence. */
VORN_API uint32_t QTSFileGet(QTSFile* reader, void* buffer, uint32_t bytes);
/* The next QTSFileGet reads from that time (from the end when it lies past the end). */
VORN_API void QTSFileGoto(QTSFile* reader, uint32_t milliseconds);
VORN_API void QTSFileClose(QTSFile* reader);

/* Ends the connection; QuickTime's answer to it (0 when none was open). */
VORN_API int32_t QELQTShutdown(void);
/* FLI and FLC animations of 8-bit palette frames. Frames are decoded into a buffer of pitch x
   padded height bytes (width and height rounded up to multiples of 4), rows at pitch stride;
   the padding reads 0. After the last frame the animation starts again at its first. */
typedef struct QELFlic QELFlic;
/* Tries the name with ".flc", then with ".fli" appended when it has no extension. */
VORN_API QELFlic* QELFlicOpen(const char* name);
/* 2 when the frame changed the palette, 1 otherwise (also when the file ends early), 0 when
   there is no file. */
VORN_API uint32_t QELFlicGetNext(QELFlic* flic, uint8_t* buffer);
/* Decodes until `frame` frames have been read (0 rewinds, and the next frame is the first);
   2 when any decoded frame changed the palette, 1 otherwise, 0 when there is no file. */
VORN_API uint32_t QELFlicGoto(QELFlic* flic, uint32_t frame, uint8_t* buffer);
/* 256 red, green, blue triples with 8-bit channels. */
VORN_API uint8_t* QELFlicGetPalette(QELFlic* flic);
/* The name of the opened file, copied to `destination` (260 bytes) when one is given. */
VORN_API char* QELFlicGetName(QELFlic* flic, char* destination);
VORN_API void QELFlicClose(QELFlic* flic);

/* FLC writer: 8-bit frames of rows of `width` bytes, top row first; each frame is stored as a
   delta from the one before, byte runs or raw pixels, whichever the frame takes, and the file
   ends with a ring frame back to the first. */
typedef struct QELOFlic QELOFlic;
/* `width` even, both sides 1 to 65535; ".flc" is appended when the name has no extension.
   rate_code: minus the frame time in units of 10 microseconds (kept exactly), or a positive
   speed in milliseconds. Null on failure. */
VORN_API QELOFlic* QELOFlicCreate(const char* name, uint32_t width, uint32_t height, int32_t rate_code);
/* `palette`: 256 red, green, blue triples, or null for an unchanged palette. 1, or 0 once a
   write has failed or the file cannot take the frame (more than 65535 frames, or 4 GB). */
VORN_API uint32_t QELOFlicPutNext(QELOFlic* flic, const uint8_t* pixels, const uint8_t* palette);
/* Writes the ring frame, completes the header and closes; the file size, or 0 when any write
   of the file failed. */
VORN_API uint32_t QELOFlicClose(QELOFlic* flic);

/* Frames out to an FLC animation, an AVI file or a numbered sequence of still images: OGFile.
   Per frame: OGFilePutSoundAmount and OGFilePutSound with that many bytes (AVI with sound),
   then OGFilePut; OGFileClose at the end. */

/* What an OGFile writes (its output_kind), chosen by the output name's extension. */
typedef enum OGFileOutputKind {
  OGFileKindFlc = 0, /* ".flc" or no extension (".flc" is appended); 8-bit frames only */
  OGFileKindBmp = 1,
  OGFileKindJpeg = 2, /* ".jpg", at the profile's "JPEGLevel" in section "Framewright" */
  OGFileKindTga = 3,  /* always 24-bit */
  OGFileKindTiff = 4, /* ".tif" */
  OGFileKindPcx = 5,  /* 8-bit frames only */
  OGFileKindGif = 6,  /* 8-bit frames only */
  OGFileKindPng = 7,
  OGFileKindAvi = 128 /* with an optional PCM sound track */
} OGFileOutputKind;

/* The flags word of OGFileCreate. */
enum {
  OGFileAskInBox = 1, /* ask the overwrite question in a box; no report of an unsupported output */
  OGFileNeverAsk = 2  /* overwrite without asking */
};

typedef struct OGFileImage OGFileImage; /* an image descriptor of the image file service */
typedef struct OGFileAviFile OGFileAviFile;
typedef struct OGFileAviStream OGFileAviStream;

/* The PCM format of an AVI sound track (a WAVEFORMATEX's fields). */
typedef struct OGFileSoundFormat {
  uint16_t format_tag; /* 1 */
  uint16_t channels;
  uint32_t rate;
  uint32_t bytes_per_second;
  uint16_t block_size; /* channels x bits / 8 */
  uint16_t bits;
  uint16_t extra_size; /* 0 */
} OGFileSoundFormat;

/* The output. Front ends read what was written here; the order of the fields is part of the
   interface. Texts are zero-terminated. */
typedef struct OGFile OGFile;
struct OGFile {
  /* The output name; for image sequences the images' names as a printf pattern: a '%' of the
     name doubled, then the number's "%0Ni", then the extension. */
  char name[1024];
  char first_image[1024];  /* file name and extension of the first image written */
  char written[1024];      /* the output file's name, or the images': "first to latest" */
  uint32_t input_is_32bit; /* 1: 32-bit pixels (blue, green, red, unused); 0: 8-bit indices */
  uint32_t width, height;
  uint32_t frame_count; /* as announced; chooses the digits of image numbers */
  uint32_t rate_numerator, rate_denominator;
  uint32_t source_pitch; /* input rows apart: pixels for 32-bit input, bytes for 8-bit */
  uint32_t frame_number; /* of the next image, or the next AVI frame */
  uint32_t output_kind;  /* an OGFileOutputKind */
  uint32_t output_bits;  /* 8 or 24 */
  uint64_t bytes_written;
  uint32_t write_error; /* 1 once any write failed; never cleared */
  uint32_t compression_chosen;
  StatusCallback status_callback;
  QELOFlic* flic;
  OGFileImage* image;       /* kept with the record */
  int32_t image_row_step;   /* bytes; negative: bottom-up rows */
  uint8_t* image_first_row; /* where the top input row goes */
  OGFileAviFile* avi_file;
  OGFileAviStream* video_stream;       /* the stream written to */
  OGFileAviStream* plain_video_stream; /* the plain stream a compressed one wraps, or null */
  /* The frame bitmap handed to the AVI file: its header, the colour table of 8-bit frames
     (entries of blue, green, red, 0; else null) and where the top input row goes. */
  int32_t dib_row_step;
  uint8_t* dib_first_row;
  uint8_t* dib_colours;
  uint8_t* dib_header;
  OGFileAviStream* sound_stream;                   /* null until the first sound amount is asked */
  uint32_t sound_total, sound_left, sound_written; /* bytes */
  uint32_t sound_writes;                           /* OGFilePutSound calls so far */
  uint32_t sound_lead;                             /* bytes of sound ahead of the picture */
  uint32_t sound_position;                         /* next sample of the sound stream */
  OGFileSoundFormat sound_format;
  uint32_t jpeg_level; /* 1 to 100 */
};

/* owner: the window the AVI compression dialog stands over. frame_count: frames to come (for
   the image numbers' digits and the sound track's length). flags: OGFileAskInBox,
   OGFileNeverAsk. pixel_mode: bits 0 to 2 zero for 32-bit input, else 8-bit input with
   palettes (GFileOpen's output modes). A source pitch of 0 takes rows as packed (for an FLC,
   rows of the width rounded up to a multiple of 4). Null, after a report through the
   callback, when the output cannot be made; a declined overwrite reports type
   StatusOverwriteDeclined with no text. */
VORN_API OGFile* OGFileCreate(uint32_t owner, const char* name, uint32_t frame_count, uint32_t rate_numerator,
                              uint32_t rate_denominator, uint32_t width, uint32_t height, uint32_t source_pitch,
                              StatusCallback callback, uint32_t flags, uint32_t pixel_mode);
/* One frame, top row first; palette: 256 red, green, blue triples for 8-bit input (null keeps
   the colours of the frame before), ignored for 32-bit input. */
VORN_API void OGFilePut(OGFile* file, const uint8_t* pixels, const uint8_t* palette);
/* The sound bytes to pass to OGFilePutSound before the next frame: always whole sample frames
   of the format, which the first call fixes. 0 for outputs other than AVI, and when the sound
   track cannot be made. */
VORN_API uint32_t OGFilePutSoundAmount(OGFile* file, uint32_t rate, uint32_t bits, uint32_t channels);
/* Appends the whole sample frames of `bytes` to the AVI sound track; the bytes written. */
VORN_API uint32_t OGFilePutSound(OGFile* file, const void* data, uint32_t bytes);
/* Finishes the output and frees the record: the bytes of the output (the FLC or AVI file's size,
   the sum of the images' sizes), or 0 when any write of it failed. */
VORN_API uint64_t OGFileClose(OGFile* file);

/* Frames from any picture source: GFile. */

/* The reader behind a GFile (its reader_kind). */
typedef enum GFileReaderKind {
  GFileKindBmp = 3, /* still images */
  GFileKindGif = 4,
  GFileKindTiff = 5,
  GFileKindJpeg = 6,
  GFileKindTga = 7,
  GFileKindPng = 8,
  GFileKindPcx = 9,
  GFileKindAvi = 32,
  GFileKindQuickTime = 33,
  GFileKindDirectShow = 34,
  GFileKindFlic = 128,
  GFileKindGorvel = 129,
  GFileKindRawFrames = 130, /* a raw frame file: "QFRX", frame count, width, height, rate code */
  GFileKindVorn = 131,
  GFileKindRla = 132,
  GFileKindList = 256,     /* a list file or a numbered file pattern */
  GFileKindSoundOnly = 512 /* blank frames for the length of a sound */
} GFileReaderKind;

/* The flags word of opening a GFile. */
enum {
  GFileOutputModeMask = 0x7,   /* 0: 32-bit output; 1 to 7: 8-bit output, palette mode = value - 1 */
  GFileCommandLineMark = 0x80, /* set by GFileCommandLine for /Z values of 10000 and more; ignored by the open */
  GFileKeepAlpha = 0x100,      /* 32-bit frames keep their alpha byte */
  GFileHalveHeight = 0x200,
  GFileHalveWidth = 0x400,
  GFileDeinterlaceEven = 0x800,   /* deinterlace mode 1: keep rows 0, 2, 4... */
  GFileDeinterlaceOdd = 0x1000,   /* deinterlace mode 2 (wins over 0x800): keep rows 1, 3, 5... */
  GFileDeinterlaceBlend = 0x2000, /* adds 8 to the deinterlace mode */
  GFileTriangleFilter = 0x4000,
  GFileBoxFilter = 0x8000,     /* when 0x4000 is clear; neither: Mitchell */
  GFilePremultiply = 0x10000,  /* colour times alpha (kept only for sources with alpha) */
  GFileUnpremultiply = 0x20000 /* colour divided by alpha (kept only for sources with alpha) */
};

/* Per-kind reader state the GFile holds; front ends never look inside. */
struct GorvMovie;
struct VornMovie;
typedef struct GFileDirectShow GFileDirectShow; /* DirectShow frame reader */
typedef struct RLAReader RLAReader;             /* RLA picture reader */
typedef struct GFileResampler GFileResampler;
typedef struct GFileAviStream GFileAviStream;
typedef struct GFileAviFrames GFileAviFrames; /* an AVI stream's frame decompressor */
typedef struct GFileImage GFileImage;         /* an image descriptor of the image file service */
/* Loaders of still images into the GFile's image (and alpha) descriptor; 1 when loaded. */
typedef uint32_t (*GFileStillLoader)(const char* name, GFileImage* image);
typedef uint32_t (*GFileStillLoaderWithAlpha)(const char* name, GFileImage* image, GFileImage* alpha);

/* The open source. Front ends read the source's description and the finished frames here;
   the order of the fields is part of the interface. Texts are zero-terminated. */
typedef struct GFile GFile;
struct GFile {
  char name[1024];      /* the input as finally opened */
  char kind_name[1024]; /* "AVI", "Vorn", "List"... */
  uint32_t output_is_32bit;
  uint32_t keep_alpha;
  uint32_t reader_kind;                 /* a GFileReaderKind */
  uint32_t canvas_width, canvas_height; /* the output frame */
  uint32_t source_width, source_height;
  uint32_t has_sound;
  uint32_t has_alpha;
  uint32_t child_flags;     /* the flags list entries and palette analysis are opened with */
  int32_t output_rate_code; /* -(100000 x output denominator / output numerator) */
  uint32_t output_rate_numerator, output_rate_denominator;
  uint32_t source_rate_numerator, source_rate_denominator; /* as the source is taken to run */
  uint32_t native_rate_numerator, native_rate_denominator; /* as the source declares */
  uint32_t frame_count;                                    /* source frames in the selected range */
  uint32_t frames_read;                                    /* source frames read so far */
  uint32_t output_frame_count;
  uint32_t output_frames_delivered;
  uint32_t scaled_width, scaled_height; /* the source after scaling */
  int32_t width_request, height_request;
  GFileResampler* first_resampler;
  GFileResampler* second_resampler;
  uint32_t filter_kind; /* 0 Mitchell, 1 triangle, 2 box */
  uint8_t* work_buffers[2];
  uint8_t* current_source_frame;
  uint32_t source_bits_per_pixel;
  uint32_t current_bits_per_pixel; /* of the frame as the reader delivered it */
  uint32_t native_bits_per_pixel;
  uint8_t* output_buffer;      /* the finished frame */
  uint32_t output_pitch;       /* bytes per output row once the buffer exists */
  uint32_t source_frame_bytes; /* bytes the last frame took in the file */
  uint32_t palette_changed;
  uint64_t file_size; /* lists: the sum over their entries */
  uint32_t native_frame_count;
  uint8_t output_palette[768]; /* 256 red, green, blue triples */
  uint32_t reserved_after_output_palette;
  uint32_t end_reached;
  uint32_t effective_x, effective_y; /* columns and rows cut off the picture's left and top */
  int32_t requested_x, requested_y;
  uint32_t visible_width, visible_height;
  uint32_t right_margin, bottom_margin;
  int32_t left_offset, top_offset; /* negative: the picture moved right or down on the canvas */
  uint8_t source_palette[768];
  uint32_t reserved_after_source_palette;
  uint8_t* colour_remap_table; /* 256 source indices to output indices */
  uint16_t* colour_cache;      /* 2^18 entries, by 18-bit colour */
  uint32_t pending_frame;
  QELFlic* flic;
  uint8_t* frame_buffer_8bit;
  struct GorvMovie* gorvel_movie;
  uint32_t palette_countdown;
  StatusCallback status_callback;
  uint32_t first_frame_index; /* start frame - 1 */
  uint32_t sound_tracks[256]; /* Gorvel: the seven track sizes; Vorn: each track's format word */
  GFile* palette_analysis;
  QELFile* raw_frame_file;
  uint8_t* source_row;  /* first visible pixel of the current frame */
  int32_t source_pitch; /* negative for bottom-up frames */
  uint32_t palette_first, palette_count;
  uint32_t palette_mode; /* output mode - 1 */
  uint32_t smoothing_mode;
  uint32_t frames_to_analyse;
  uint32_t static_colour_mode;
  char palette_file_name[1024];
  char status_prefix[32];
  uint32_t reserved_zero;
  uint32_t* colour_histogram; /* 2^18 counters */
  uint32_t positioned;
  QELFile* list_file;
  GFile* list_entry;
  char number_pattern[1024];
  uint32_t pattern_counter, pattern_end, reverse_base;
  uint32_t reserved_words[4];
  const uint8_t* current_frame_palette; /* entries of blue, green, red and a reserved byte */
  GFileAviStream* avi_video_stream;
  uint32_t avi_first_frame;
  uint32_t avi_sound_bytes_per_frame;
  const uint8_t* avi_frame_header;
  GFileAviFrames* avi_frames;
  GFileStillLoader still_loader;
  GFileStillLoaderWithAlpha still_loader_with_alpha;
  GFileImage* image_descriptor; /* the two descriptors kept with the record */
  GFileImage* alpha_descriptor;
  uint8_t* merge_buffer; /* 32-bit colour and alpha of a still with alpha */
  QTFile* quicktime;
  GFileDirectShow* directshow;
  uint32_t deinterlace_mode;
  uint32_t palette_from_file;
  uint32_t palette_shift, palette_half;
  uint32_t requested_palette_first, requested_palette_count;
  int32_t executable_file; /* descriptor of an executable with an appended movie; -1 when none */
  uint64_t movie_offset;   /* of the appended movie in it */
  struct VornMovie* vorn_movie;
  uint8_t* vorn_frame_buffer; /* 32-bit */
  uint32_t vorn_track_ids[256];
  RLAReader* rla;
  uint8_t* rla_frame_buffer;
  uint32_t list_repeat_count;
  char repeated_line[1024];
  uint32_t repeated_start, repeated_end;
  uint32_t passed_source_rate_numerator, passed_source_rate_denominator;
  uint32_t passed_output_rate_numerator, passed_output_rate_denominator;
  uint32_t premultiply, unpremultiply;
};

/* Opens a picture source: a list file (".lst"), a numbered file pattern ('?' for the digits),
   a FLIC, Gorvel or Vorn movie (also one appended to a player program), an RLA picture, a
   still image, an AVI file, what DirectShow or QuickTime reads, a sound (blank frames for its
   length) or a raw frame file. A name without an extension is tried with each kind's own.
   flags: GFileOpenFlags. The source rate (used when both terms are nonzero) and the output
   rate (when both are nonzero and it delivers a frame) are fractions. Width and height
   requests: 0 the source's, -1 the other's aspect, -2 to -1000 times the magnitude, below
   -1000 times (magnitude - 1000) / 1000. x, y: the picture's point at the canvas's top-left
   corner (negative: the picture moves into the canvas). Canvas 0: the scaled size. Frames
   from start to end (1-based; 0 the first, 0 the last). Then the palette arguments of 8-bit
   output, the smoothing mode, the palette file (may be null), the prefix of progress lines
   (null: "Processing") and the status routine. Null, with "Error opening: %s" reported, when
   nothing reads the input. */
VORN_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t source_rate_numerator,
                          uint32_t source_rate_denominator, uint32_t output_rate_numerator,
                          uint32_t output_rate_denominator, int32_t width_request, int32_t height_request, int32_t x,
                          int32_t y, uint32_t canvas_width, uint32_t canvas_height, uint32_t start_frame,
                          uint32_t end_frame, uint32_t frames_to_analyse, uint32_t palette_first,
                          uint32_t palette_count, uint32_t palette_shift, uint32_t static_colour_mode,
                          uint32_t smoothing_mode, const char* palette_file, const char* status_prefix,
                          StatusCallback status_callback);
/* The next output frame into the record's output buffer (output pitch bytes per row, canvas
   height rows; 32-bit blue, green, red, alpha, or indices into the output palette). median:
   nonzero for the 3 x 3 median; shrink: horizontal in the low 16 bits, vertical in the high
   16, in 1/256 percent; levels: 0 off, at most 128; brightness in percent; gamma (1.0 off);
   threshold (0 off). 1 when a frame was made; 0 when the status routine asked for a stop (the
   buffer as it was) or memory ran out. After the last frame the last is delivered again. */
VORN_API uint32_t GFileGet(GFile* file, uint32_t median, uint32_t shrink, uint32_t levels, int32_t brightness,
                           float gamma, uint32_t threshold);
/* Back to the first frame of the range. */
VORN_API void GFileReset(GFile* file);
VORN_API void GFileClose(GFile* file);
/* Builds a palette for the coming frames of `analysis` (a GFile of 8-bit output opened on the
   input) into its working range of `palette` (256 red, green, blue triples): counts the
   colours of up to its frames-to-analyse frames, read with GFileGet's filter arguments, and
   arranges the new colours so that the indices of the 8-bit frame on screen (`screen`, may be
   null; width x height indices, rows `pitch` bytes apart) change as little as possible. The
   frames counted; 0x10000 when the input ended; 0 when the status routine asked for a stop
   or memory ran out. The offsets and margins of the picture on that canvas are taken for the
   record's and not otherwise used. */
VORN_API uint32_t GFileBestPalette(GFile* analysis, uint8_t* palette, const uint8_t* screen, uint32_t width,
                                   uint32_t height, int32_t pitch, int32_t left_offset, int32_t top_offset,
                                   uint32_t right_margin, uint32_t bottom_margin, uint32_t median, uint32_t shrink,
                                   uint32_t levels, int32_t brightness, float gamma, uint32_t threshold);

/* Takes the switches of GFileOpen and GFileGet out of the command line and stores their
   values; a null pointer leaves its switch in the text. Into GFileOpen's arguments: flags
   (/Z and /;), source rate (/F), output rate (/A), width and height requests (/( and /)),
   x and y (/X /Y), canvas (/W /H), start and end frame (/S /E), frames to analyse (/U),
   first palette index (/I, needs palette_count), palette count (/Q), palette shift (/$),
   static colour mode (/D), smoothing mode (/T) and palette file (/&, at most 1023
   characters). Into GFileGet's: median (/~), shrink (/:), levels (/{), brightness (/[),
   gamma (/]a/b gives b / a) and threshold (/}). */
VORN_API void GFileCommandLine(char* command_line, uint32_t* flags, uint32_t* source_rate_numerator,
                               uint32_t* source_rate_denominator, uint32_t* output_rate_numerator,
                               uint32_t* output_rate_denominator, uint32_t* median, uint32_t* shrink, uint32_t* levels,
                               int32_t* brightness, float* gamma, uint32_t* threshold, int32_t* width_request,
                               int32_t* height_request, int32_t* x, int32_t* y, uint32_t* canvas_width,
                               uint32_t* canvas_height, uint32_t* start_frame, uint32_t* end_frame,
                               uint32_t* frames_to_analyse, uint32_t* palette_first, uint32_t* palette_count,
                               uint32_t* palette_shift, uint8_t* static_colour_mode, uint8_t* smoothing_mode,
                               char* palette_file);

/* Sound from any input: SFile. */

/* The input behind an SFile (its sound_kind). */
typedef enum SFileSoundKind {
  SFileKindWave = 1,      /* a WAV file or headerless PCM */
  SFileKindGorvel = 2,    /* a track of a Gorvel movie */
  SFileKindAvi = 3,       /* an AVI sound stream */
  SFileKindList = 4,      /* a list file or a numbered name pattern */
  SFileKindQuickTime = 5, /* the sound of anything the QuickTime service reads */
  SFileKindVorn = 6,      /* a track of a Vorn movie */
  SFileKindDirectShow = 7 /* the sound of anything the media graph decodes */
} SFileSoundKind;

/* The raw PCM format word of SFileOpen: the sample rate from bit 3 up, 16-bit samples with
   bit 1 (else 8-bit), two channels with bit 0 (else one); bit 2 is not used. */
enum { SFileRawStereo = 0x1, SFileRaw16Bit = 0x2, SFileRawRateShift = 3 };

/* Per-kind reader state an SFile holds; front ends never look inside. */
struct VornTrackReader;
typedef struct SFileAviStream SFileAviStream;   /* an AVI sound stream */
typedef struct SFileDirectShow SFileDirectShow; /* DirectShow sound reader */

/* The open sound. Front ends read the source's and the output's description here; the order
   of the fields is part of the interface. Samples are little-endian, 8-bit ones unsigned with
   128 as silence, 16-bit ones signed. Texts are zero-terminated. */
typedef struct SFile SFile;
struct SFile {
  char name[1024];      /* the input as finally opened (an executable's name as a full path) */
  char kind_name[1024]; /* "Wave", "Gorvel", "AVI", "List", "QuickTime", "DirectShow" or empty */
  uint32_t end_reached; /* no further sample frame can be delivered */
  uint32_t output_rate; /* samples per second delivered */
  uint32_t output_bits; /* 8 or 16 */
  uint32_t output_channels;
  uint32_t output_block_size;       /* output channels x output bits / 8 */
  uint32_t output_frames_delivered; /* low 32 bits of the count the rate conversion keeps */
  uint32_t source_rate;
  uint32_t source_bits;
  uint32_t source_channels;
  uint32_t source_block_size;                  /* source channels x source bits / 8 */
  uint32_t source_frames_fetched;              /* low 32 bits of the count the rate conversion keeps */
  uint8_t* buffer;                             /* the source buffer, allocated on the first fetch */
  uint32_t data_end;                           /* bytes of the buffer filled */
  uint32_t read_position;                      /* the first unread byte in the buffer */
  uint32_t buffer_size;                        /* bytes, chosen by the sound kind */
  uint32_t gorvel_track_bit;                   /* 0x2000 << the chosen track */
  uint32_t sound_kind;                         /* an SFileSoundKind */
  int32_t previous_left, previous_right;       /* the last source frame fetched (upsampling) */
  int32_t left_accumulator, right_accumulator; /* in 1/1024 sample units (upsampling) */
  int32_t left_step, right_step;               /* per output frame, in 1/1024 sample units */
  StatusCallback status_callback;
  uint64_t bytes_left;      /* source bytes still to deliver */
  uint64_t total_bytes;     /* source bytes between start and end */
  QELFile* wav_file;        /* a WAV or raw PCM input */
  uint64_t data_start;      /* file position of the first sample to deliver */
  QELFile* executable_file; /* an executable with an appended movie; null when none */
  struct GorvMovie* gorvel_movie;
  struct VornMovie* vorn_movie;
  struct VornTrackReader* vorn_track_reader;
  uint64_t bytes_to_skip; /* still to be dropped before the first delivered byte */
  uint64_t start_skip;    /* bytes dropped at the start; bytes to skip again after a reset */
  QELFile* list_file;
  SFile* list_entry; /* the entry being read */
  char number_pattern[1024];
  uint32_t pattern_counter, pattern_end; /* the next number and the number after the last */
  SFileAviStream* avi_stream;
  int32_t avi_stream_start;   /* the stream's first sample */
  uint32_t avi_read_position; /* the next sample, from the stream's first */
  uint32_t avi_start_skip;    /* samples skipped at the start */
  QTSFile* quicktime;
  uint32_t quicktime_start; /* milliseconds */
  SFileDirectShow* directshow;
  int32_t repeat_count;     /* further repetitions of the current list line */
  char repeated_line[1024]; /* the list line being repeated, with its start and end */
  int32_t repeated_start, repeated_end;
  /* The library's own state. */
  uint64_t output_frames_total, source_frames_total; /* the counts in full */
  SFile* parent_list; /* the list reading this SFile as its entry; null for the caller's */
};

/* Opens the sound of `name` (a WAV file, headerless PCM with a raw format word, a Gorvel or
   Vorn movie or one appended to an executable, an AVI file, anything QuickTime or the media
   graph reads, a list file ".lst" or a numbered name pattern with '?') for delivery at `rate`
   (0: the source's), `bits` (8 or 16, else the source's) and `channels` (1 or 2, else the
   source's). start and end: milliseconds, or for movies -n the beginning of frame n and -m
   the end of frame m (both 0: the whole sound). track: Gorvel 0 the first track with sound, 1
   to 7 that track (others the seventh); Vorn the track id; AVI the sound stream's number;
   QuickTime the sound track. raw_format: 0 for a RIFF WAVE file. Null on failure, reported
   through the callback when one is given. */
VORN_API SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                          uint32_t track, uint32_t raw_format, uint32_t raw_offset_low, uint32_t raw_offset_high,
                          StatusCallback callback);
/* Fills the buffer with whole output sample frames; the bytes written, 0 at the end. */
VORN_API uint32_t SFileGet(SFile* sfile, void* buffer, uint32_t bytes);
/* Back to the start position, with the same start and end cut. */
VORN_API void SFileReset(SFile* sfile);
VORN_API void SFileClose(SFile* sfile);
/* Takes the sound switches out of the command line into SFileOpen's arguments: /R rate, /C
   channels, /B bits, /S start, /E end, /T track, /Y raw layout (1 8-bit mono, 2 8-bit stereo,
   3 16-bit mono, 4 16-bit stereo, 5 8-bit mono) with /D its rate (11025) and /K its data
   offset; a /Y value outside 1 to 5 is stored as it is (and the offset as 0). A null pointer
   leaves its switch in the text; without raw_format /Y, /D and /K stay. */
VORN_API void SFileCommandLine(char* command_line, uint32_t* rate, uint32_t* bits, uint32_t* channels, int32_t* start,
                               int32_t* end, uint32_t* track, uint32_t* raw_format, uint32_t* raw_offset);

/* Sound from any input written as a compressed-sound stream: CSFile. The stream is a sequence
   of blocks, each a multiple of 4 bytes long from its own start and beginning with its length
   (a little-endian u32 that counts the whole block). Transform blocks: the length, then an
   audio packet of the Vorn audio decoder (its decoded byte count and its transform blocks).
   Delta blocks: the length, the decoded byte count, then a bit stream (least significant bit
   first) of a 3-bit kind (1 8-bit mono, 3 8-bit stereo, 5 16-bit mono, 7 16-bit stereo), the
   Huffman tree descriptions of the block, the first sample frame unchanged (right channel
   first, high byte first) and the codes of every later sample's difference (left before
   right, low byte before high byte), added with wrap-around. Stored blocks: the length, then
   the PCM. The stream has no header: the caller keeps the format (rate, bits, channels and
   which coding the record shows) with the stream. Every block decodes on its own. */
struct VornAudioEncoder;

typedef struct CSFile CSFile;
/* The writer. Front ends read what the last CSFilePut wrote from the block and total fields;
   the order of the fields is part of the interface. */
struct CSFile {
  SFile* source;                          /* the sound written; its output format is the stream's */
  struct VornAudioEncoder* audio_encoder; /* the transform coding; null for the other codings */
  uint32_t level;                         /* quality % 100 */
  uint32_t stored;                        /* 1: the PCM is written uncompressed */
  uint32_t silence;                       /* 4 silent bytes: 0 for 16-bit output, 0x80808080 for 8-bit */
  uint64_t lead_in_left, lead_in;         /* bytes of silence before the sound: still to write, and in all */
  uint64_t bytes_left, total;             /* output bytes still to write, and the whole output */
  int32_t mask;                           /* kept bits of a delta (delta coding) */
  int32_t limit;                          /* the largest error a kept delta may make */
  uint32_t repeat;                        /* nonzero: a source that ends early starts again */
  uint32_t loop;                          /* nonzero: asked past the total, the output starts again */
  QELFile* output;
  HuffEncoder* huffman[4];      /* the delta coding's trees */
  uint32_t block_decoded_bytes; /* PCM bytes the last block stands for */
  uint32_t block_bytes;         /* bytes of the last block in the stream; 0 when none was written */
  uint64_t decoded_total;       /* PCM bytes the blocks so far stand for */
  uint64_t written_total;       /* stream bytes written so far */
};

/* Opens the sound of `name` for writing. quality: the hundreds choose the coding, 0 the delta
   coding, 1 the transform coding with the DCT, 2 and above the transform coding with the real
   DFT (transform coding only for 16-bit output at 16000 Hz or more, else the delta coding);
   quality % 100 is the transform level or, for the delta coding, how coarse (0 lossless).
   Negative qualities count as 0. repeat: a source shorter than the length starts again.
   loop: more blocks asked after the whole output start it again. lead_in: milliseconds of
   silence in front of the sound; length: milliseconds of output (0: the source's length; the
   sound is cut, or padded with silence). rate to callback are SFileOpen's; a raw format word
   (headerless PCM) writes the PCM stored, at the word's rate and the file's bits and
   channels. Null when the sound cannot be opened (after the source's reports) or memory runs
   out. */
VORN_API CSFile* CSFileOpen(const char* name, int32_t quality, uint32_t repeat, uint32_t loop, uint32_t lead_in,
                            uint32_t length, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                            int32_t end, uint32_t track, uint32_t raw_format, uint32_t raw_offset,
                            StatusCallback callback);
/* The file the blocks go to, at its current position; the file stays the caller's. */
VORN_API void CSFileSetOutput(CSFile* csfile, QELFile* output);
/* Writes one block standing for at most `bytes` output bytes (whole sample frames); the block
   and total fields tell what was written, nothing once the output is used up (unless loop). */
VORN_API void CSFilePut(CSFile* csfile, uint32_t bytes);
/* Closes the source and frees the writer. */
VORN_API void CSFileClose(CSFile* csfile);
/* Takes /L quality (104 when absent) and the flag /P (1 when present, else 0) out of the
   command line, then SFileCommandLine's switches. */
VORN_API void CSFileCommandline(char* command_line, int32_t* quality, uint32_t* flag, uint32_t* rate, uint32_t* bits,
                                uint32_t* channels, int32_t* start, int32_t* end, uint32_t* track, uint32_t* raw_format,
                                uint32_t* raw_offset);

#ifdef __cplusplus
}
#endif

#endif
