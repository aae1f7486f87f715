// The two fixed page texts, the document page and the index page, filled from a PageModel, and the answer
// that carries either.
#pragma once

#include "handlers.hpp"

#include "http/memory_budget.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace page_template {

// The document page: the escaped title, the style sheet, the fragment, and the live update script.
std::string documentPage(const PageModel &m);

// The index page: the escaped title, the body rule, and the list.
std::string indexPage(const PageModel &m);

// 200 with the page; nothing of our own beyond the content type. The page counts in the memory budget until
// it is written, under `claim`, which the caller has made count it, held by this connection.
boost::asio::awaitable<void> writePage(http::ResponseWriter &w, std::string page, http::MemoryClaim claim);
// The same, with a claim of the page's own.
boost::asio::awaitable<void> writePage(http::ResponseWriter &w, std::string page);

} // namespace page_template
