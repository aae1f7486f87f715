// The peer for tarnwick-md's start-up: md4c's HTML renderer as a command-line converter of one file, the
// shape of md4c's own converter (no Debian package ships it), with nothing of its own to set up.
#include <md4c-html.h>

#include <cstdio>
#include <string>

namespace {

void write(const MD_CHAR *text, MD_SIZE size, void *) {
    std::fwrite(text, 1, size, stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: md4c_convert FILE\n", stderr);
        return 2;
    }
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return md_html(text.data(), static_cast<MD_SIZE>(text.size()), write, nullptr, 0, 0) == 0 ? 0 : 1;
}
