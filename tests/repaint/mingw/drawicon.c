/* Draws the first icon of each program named on the command line the way the shell loads it
 * (PrivateExtractIconsW at a requested size), into a 32-bit DIB laid on mid grey, and writes
 * the pixels of each size to OUTDIR\<n>-<size>.raw as rows of B, G, R, A from the top. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const int sizes[] = {16, 24, 32, 48, 256};

static int draw(const wchar_t* program, int size, const wchar_t* out) {
    HICON icon = NULL;
    UINT id = 0;
    if (PrivateExtractIconsW(program, 0, size, size, &icon, &id, 1, 0) != 1 || !icon)
        return 0;
    BITMAPINFO info;
    ZeroMemory(&info, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size; /* rows from the top */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (!bitmap || !bits)
        return 0;
    HGDIOBJ old = SelectObject(dc, bitmap);
    unsigned int* pixel = bits;
    for (int i = 0; i < size * size; ++i)
        pixel[i] = 0x00808080u;
    BOOL drawn = DrawIconEx(dc, 0, 0, icon, size, size, 0, NULL, DI_NORMAL);
    GdiFlush();
    FILE* file = _wfopen(out, L"wb");
    int ok = drawn && file && fwrite(bits, 4, (size_t)size * size, file) == (size_t)size * size;
    if (file)
        fclose(file);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyIcon(icon);
    return ok;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: drawicon OUTDIR PROGRAM...\n");
        return 2;
    }
    for (int p = 2; p < argc; ++p)
        for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
            wchar_t out[MAX_PATH];
            swprintf(out, MAX_PATH, L"%ls\\%d-%d.raw", argv[1], p - 1, sizes[s]);
            if (!draw(argv[p], sizes[s], out)) {
                fwprintf(stderr, L"cannot draw %ls at %d\n", argv[p], sizes[s]);
                return 1;
            }
        }
    return 0;
}
