/* The 2.0 decoder with the 64 KB window: LZ77 with canonical Huffman codes whose
 * tables travel in the stream, and audio blocks with the adaptive predictor.
 *
 * There is one decoder (global state): a file of a solid archive continues from
 * the state the previous file left. The program that uses the core supplies
 * zc_read (packed input) and zc_write (output from the window), and, on the DOS
 * target, the window primitives of zwindow.h.
 *
 * What the decoder does where damaged data leave room is what the archiver's own
 * decoder does, so both give the same bytes for the same input:
 *  - a refill that gets nothing keeps counting the bytes still valid in the buffer;
 *  - once the data are used up, a file ends early (ZC_EXHAUSTED) when a further
 *    8160 bytes of stale buffer decode into fewer than 8160 bytes of output;
 *  - the last copy of a file is written out only up to the file's size;
 *  - distances are 16 bits (slots 32..47 keep their bases cut to 16 bits);
 *  - a repeat run (code 16) as the first entry of a table transmission repeats 0. */
#ifndef ZSFX_ZUNPACK_H
#define ZSFX_ZUNPACK_H

#include "ztypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZC_DONE 0
#define ZC_EXHAUSTED 1
#define ZC_READ_FAILED 2
#define ZC_WRITE_FAILED 3

#define ZC_INBUF 8192

/* Bytes still to produce for the current file; set before zc_unpack. */
extern i32 zc_dest;

/* Forgets everything, the input buffer's stale bytes included: a decoder as new
 * (the state at program start). */
void zc_unpack_init(void);

/* Decodes one file. solid: go on from the previous file's state. */
int zc_unpack(int solid);

/* Supplied by the user of the core. zc_read: up to count packed bytes into buffer;
 * the count got, 0 at the end of the data, -1 on failure. zc_write: count bytes of
 * the window from offset start (never wrapping); 0, or -1 on failure. */
int zc_read(u8 *buffer, u16 count);
int zc_write(u16 start, u16 count);

#ifdef __cplusplus
}
#endif

#endif
