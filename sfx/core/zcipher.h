/* The 2.0 block cipher: 16-byte blocks, keys updated after every block with its
 * enciphered bytes, a password-keyed byte substitution. The key schedule runs
 * again before every enciphered file, so files never chain into each other. */
#ifndef ZSFX_ZCIPHER_H
#define ZSFX_ZCIPHER_H

#include "ztypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    u32 key[4];
    u8 sub[256];
} zc_cipher;

extern u32 zc_block_key_start[4];
extern u8 zc_substitution_start[256];

/* Keys the cipher from the password's length bytes (no terminating NUL needed). */
void zc_set_key(zc_cipher *cipher, const u8 *password, u16 length);
void zc_encrypt(zc_cipher *cipher, u8 *block);
void zc_decrypt(zc_cipher *cipher, u8 *block);
/* Deciphers count bytes from the start of a buffer, block by block; a trailing
 * partial block (damaged data only) is deciphered without touching what follows. */
void zc_decrypt_buffer(zc_cipher *cipher, u8 *buffer, u16 count);
/* Overwrites count bytes with zeros. */
void zc_wipe(void *bytes, u16 count);

#ifdef __cplusplus
}
#endif

#endif
