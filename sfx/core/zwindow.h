/* The decoder's 64 KB window. Positions are 16-bit and wrap.
 *
 * On the DOS target the window is a far segment reached through small assembler
 * helpers (the compiler has no far pointers); elsewhere it is an array. */
#ifndef ZSFX_ZWINDOW_H
#define ZSFX_ZWINDOW_H

#include "ztypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef ZSFX_FAR_WINDOW
/* Segment of the window, set by the program before the first file. */
extern u16 zw_segment;
void zw_put(u16 pos, u16 byte);
u16 zw_get(u16 pos);
/* window[pos + i] = window[pos - distance + i] for i < length, byte by byte; returns pos + length. */
u16 zw_copy(u16 pos, u16 distance, u16 length);
void zw_clear(void);
#else
extern u8 zw_window[65536L];
#define zw_put(pos, byte) (zw_window[(u16)(pos)] = (u8)(byte))
#define zw_get(pos) (zw_window[(u16)(pos)])
u16 zw_copy(u16 pos, u16 distance, u16 length);
void zw_clear(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
