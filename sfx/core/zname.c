/* The next volume's name and the refused stored names. */
#include "zname.h"

static int is_digit(char c) { return c >= '0' && c <= '9'; }

void zn_next_volume(char *path)
{
    char *ext = 0, *p;
    int i;
    for (p = path; *p; p++) {
        /* Only a dot after the last separator starts an extension; the next line drops one found
           in a directory name. */
        if (*p == '.') ext = p + 1;
        if (*p == '\\' || *p == '/' || *p == ':') ext = 0;
    }
    /* p stands on the terminating NUL here, so "PACK" becomes "PACK.ZAB", which the code below
       turns into "PACK.Z00". */
    if (ext == 0 || *ext == 0) {
        if (ext == 0) *p++ = '.';
        ext = p;
        ext[0] = 'Z';
        ext[1] = 'A';
        ext[2] = 'B';
        ext[3] = 0;
    }
    if ((ext[0] == 'E' || ext[0] == 'e') && (ext[1] == 'X' || ext[1] == 'x') &&
        (ext[2] == 'E' || ext[2] == 'e') && ext[3] == 0) {
        ext[0] = ext[0] == 'e' ? 'z' : 'Z';
        ext[1] = ext[1] == 'x' ? 'a' : 'A';
        ext[2] = ext[2] == 'e' ? 'b' : 'B';
    }
    for (i = 0; i < 3 && ext[i]; i++)
        ;
    /* A short extension is padded with NULs up to index 3, so that "A" can become "A00" and stay
       terminated. */
    if (i < 3) {
        for (; i <= 3; i++) ext[i] = 0;
    }
    if (is_digit(ext[1]) && is_digit(ext[2])) {
        /* "Z09" gives "Z10"; "999" carries through both digits and gives "A00". */
        for (i = 2; i >= 0; i--) {
            if (i == 0) {
                ext[0] = ext[0] == '9' ? 'A' : (char)(ext[0] + 1);
                break;
            }
            if (ext[i] != '9') {
                ext[i] = (char)(ext[i] + 1);
                break;
            }
            ext[i] = '0';
        }
        return;
    }
    ext[1] = '0';
    ext[2] = '0';
}

int zn_unsafe(const char *name)
{
    const char *start = name, *p;
    int dots;
    if (*name == 0 || *name == '\\') return 1;
    for (;;) {
        dots = 0;
        for (p = start; *p && *p != '\\'; p++) {
            if (*p == ':') return 1;
            if (*p == '.') dots++;
        }
        if (p == start) return 1;                     /* an empty component */
        /* The count equals the length only when the whole component is dots, so "a..b" passes; a
           single "." passes too. */
        if (dots >= 2 && dots == p - start) return 1; /* "..", "..." */
        if (*p == 0) return 0;
        start = p + 1;
    }
}
