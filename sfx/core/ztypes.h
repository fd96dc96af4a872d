/* Fixed-size types of the extractor's portable core.
 *
 * The same C89 sources build with bcc for the 16-bit DOS module (int is 16 bits,
 * long 32) and with the host compiler for the tests. Values that need 32 bits are
 * u32/i32 everywhere; functions never take u32 parameters from literals, because
 * bcc's -ansi mode drops prototypes before compiling (an int literal would be
 * passed as 16 bits). */
#ifndef ZSFX_ZTYPES_H
#define ZSFX_ZTYPES_H

#ifdef __BCC__
typedef unsigned char u8;
typedef signed char i8;
typedef unsigned int u16;
typedef int i16;
typedef unsigned long u32;
typedef long i32;
#else
#include <stdint.h>
typedef uint8_t u8;
typedef int8_t i8;
typedef uint16_t u16;
typedef int16_t i16;
typedef uint32_t u32;
typedef int32_t i32;
#endif

#endif
