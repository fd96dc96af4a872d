/* The 2.0 decoding loop, table transmissions, Huffman decoders and the audio predictor. */
#include "zunpack.h"
#include "zwindow.h"

/* Alphabets and the table layout of a transmission. */
#define MAIN_SYMBOLS 298
#define DIST_SYMBOLS 48
#define LENGTH_SYMBOLS 28
#define BITLEN_SYMBOLS 19
#define AUDIO_SYMBOLS 257
#define LZ_TABLE_SIZE 374
#define TABLE_AREA 1028

/* Refill points of the input buffer and the flush point of the window. */
#define REFILL_KEEP 32
#define REFILL_SIZE 8160
#define REFILL_BEFORE_SYMBOL 8162
#define REFILL_BEFORE_TABLES 8167
#define REFILL_IN_TABLES 8187
#define FLUSH_DISTANCE 270

/* Lookup-table bits of the decoders; longer codes use the limit comparisons. */
#define MAIN_BITS 10
#define DIST_BITS 8
#define LENGTH_BITS 8
#define BITLEN_BITS 7
#define AUDIO_BITS 10

typedef struct {
    u16 limit[16];  /* left-justified upper bound per length; limit[0] = 0; capped at 0xFFFF */
    u16 first[16];  /* index of the first symbol of each length */
    u16 count;      /* symbols of the alphabet */
    u16 bits;       /* lookup-table bits */
    u16 *symbols;   /* symbols ordered by code length, then by number */
    u16 *table;     /* symbol << 4 | length, or 0 for a longer code */
} huff;

typedef struct {
    i16 weight[5];
    i16 past[4];
    i16 last_delta;
    u16 errors[11];
    u16 count;
    u16 last_byte;
} channel;

static u8 lz_length_base[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
                                24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static u8 lz_length_extra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
/* Distance bases cut to 16 bits (slots 32..47 only occur with larger dictionaries). */
static u16 dist_base[48] = {
    0,     1,     2,     3,     4,     6,     8,     12,    16,    24,    32,    48,
    64,    96,    128,   192,   256,   384,   512,   768,   1024,  1536,  2048,  3072,
    4096,  6144,  8192,  12288, 16384, 24576, 32768, 49152, 0,     32768, 0,     0,
    0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0};
static u8 dist_extra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                            7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                            15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
static u8 short_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static u8 short_extra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

i32 zc_dest;

/* Input: the buffer is followed by zero bytes, which reads past its end see. */
static u8 in_buf[ZC_INBUF + 16];
static u16 in_pos;
static u16 in_bit;
static u16 in_end;
static u8 exhausted, read_failed, input_ended;

/* Decoders and their storage. */
static u16 main_symbols[MAIN_SYMBOLS], main_table[1 << MAIN_BITS];
static u16 dist_symbols[DIST_SYMBOLS], dist_table[1 << DIST_BITS];
static u16 length_symbols[LENGTH_SYMBOLS], length_table[1 << LENGTH_BITS];
static u16 bitlen_symbols[BITLEN_SYMBOLS], bitlen_table[1 << BITLEN_BITS];
static u16 audio_symbols[4][AUDIO_SYMBOLS], audio_table[4][1 << AUDIO_BITS];
static huff main_code, dist_code, length_code, bitlen_code, audio_code[4];
static u8 prev_lengths[TABLE_AREA];

/* Decoder state kept between the files of a solid archive. */
static u8 started;
static u16 unpack_pos, flush_pos;
static u16 recent[4];
static u16 recent_index;
static u16 last_length, last_distance;
static u8 audio_block;
static channel channels[4];
static i16 shared_delta;
static u16 channel_count, current_channel;

/* ---- Bit reader ------------------------------------------------------------------ */

static u16 peek16(void)
{
    u8 *p = in_buf + in_pos;
    u16 v = (u16)(((u16)p[0] << 8) | p[1]);
    if (in_bit != 0) v = (u16)((u16)(v << in_bit) | (p[2] >> (8 - in_bit)));
    return v;
}

static void skip_bits(u16 count)
{
    in_bit += count;
    in_pos += in_bit >> 3;
    in_bit &= 7;
}

static u16 get_bits(u16 count)
{
    u16 v;
    if (count == 0) return 0;
    v = (u16)(peek16() >> (16 - count));
    skip_bits(count);
    return v;
}

static int start_input(void)
{
    int got = zc_read(in_buf, ZC_INBUF);
    in_end = got > 0 ? (u16)got : 0;
    input_ended = got < ZC_INBUF; /* a short read is the last of the data */
    in_pos = 0;
    in_bit = 0;
    return got;
}

/* Moves the last 32 bytes to the front and reads 8160 behind them. A read that
 * brings less was the last of the file's packed data. */
static void refill(void)
{
    u16 i;
    int got;
    for (i = 0; i < REFILL_KEEP; i++) in_buf[i] = in_buf[REFILL_SIZE + i];
    in_pos &= REFILL_KEEP - 1;
    got = zc_read(in_buf + REFILL_KEEP, REFILL_SIZE);
    if (got < REFILL_SIZE) input_ended = 1;
    if (got > 0) {
        in_end = (u16)got + REFILL_KEEP;
        return;
    }
    in_end = in_end > REFILL_SIZE ? in_end - REFILL_SIZE : 0;
    if (got < 0) {
        read_failed = 1;
        exhausted = 1;
    }
}

/* ---- Huffman decoders ------------------------------------------------------------ */

static void huff_init(huff *h, u16 count, u16 bits, u16 *symbols, u16 *table)
{
    h->count = count;
    h->bits = bits;
    h->symbols = symbols;
    h->table = table;
}

static void huff_clear(huff *h)
{
    u16 i, slots = (u16)(1 << h->bits);
    for (i = 0; i < 16; i++) {
        h->limit[i] = 0;
        h->first[i] = 0;
    }
    for (i = 0; i < h->count; i++) h->symbols[i] = 0;
    for (i = 0; i < slots; i++) h->table[i] = 0;
}

/* Builds the decoder from code lengths (taken mod 16, 0 = unused). Entries of the
 * symbol list past the used symbols keep what an earlier build left there. */
static void huff_build(huff *h, u8 *lengths)
{
    u16 count[16], next[16];
    u16 i, len, slot, end, span, first_slot, index, entry, shift, slots;
    u32 code, bound;
    for (i = 0; i < 16; i++) count[i] = 0;
    for (i = 0; i < h->count; i++) count[lengths[i] & 15]++;
    count[0] = 0;
    code = 0;
    h->limit[0] = 0;
    h->first[0] = 0;
    for (len = 1; len < 16; len++) {
        code = 2 * (code + count[len]);
        bound = code << (15 - len);
        h->limit[len] = bound >= 0xFFFFUL ? 0xFFFF : (u16)bound;
        h->first[len] = h->first[len - 1] + count[len - 1];
    }
    for (i = 0; i < 16; i++) next[i] = h->first[i];
    for (i = 0; i < h->count; i++) {
        len = lengths[i] & 15;
        if (len != 0) h->symbols[next[len]++] = i;
    }

    /* The codes of length L occupy the peeked values from limit[L-1] up to limit[L];
     * for L up to the table's bits both bounds are multiples of a table slot. */
    shift = 16 - h->bits;
    slots = (u16)(1 << h->bits);
    slot = 0;
    for (len = 1; len <= h->bits; len++) {
        end = h->limit[len] == 0xFFFF ? slots : (u16)(h->limit[len] >> shift);
        if (end > slots) end = slots;
        if (slot >= end) continue;
        span = (u16)(1 << (h->bits - len));
        first_slot = (u16)(h->limit[len - 1] >> shift);
        for (; slot < end; slot += span) {
            index = h->first[len] + ((slot - first_slot) >> (h->bits - len));
            if (index >= h->count) index = 0;
            entry = (u16)((h->symbols[index] << 4) | len);
            for (i = 0; i < span; i++) h->table[slot + i] = entry;
        }
    }
    for (; slot < slots; slot++) h->table[slot] = 0;
}

/* The smallest length whose limit lies above the peeked value (15 if none); an index
 * past the alphabet gives the first symbol. */
static u16 huff_decode(huff *h)
{
    u16 v = peek16(), entry, len, index;
    entry = h->table[v >> (16 - h->bits)];
    if (entry != 0) {
        skip_bits(entry & 15);
        return entry >> 4;
    }
    v &= 0xFFFE;
    len = h->bits + 1;
    while (len < 15 && v >= h->limit[len]) len++;
    index = h->first[len] + ((u16)(v - h->limit[len - 1]) >> (16 - len));
    if (index >= h->count) index = 0;
    skip_bits(len);
    return h->symbols[index];
}

/* ---- Audio predictor ------------------------------------------------------------- */

static i16 signed8(u16 value)
{
    value &= 0xFF;
    return value >= 128 ? (i16)value - 256 : (i16)value;
}

static u16 add_abs(u16 sum, i16 value)
{
    return (u16)(sum + (u16)(value < 0 ? -value : value));
}

static u16 audio_decode(u16 symbol)
{
    channel *c = &channels[current_channel];
    i16 p, d;
    u16 byte, k, best;
    c->count++;
    c->past[3] = c->past[2];
    c->past[2] = c->past[1];
    c->past[1] = (i16)(c->last_delta - c->past[0]);
    c->past[0] = c->last_delta;
    p = (i16)(8 * c->last_byte + c->weight[0] * c->past[0] + c->weight[1] * c->past[1] +
              c->weight[2] * c->past[2] + c->weight[3] * c->past[3] + c->weight[4] * shared_delta);
    byte = (u16)((((u16)p >> 3) - symbol) & 0xFF);

    d = (i16)(8 * signed8(symbol));
    c->errors[0] = add_abs(c->errors[0], d);
    for (k = 0; k < 4; k++) {
        c->errors[1 + 2 * k] = add_abs(c->errors[1 + 2 * k], (i16)(d - c->past[k]));
        c->errors[2 + 2 * k] = add_abs(c->errors[2 + 2 * k], (i16)(d + c->past[k]));
    }
    c->errors[9] = add_abs(c->errors[9], (i16)(d - shared_delta));
    c->errors[10] = add_abs(c->errors[10], (i16)(d + shared_delta));

    c->last_delta = shared_delta = signed8(byte - c->last_byte);
    c->last_byte = byte;
    if ((c->count & 31) == 0) {
        /* The move with the smallest error wins (ties keep the lower index). */
        best = 0;
        for (k = 1; k < 11; k++)
            if (c->errors[k] < c->errors[best]) best = k;
        for (k = 0; k < 11; k++) c->errors[k] = 0;
        if (best != 0) {
            k = (best - 1) / 2;
            if (best & 1) {
                if (c->weight[k] >= -16) c->weight[k]--;
            } else {
                if (c->weight[k] < 16) c->weight[k]++;
            }
        }
    }
    current_channel++;
    if (current_channel >= channel_count) current_channel = 0;
    return byte;
}

/* ---- Table transmissions --------------------------------------------------------- */

static void read_tables(void)
{
    u8 bit_lengths[BITLEN_SYMBOLS];
    u16 i, size, symbol, run, end, k, audio;
    u8 value;
    if (in_pos > REFILL_BEFORE_TABLES) refill();
    audio = get_bits(1);
    if (get_bits(1) == 0)
        for (i = 0; i < TABLE_AREA; i++) prev_lengths[i] = 0;
    size = LZ_TABLE_SIZE;
    if (audio) {
        channel_count = get_bits(2) + 1;
        if (current_channel >= channel_count) current_channel = 0;
        size = AUDIO_SYMBOLS * channel_count;
    }
    for (i = 0; i < BITLEN_SYMBOLS; i++) bit_lengths[i] = (u8)get_bits(4);
    huff_build(&bitlen_code, bit_lengths);

    /* The new lengths replace the previous ones in place: a delta applies to the old
     * entry, a repeat copies the entry just written; runs stop at the table size. */
    i = 0;
    while (i < size) {
        if (in_pos > REFILL_IN_TABLES) refill();
        symbol = huff_decode(&bitlen_code);
        if (symbol < 16) {
            prev_lengths[i] = (u8)((symbol + prev_lengths[i]) & 15);
            i++;
            continue;
        }
        value = 0;
        if (symbol == 16) {
            run = get_bits(2) + 3;
            if (i > 0) value = prev_lengths[i - 1];
        } else if (symbol == 17) {
            run = get_bits(3) + 3;
        } else {
            run = get_bits(7) + 11;
        }
        end = i + run > size ? size : i + run;
        for (; i < end; i++) prev_lengths[i] = value;
    }

    audio_block = (u8)audio;
    if (audio) {
        for (k = 0; k < channel_count; k++) huff_build(&audio_code[k], prev_lengths + AUDIO_SYMBOLS * k);
    } else {
        huff_build(&main_code, prev_lengths);
        huff_build(&dist_code, prev_lengths + MAIN_SYMBOLS);
        huff_build(&length_code, prev_lengths + MAIN_SYMBOLS + DIST_SYMBOLS);
    }
}

/* ---- Window output --------------------------------------------------------------- */

/* Writes the window from flush_pos for count bytes, in two pieces when that wraps;
 * flush_pos becomes end. */
static int flush(u16 end, u16 count)
{
    u16 start = flush_pos, room, piece;
    flush_pos = end;
    while (count != 0) {
        room = (u16)(0 - start);
        piece = room == 0 || room > count ? count : room;
        if (zc_write(start, piece) < 0) return -1;
        count -= piece;
        start += piece;
    }
    return 0;
}

static void reset(void)
{
    u16 k, i;
    for (k = 0; k < 4; k++) {
        for (i = 0; i < 5; i++) channels[k].weight[i] = 0;
        for (i = 0; i < 4; i++) channels[k].past[i] = 0;
        for (i = 0; i < 11; i++) channels[k].errors[i] = 0;
        channels[k].last_delta = 0;
        channels[k].count = 0;
        channels[k].last_byte = 0;
        recent[k] = 0;
    }
    shared_delta = 0;
    channel_count = 1;
    current_channel = 0;
    recent_index = 0;
    last_length = 0;
    last_distance = 0;
    audio_block = 0;
    for (i = 0; i < TABLE_AREA; i++) prev_lengths[i] = 0;
    if (!started) {
        huff_init(&main_code, MAIN_SYMBOLS, MAIN_BITS, main_symbols, main_table);
        huff_init(&dist_code, DIST_SYMBOLS, DIST_BITS, dist_symbols, dist_table);
        huff_init(&length_code, LENGTH_SYMBOLS, LENGTH_BITS, length_symbols, length_table);
        huff_init(&bitlen_code, BITLEN_SYMBOLS, BITLEN_BITS, bitlen_symbols, bitlen_table);
        for (k = 0; k < 4; k++) huff_init(&audio_code[k], AUDIO_SYMBOLS, AUDIO_BITS, audio_symbols[k], audio_table[k]);
        started = 1;
    }
    huff_clear(&main_code);
    huff_clear(&dist_code);
    huff_clear(&length_code);
    huff_clear(&bitlen_code);
    for (k = 0; k < 4; k++) huff_clear(&audio_code[k]);
    zw_clear();
    unpack_pos = 0;
    flush_pos = 0;
}

/* ---- The decoding loop ----------------------------------------------------------- */

void zc_unpack_init(void)
{
    u16 i;
    for (i = 0; i < ZC_INBUF + 16; i++) in_buf[i] = 0;
    in_pos = 0;
    in_bit = 0;
    in_end = 0;
    started = 0;
    reset();
}

int zc_unpack(int solid)
{
    u16 symbol, length, distance, slot, pending, overshoot, owed;
    int result;
    if (!solid || !started) reset();
    exhausted = 0;
    read_failed = 0;
    if (start_input() < 0) return ZC_READ_FAILED;
    if (!solid) read_tables();
    zc_dest--; /* the loop runs while the count is at least 0 */

    while (zc_dest >= 0) {
        /* Once the packed data are used up no symbol begins past them: whatever
         * size the header claims, the output is what they encode. */
        if (input_ended && in_pos >= in_end) {
            exhausted = 1;
            break;
        }
        if (in_pos > REFILL_BEFORE_SYMBOL) {
            refill();
            if (exhausted) break;
        }
        pending = flush_pos - unpack_pos; /* free bytes before the unwritten ones */
        if (pending != 0 && pending < FLUSH_DISTANCE) {
            if (flush(unpack_pos, (u16)(unpack_pos - flush_pos)) < 0) return ZC_WRITE_FAILED;
        }

        if (audio_block) {
            symbol = huff_decode(&audio_code[current_channel]);
            if (symbol == 256) {
                read_tables();
                if (exhausted) break;
                continue;
            }
            zw_put(unpack_pos, audio_decode(symbol));
            unpack_pos++;
            zc_dest--;
            continue;
        }

        symbol = huff_decode(&main_code);
        if (symbol < 256) {
            zw_put(unpack_pos, symbol);
            unpack_pos++;
            zc_dest--;
            continue;
        }
        if (symbol >= 270) {
            slot = symbol - 270;
            length = lz_length_base[slot] + 3 + get_bits(lz_length_extra[slot]);
            slot = huff_decode(&dist_code);
            distance = dist_base[slot] + 1 + get_bits(dist_extra[slot]);
            if (distance >= 0x2000) length++;
        } else if (symbol == 269) {
            read_tables();
            if (exhausted) break;
            continue;
        } else if (symbol == 256) {
            length = last_length;
            distance = last_distance;
        } else if (symbol < 261) {
            distance = recent[(recent_index - (symbol - 256)) & 3];
            slot = huff_decode(&length_code);
            length = lz_length_base[slot] + 2 + get_bits(lz_length_extra[slot]);
            if (distance >= 0x101) length++;
            if (distance >= 0x2000) length++;
        } else {
            slot = symbol - 261;
            distance = short_base[slot] + 1 + get_bits(short_extra[slot]);
            length = 2;
        }
        recent[recent_index & 3] = distance;
        recent_index++;
        last_distance = distance;
        last_length = length;
        zc_dest -= length;
        unpack_pos = zw_copy(unpack_pos, distance, length);
    }

    if (read_failed) return ZC_READ_FAILED;
    result = exhausted ? ZC_EXHAUSTED : ZC_DONE;

    /* A table transmission right at the end of the data belongs to the next file of a
     * solid archive: read it now, since that file's data start at its own first byte. */
    if (!exhausted && (u32)in_end >= (u32)in_pos + 5) {
        if (audio_block) {
            if (huff_decode(&audio_code[current_channel]) == 256) read_tables();
        } else {
            if (huff_decode(&main_code) == 269) read_tables();
        }
        if (read_failed) return ZC_READ_FAILED;
    }

    /* The last copy may reach past the file's size (damaged data only). */
    pending = unpack_pos - flush_pos;
    overshoot = zc_dest < -1 ? (u16)(-1 - zc_dest) : 0;
    owed = pending > overshoot ? pending - overshoot : 0;
    if (flush(unpack_pos, owed) < 0) return ZC_WRITE_FAILED;
    return result;
}

#ifndef ZSFX_FAR_WINDOW
u8 zw_window[65536L];

u16 zw_copy(u16 pos, u16 distance, u16 length)
{
    while (length != 0) {
        zw_window[pos] = zw_window[(u16)(pos - distance)];
        pos++;
        length--;
    }
    return pos;
}

void zw_clear(void)
{
    u32 i;
    for (i = 0; i < 65536L; i++) zw_window[i] = 0;
}
#endif
