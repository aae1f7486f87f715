#include "http/static_file.hpp"

#include "files/error.hpp"
#include "files/open.hpp"
#include "files/read.hpp"
#include "http/conditional.hpp"
#include "http/content_type.hpp"
#include "http/empty_answer.hpp"
#include "http/error_answer.hpp"
#include "http/file_stream.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/location.hpp"
#include "http/multipart.hpp"
#include "http/range.hpp"
#include "http/sniff.hpp"

#include <boost/system/result.hpp>

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using beast_http::status;

boost::asio::awaitable<void> writeForbidden(ResponseWriter &w) {
    co_await writeError(w, answers::forbidden);
}

// The answer for a file that couldn't be opened. A name too long or a loop of links names no file there is.
boost::asio::awaitable<void> refuseUnopened(ResponseWriter &w, const std::error_code &error) {
    if (files::isOutOfDescriptors(error))
        co_return co_await writeUnavailable(w);
    if (files::leadsOut(error))
        co_return co_await writeError(w, answers::invalidPath);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == std::errc::filename_too_long || error == std::errc::too_many_symbolic_link_levels)
        co_return co_await writeError(w, answers::notFound);
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        co_return co_await writeForbidden(w);
    co_return co_await writeError(w, answers::internalError);
}

std::string_view lastElement(std::string_view path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The plain-text error form with the Content-Range that tells the client the file's size.
boost::asio::awaitable<void> writeNoOverlap(ResponseWriter &w, std::uint64_t size) {
    ErrorResponse res = errorResponse(answers::noOverlap);
    res.set(beast_http::field::content_range, "bytes */" + std::to_string(size));
    co_await w.write(res);
}

// The file's time in seconds, or nullopt for the Unix epoch, which says nothing.
std::optional<std::time_t> modificationTime(const struct stat &info) {
    if (info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0)
        return std::nullopt;
    return info.st_mtim.tv_sec;
}

// The time as an HTTP date. The last one is kept per thread: the same files are asked for again and again,
// and formatting costs more than the comparison.
const std::string &httpDateOf(std::time_t modified) {
    thread_local std::optional<std::time_t> formatted;
    thread_local std::string text;
    if (formatted != modified) {
        text = formatHttpDate(modified);
        formatted = modified;
    }
    return text;
}

// By the name's extension, else by the first bytes; the read's failure when those can't be read.
boost::system::result<std::string> contentTypeOf(const std::string &path, int fd, std::uint64_t size) {
    if (std::string_view byName = contentTypeForName(path); !byName.empty())
        return std::string(byName);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, limits::sniffBytes)), '\0');
    if (std::error_code failed = files::readAt(fd, 0, head))
        return boost::system::error_code(failed);
    return std::string(sniffContentType(head));
}

// The ranges to send, or nullopt for the whole file; `refusal` is set when the Range header is refused.
struct RangeChoice {
    std::optional<std::vector<ByteRange>> ranges;
    RangeStatus refusal = RangeStatus::satisfiable;
};

RangeChoice chooseRanges(const Request &request, std::optional<std::time_t> modified, std::uint64_t size) {
    const Message &m = request.message;
    auto field = m.find(beast_http::field::range);
    // Ranges are defined for GET alone.
    if (m.method() != beast_http::verb::get || field == m.end() || !ifRangeHolds(m, modified))
        return {};
    RangeSet set = parseRange(field->value(), size);
    switch (set.status) {
    case RangeStatus::ignored:
        return {};
    case RangeStatus::malformed:
    case RangeStatus::unsatisfiable:
        return {std::nullopt, set.status};
    case RangeStatus::satisfiable:
        break;
    }
    // Overlapping or repeated ranges that ask for more than the file would cost more than the file.
    if (exceedsSize(set.ranges, size))
        return {};
    return {std::move(set.ranges)};
}

std::vector<BodyPiece> multipartPieces(const std::vector<ByteRange> &ranges, std::string_view boundary,
                                       std::string_view type, std::uint64_t size) {
    std::vector<BodyPiece> pieces;
    pieces.reserve(ranges.size() + 1);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        pieces.push_back({partHeader(boundary, i == 0, type, ranges[i], size), ranges[i]});
    pieces.push_back({closingDelimiter(boundary), {}});
    return pieces;
}

// Sets the status and content headers for the whole file, one range or several, and returns the body.
std::vector<BodyPiece> shapeBody(beast_http::response_header<> &header,
                                 const std::optional<std::vector<ByteRange>> &ranges, const std::string &type,
                                 std::uint64_t size) {
    if (!ranges) {
        header.result(status::ok);
        header.set(beast_http::field::content_type, type);
        return {{{}, {0, size}}};
    }
    header.result(status::partial_content);
    if (ranges->size() == 1) {
        header.set(beast_http::field::content_type, type);
        header.set(beast_http::field::content_range, contentRange(ranges->front(), size));
        return {{{}, ranges->front()}};
    }
    std::string boundary = randomBoundary();
    header.set(beast_http::field::content_type, byterangesType(boundary));
    return multipartPieces(*ranges, boundary, type, size);
}

boost::asio::awaitable<void> answerFile(ResponseWriter &w, const Request &request, const std::string &path,
                                        files::OpenFile file) {
    const Message &m = request.message;
    std::optional<std::time_t> modified = modificationTime(file.info);
    const std::string lastModified = modified ? httpDateOf(*modified) : std::string();
    switch (evaluatePreconditions(m, m.method(), modified)) {
    case Precondition::failed:
        co_return co_await writeEmpty(w, status::precondition_failed, beast_http::field::last_modified,
                                      lastModified);
    case Precondition::notModified:
        co_return co_await writeEmpty(w, status::not_modified, beast_http::field::last_modified,
                                      lastModified);
    case Precondition::proceed:
        break;
    }

    auto size = static_cast<std::uint64_t>(file.info.st_size);
    RangeChoice choice = chooseRanges(request, modified, size);
    if (choice.refusal == RangeStatus::malformed)
        co_return co_await writeError(w, answers::invalidRange);
    if (choice.refusal == RangeStatus::unsatisfiable)
        co_return co_await writeNoOverlap(w, size);

    boost::system::result<std::string> type = contentTypeOf(path, file.fd.get(), size);
    if (!type)
        co_return co_await writeError(w, answers::internalError);

    beast_http::response_header<> header;
    header.version(responseVersion);
    header.set(beast_http::field::accept_ranges, "bytes");
    if (modified)
        header.set(beast_http::field::last_modified, lastModified);
    std::vector<BodyPiece> pieces = shapeBody(header, choice.ranges, *type, size);
    co_await writeFileResponse(w, std::move(header), file.fd.get(), std::move(pieces));
}

} // namespace

boost::asio::awaitable<void> serveFile(ResponseWriter &w, const Request &request, const std::string &path) {
    if (request.path.ends_with("/index.html"))
        co_return co_await writeRedirect(w, redirectLocation("./", request.query));

    files::OpenFile file;
    if (std::error_code error = files::openBeneath(path, file))
        co_return co_await refuseUnopened(w, error);
    if (S_ISDIR(file.info.st_mode)) {
        std::string_view name = lastElement(request.path);
        // Named with a trailing "/" already: redirecting would only loop.
        if (name.empty())
            co_return co_await writeError(w, answers::notFound);
        co_return co_await writeRedirect(w, redirectLocation(std::string(name) + "/", request.query));
    }
    // A FIFO, socket or device: its reading could wait for ever or never end.
    if (!S_ISREG(file.info.st_mode))
        co_return co_await writeForbidden(w);
    co_await answerFile(w, request, path, std::move(file));
}

} // namespace http
