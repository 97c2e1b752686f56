/* A console program that shows what it finds in itself: a string, a data resource, and the
 * last bytes of its own file when they are a tail a build step appended. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char text[64] = "";
    LoadStringA(GetModuleHandleA(NULL), 7, text, sizeof text);
    printf("string 7: %s\n", text);
    HRSRC found = FindResourceA(NULL, "NOTES", MAKEINTRESOURCEA(10));
    if (found) {
        const char* notes = LockResource(LoadResource(NULL, found));
        printf("notes: %.*s\n", (int)SizeofResource(NULL, found), notes);
    }
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    FILE* self = fopen(path, "rb");
    char tail[33] = "";
    if (self && fseek(self, -32, SEEK_END) == 0 && fread(tail, 1, 32, self) == 32 &&
        strncmp(tail, "TAIL:", 5) == 0)
        printf("tail: %s\n", tail);
    if (self)
        fclose(self);
    return 3;
}
