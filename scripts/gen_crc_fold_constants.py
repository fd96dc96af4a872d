#!/usr/bin/env python3
"""Prints the folding constants of the CRC-32 fast path (src/codec/crc.cpp).

The CRC is the reflected form of P = 0x104C11DB7. A fold over n bits uses
x^n mod P, bit-reflected over 64 bits after a shift by 32 and shifted left by
one, as the carry-less products of reflected operands come out one bit short.
The Barrett constants are P and x^64 div P, reflected over 33 bits.
"""

P = 0x104C11DB7


def x_pow_mod(n):
    r = 1
    for _ in range(n):
        r <<= 1
        if r >> 32 & 1:
            r ^= P
    return r


def reflect(value, bits):
    return int(format(value, "0%db" % bits)[::-1], 2)


def fold_constant(n):
    return reflect(x_pow_mod(n) << 32, 64) << 1


def x_pow_div(n):
    remainder, quotient = 1 << n, 0
    for i in range(n, 31, -1):
        if remainder >> i & 1:
            remainder ^= P << (i - 32)
            quotient |= 1 << (i - 32)
    return quotient


def main():
    for name, n in [("kFold2048Low", 16 * 128 + 32), ("kFold2048High", 16 * 128 - 32),
                    ("kFold512Low", 4 * 128 + 32), ("kFold512High", 4 * 128 - 32),
                    ("kFold128Low", 128 + 32), ("kFold128High", 128 - 32), ("kFold64", 64)]:
        print("%-15s 0x%09X  // x^%d mod P" % (name, fold_constant(n), n))
    print("%-15s 0x%09X" % ("kPolyReflected", reflect(P, 33)))
    print("%-15s 0x%09X" % ("kBarrettMu", reflect(x_pow_div(64), 33)))


if __name__ == "__main__":
    main()
