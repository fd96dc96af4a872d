/* CRC-32 over bytes with a table split into low and high halves. */
#include "zcrc.h"

u16 zc_crc_lo[256];
u16 zc_crc_hi[256];

void zc_crc_init(void)
{
    u16 i, bit, lo, hi, carry;
    for (i = 0; i < 256; i++) {
        lo = i;
        hi = 0;
        for (bit = 0; bit < 8; bit++) {
            carry = lo & 1;
            /* Bit 0 of hi moves into bit 15 of lo here, so lo must be shifted before hi. */
            lo = (u16)((lo >> 1) | ((hi & 1) << 15));
            hi = (u16)(hi >> 1);
            if (carry) {
                lo ^= 0x8320;
                hi ^= 0xEDB8;
            }
        }
        /* For i = 128 only the eighth shift carries a 1 out, which leaves 0xEDB8 and 0x8320. */
        zc_crc_lo[i] = lo;
        zc_crc_hi[i] = hi;
    }
}

/* Nothing is inverted at either end, so a result can be passed back as crc to go on with the next
   piece. */
u32 zc_crc(u32 crc, const u8 *data, u16 count)
{
    u16 lo = (u16)crc, hi = (u16)(crc >> 16);
    u8 index;
    while (count != 0) {
        index = (u8)(lo ^ *data++);
        lo = (u16)(((lo >> 8) | (hi << 8)) ^ zc_crc_lo[index]);
        hi = (u16)((hi >> 8) ^ zc_crc_hi[index]);
        count--;
    }
    return ((u32)hi << 16) | lo;
}

u32 zc_crc_entry(u16 index)
{
    return ((u32)zc_crc_hi[index & 0xFF] << 16) | zc_crc_lo[index & 0xFF];
}
