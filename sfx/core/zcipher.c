/* The 2.0 cipher: a 32-round Feistel network on four little-endian words. */
#include "zcipher.h"
#include "zcrc.h"

/* Enciphers and deciphers 16-byte blocks in place. zc_set_key must come first, as it loads the
   starting tables and mixes in the password. Both directions pass the enciphered bytes to
   update_keys, so deciphering stays in step only when it takes the blocks in the order they were
   enciphered. */
#define ROUNDS 32

static u32 load32(const u8 *p)
{
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static void store32(u8 *p, u32 value)
{
    p[0] = (u8)value;
    p[1] = (u8)(value >> 8);
    p[2] = (u8)(value >> 16);
    p[3] = (u8)(value >> 24);
}

static u32 substitute(const zc_cipher *cipher, u32 value)
{
    return (u32)cipher->sub[(u8)value] | ((u32)cipher->sub[(u8)(value >> 8)] << 8) |
           ((u32)cipher->sub[(u8)(value >> 16)] << 16) | ((u32)cipher->sub[(u8)(value >> 24)] << 24);
}

static void update_keys(zc_cipher *cipher, const u8 *enciphered)
{
    u16 i;
    for (i = 0; i < 16; i += 4) {
        cipher->key[0] ^= zc_crc_entry(enciphered[i]);
        cipher->key[1] ^= zc_crc_entry(enciphered[i + 1]);
        cipher->key[2] ^= zc_crc_entry(enciphered[i + 2]);
        cipher->key[3] ^= zc_crc_entry(enciphered[i + 3]);
    }
}

/* One block through the rounds: forward enciphers, backward deciphers. */
static void run_block(const zc_cipher *cipher, u8 *block, int forward)
{
    u32 e, f, g, h, t, key, new_g, new_h;
    int step, round;
    e = load32(block) ^ cipher->key[0];
    f = load32(block + 4) ^ cipher->key[1];
    g = load32(block + 8) ^ cipher->key[2];
    h = load32(block + 12) ^ cipher->key[3];
    for (step = 0; step < ROUNDS; step++) {
        /* Deciphering differs only in taking the round keys backward: its first round is 31, which
           uses key[3]. */
        round = forward ? step : ROUNDS - 1 - step;
        key = cipher->key[round & 3];
        t = (g + ((h << 11) | (h >> 21))) ^ key;
        new_g = e ^ substitute(cipher, t);
        t = (h ^ ((g << 17) | (g >> 15))) + key;
        new_h = f ^ substitute(cipher, t);
        /* The old g and h move on unchanged, which lets the reverse pass recompute the same values
           and XOR them off again. */
        e = g;
        f = h;
        g = new_g;
        h = new_h;
    }
    /* The halves are stored crossed over, undoing the last exchange, so the same loop works in
       both directions. */
    store32(block, g ^ cipher->key[0]);
    store32(block + 4, h ^ cipher->key[1]);
    store32(block + 8, e ^ cipher->key[2]);
    store32(block + 12, f ^ cipher->key[3]);
}

void zc_encrypt(zc_cipher *cipher, u8 *block)
{
    run_block(cipher, block, 1);
    update_keys(cipher, block);
}

void zc_decrypt(zc_cipher *cipher, u8 *block)
{
    u8 enciphered[16];
    u16 i;
    /* run_block overwrites the block, but the key update needs its enciphered bytes. */
    for (i = 0; i < 16; i++) enciphered[i] = block[i];
    run_block(cipher, block, 0);
    update_keys(cipher, enciphered);
}

void zc_decrypt_buffer(zc_cipher *cipher, u8 *buffer, u16 count)
{
    u8 last[16];
    u16 start, i, rest;
    /* With a count of 40, blocks start at 0 and 16 and leave a rest of 8. */
    for (start = 0; count - start >= 16; start += 16) zc_decrypt(cipher, buffer + start);
    rest = count - start;
    if (rest == 0) return;
    for (i = 0; i < 16; i++) last[i] = i < rest ? buffer[start + i] : 0;
    zc_decrypt(cipher, last);
    for (i = 0; i < rest; i++) buffer[start + i] = last[i];
}

void zc_set_key(zc_cipher *cipher, const u8 *password, u16 length)
{
    u16 i, j, k, start;
    u8 x, y, swap, next;
    u8 block[16];
    for (i = 0; i < 4; i++) cipher->key[i] = zc_block_key_start[i];
    for (i = 0; i < 256; i++) cipher->sub[i] = zc_substitution_start[i];

    /* The substitution is permuted by the password (a zero reads after its end). */
    for (i = 0; i < 256; i++) {
        for (j = 0; j < length; j += 2) {
            next = j + 1 < length ? password[j + 1] : 0;
            y = (u8)zc_crc_lo[(u8)(next + i)];
            /* The difference wraps modulo 256: 5 - 10 gives index 251. */
            x = (u8)zc_crc_lo[(u8)(password[j] - i)];
            /* x climbs, wrapping at 256, until it meets y: from 254 to 1 makes three swaps, and
               equal values make none. Entries only trade places, so none is lost. */
            for (k = 1; x != y; k++) {
                swap = cipher->sub[x];
                cipher->sub[x] = cipher->sub[(u8)(x + j + k)];
                cipher->sub[(u8)(x + j + k)] = swap;
                x++;
            }
        }
    }

    /* The key updates of enciphering the zero-padded password set the keys. */
    for (start = 0; start < length; start += 16) {
        /* A 20-byte password takes two blocks, the second with 12 zeros. */
        for (i = 0; i < 16; i++) block[i] = start + i < length ? password[start + i] : 0;
        zc_encrypt(cipher, block);
    }
    zc_wipe(block, sizeof block);
}

void zc_wipe(void *bytes, u16 count)
{
    /* Volatile keeps the compiler from dropping writes that nothing reads later. */
    volatile u8 *p = (volatile u8 *)bytes;
    while (count != 0) {
        *p++ = 0;
        count--;
    }
}
