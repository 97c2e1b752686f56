/* qsort for the Windows build of libimagequant, ordering as glibc's does.

   libimagequant sorts its palette by popularity with a comparison that never calls two colours
   equal, so the order of equally popular colours is whatever the sort's algorithm makes of it.
   glibc's qsort is a merge sort taking the left element unless it compares greater; the
   Microsoft C runtime's is a quicksort. The same merge here gives a 256-colour image the same
   palette order, and so the same bytes, on Windows as on Linux. */
#include <stdlib.h>
#include <string.h>

static void merge_sort(char* base, char* scratch, size_t count, size_t size,
                       int (*compare)(const void*, const void*)) {
    if (count < 2)
        return;
    const size_t half = count / 2;
    merge_sort(base, scratch, half, size, compare);
    merge_sort(base + half * size, scratch, count - half, size, compare);
    size_t left = 0, right = half, out = 0;
    while (left < half && right < count) {
        if (compare(base + left * size, base + right * size) <= 0)
            memcpy(scratch + out++ * size, base + left++ * size, size);
        else
            memcpy(scratch + out++ * size, base + right++ * size, size);
    }
    memcpy(scratch + out * size, base + left * size, (half - left) * size);
    out += half - left;
    memcpy(scratch + out * size, base + right * size, (count - right) * size);
    memcpy(base, scratch, count * size);
}

void orvistan_merging_qsort(void* base, size_t count, size_t size,
                            int (*compare)(const void*, const void*)) {
    if (count < 2)
        return;
    char* scratch = malloc(count * size);
    if (!scratch)
        abort();
    merge_sort(base, scratch, count, size, compare);
    free(scratch);
}
