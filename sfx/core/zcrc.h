/* CRC-32 (reflected, polynomial 0xEDB88320) as two 16-bit halves, so that the
 * 16-bit target runs it without 32-bit helper calls. A CRC starts at 0xFFFFFFFF;
 * the archive stores the complement of the final value. */
#ifndef ZSFX_ZCRC_H
#define ZSFX_ZCRC_H

#include "ztypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u16 zc_crc_lo[256];
extern u16 zc_crc_hi[256];

/* Fills the table; call once before anything else of the core. */
void zc_crc_init(void);
/* The running value after count more bytes. */
u32 zc_crc(u32 crc, const u8 *data, u16 count);
/* Table entry i as one 32-bit word (the ciphers' mixing material). */
u32 zc_crc_entry(u16 index);

#ifdef __cplusplus
}
#endif

#endif
