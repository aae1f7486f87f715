// Calls into our converter, md4c's HTML renderer and cmark-gfm with its extensions.
#include "converters.hpp"

#include "markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c-html.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

size_t convertOurs(std::string_view document) {
    return markdown::toHtml(document).size();
}

namespace {

// md4c delivers its HTML in pieces; output is the pointer passed to md_html, here the string in
// convertMd4c.
void appendMd4cOutput(const MD_CHAR *text, MD_SIZE size, void *output) {
    static_cast<std::string *>(output)->append(text, size);
}

} // namespace

size_t convertMd4c(std::string_view document) {
    std::string html;
    constexpr unsigned parserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;
    md_html(document.data(), static_cast<MD_SIZE>(document.size()), appendMd4cOutput, &html, parserFlags,
            MD_HTML_FLAG_XHTML);
    return html.size();
}

size_t convertCmarkGfm(std::string_view document) {
    // Registration has to come before the lookups by name below.
    cmark_gfm_core_extensions_ensure_registered();
    // The same options go to the parser and the renderer. Without UNSAFE the renderer would leave
    // raw HTML out and have less to write.
    constexpr int options = CMARK_OPT_UNSAFE;
    cmark_parser *parser = cmark_parser_new(options);
    for (const char *name : {"table", "strikethrough", "autolink"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, document.data(), document.size());
    cmark_node *root = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser is freed only after rendering.
    char *html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
    // The renderer returns a NUL-terminated buffer that the caller owns, hence strlen and free.
    size_t size = std::strlen(html);
    std::free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return size;
}

} // namespace bench
