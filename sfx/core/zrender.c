/* The comment renderer's main loop, its sequences and the attribute rules. */
#include "zrender.h"
#include "zwindow.h"

#define NORMAL 7

/* Bits 0 and 2 trade places between the ANSI colour number and the PC attribute: code 31, index 1,
   gives 4. back_map holds the same order shifted up four bits. */
static u8 fore_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
static u8 back_map[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

static u16 attribute, position, text_length;
static int monochrome;
static int saved_row, saved_column;

int zr_has_codes(u16 length)
{
    u16 i;
    for (i = 0; i + 1 < length; i++)
        if (zw_get(i) == 0x1B && zw_get(i + 1) == '[') return 1;
    return 0;
}

static u16 shown(void)
{
    if (!monochrome) return attribute;
    /* A foreground of 0, as in the reversed 0x70, would be black on black once the background is
       dropped, so it is shown as NORMAL. Other colours keep bright and blink: 0x1C becomes 0x0F. */
    if ((attribute & 7) == 0) return NORMAL;
    return (attribute & 0x88) | NORMAL;
}

static void write_character(u16 byte)
{
    zr_cells(shown(), 1);
    zr_tty(byte);
}

static int is_digit(u16 byte) { return byte >= '0' && byte <= '9'; }

static u16 rendition(u16 value)
{
    if (value == 0) return NORMAL;
    if (value == 1) return attribute | 0x08;
    if (value == 4) return 0x01;
    if (value == 5) return attribute | 0x80;
    if (value == 7) return 0x70;
    /* The foreground takes the background's colour bits, which hides the text: 0x17 becomes 0x11. */
    if (value == 8) return (attribute & ~7) | ((attribute >> 5) & 7);
    if (value >= 30 && value <= 37) return (attribute & ~7) | fore_map[value - 30];
    if (value >= 40 && value <= 47) return (attribute & ~0x70) | back_map[value - 40];
    if (value < 30) return NORMAL;
    return attribute;
}

/* Entered with position just past the "[". It leaves position past the final letter, or at the end
   of the text when the sequence is cut short, which then has no effect. */
static void sequence(void)
{
    u16 params[9], count = 0, value, cursor, columns, i;
    int row, column;
    params[0] = params[1] = 1;
    if (position < text_length && is_digit(zw_get(position))) {
        for (;;) {
            value = 0;
            while (position < text_length && is_digit(zw_get(position))) {
                value = (value * 10 + (zw_get(position) - '0')) & 0xFF;
                position++;
            }
            /* Parameters past the ninth are still read, so that the final letter is found, but
               they are not stored. */
            if (count < 9) params[count++] = value;
            if (position >= text_length || zw_get(position) != ';') break;
            position++;
        }
    }
    if (position >= text_length) return;
    cursor = zr_cursor();
    row = cursor >> 8;
    column = cursor & 0xFF;
    columns = zr_columns();
    switch (zw_get(position++)) {
    case 'H':
    case 'f':
        zr_move((int)params[0] - 1, (int)params[1] - 1);
        break;
    case 'A':
        zr_move(row - (int)params[0], column);
        break;
    case 'B':
        zr_move(row + (int)params[0], column);
        break;
    case 'C':
        column += params[0];
        zr_move(row, column > (int)columns - 1 ? (int)columns - 1 : column);
        break;
    case 'D':
        column -= params[0];
        zr_move(row, column < 0 ? 0 : column);
        break;
    case 'J':
        if (params[0] == 2) zr_clear();
        break;
    case 'K':
        zr_cells(shown(), columns - column);
        break;
    case 's':
        saved_row = row;
        saved_column = column;
        break;
    case 'u':
        zr_move(saved_row, saved_column);
        break;
    case 'm':
        /* Each value builds on the one before: "0;1;31" goes from 0x07 through 0x0F to 0x0C. */
        for (i = 0; i < count; i++) attribute = rendition(params[i]);
        break;
    }
}

void zr_render(u16 length, int mono)
{
    u16 byte;
    attribute = NORMAL;
    position = 0;
    text_length = length;
    monochrome = mono;
    saved_row = 0;
    saved_column = 0;
    while (position < text_length) {
        byte = zw_get(position++);
        if (byte == 0x1B && position < text_length && zw_get(position) == '[') {
            position++;
            sequence();
        } else if (byte == 9) {
            /* At least one space is written, so a tab at column 8 moves on to 16, while one at
               column 3 stops at 8. */
            do
                write_character(' ');
            while ((zr_cursor() & 0xFF) % 8 != 0);
        } else if (byte < 0x20) {
            /* Control bytes, among them an ESC without "[" after it, go out without painting a
               cell first. */
            zr_tty(byte);
        } else {
            write_character(byte);
        }
    }
}
