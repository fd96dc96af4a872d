/* Names the extractor works with: the next volume's name, and the stored names it
 * refuses to write because they would reach outside the current directory. */
#ifndef ZSFX_ZNAME_H
#define ZSFX_ZNAME_H

#ifdef __cplusplus
extern "C" {
#endif

/* Changes a path in place to the name of the next volume: an "EXE" extension becomes
 * "ZAB"; an extension whose second and third characters are digits counts up by one
 * (with carry into the first character, "9" becoming "A"); otherwise its second and
 * third characters become "00". A name without an extension counts from "ZAB". The
 * buffer needs room for 4 more characters. */
void zn_next_volume(char *path);

/* 1 when a stored name (separators already "\") could leave the current directory
 * or names a drive: empty, a leading "\", a ":", an empty component, or a component
 * of two or more dots alone. */
int zn_unsafe(const char *name);

#ifdef __cplusplus
}
#endif

#endif
