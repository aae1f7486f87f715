/* The peer for tarnwick-md's start-up: md4c's HTML renderer as a command-line converter of one file, the
 * shape of md4c's own converter (no Debian package ships it). In C, as that converter is, so that it loads
 * no C++ runtime. */
#include <md4c-html.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void write_out(const MD_CHAR *text, MD_SIZE size, void *unused) {
    (void)unused;
    fwrite(text, 1, size, stdout);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: md4c_convert FILE\n", stderr);
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    size_t size = 0, capacity = 65536;
    char *text = malloc(capacity);
    for (size_t n; text != NULL && (n = fread(text + size, 1, capacity - size, file)) > 0;) {
        size += n;
        if (size == capacity)
            text = realloc(text, capacity *= 2);
    }
    fclose(file);
    if (text == NULL)
        return 1;
    int failed = md_html(text, (MD_SIZE)size, write_out, NULL, 0, 0);
    free(text);
    return failed ? 1 : 0;
}
