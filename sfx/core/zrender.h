/* The comment renderer: ANSI screen codes (ESC "[" ... letter) in a comment drawn on
 * a text screen with PC attributes. The text is read from the decoder's window
 * (offsets 0 .. length - 1), where the comment was unpacked; the screen is the
 * program's (the video BIOS on DOS, a cell grid in the tests). */
#ifndef ZSFX_ZRENDER_H
#define ZSFX_ZRENDER_H

#include "ztypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the first length bytes of the window hold ESC followed by "[". */
int zr_has_codes(u16 length);
/* Draws the first length bytes of the window from the cursor on. mono: attributes
 * are reduced to white on black (keeping bright and blink). */
void zr_render(u16 length, int mono);

/* The screen, supplied by the program. */
u16 zr_columns(void);
/* row << 8 | column */
u16 zr_cursor(void);
void zr_move(int row, int column);
/* count cells from the cursor become spaces with the attribute; the cursor stays. */
void zr_cells(u16 attribute, u16 count);
/* Teletype output of one byte (CR, LF, BS and BEL act as the screen makes them). */
void zr_tty(u16 byte);
/* The 80 x 25 screen to spaces of attribute 7, the cursor to 0, 0. */
void zr_clear(void);

#ifdef __cplusplus
}
#endif

#endif
