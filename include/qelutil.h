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

/* The progress routine of the media library: type 0 a progress line, 1 the first progress line
   of a run, 2 an error, 3 an overwrite declined, 4 a warning shown in a box. A nonzero answer
   asks to cancel. */
typedef uint32_t (*StatusCallback)(const char* text, uint32_t type);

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

#ifdef __cplusplus
}
#endif

#endif
