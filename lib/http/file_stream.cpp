#include "http/file_stream.hpp"

#include "files/read.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/result.hpp>

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>

namespace http {
namespace {

namespace beast_http = boost::beast::http;

constexpr std::size_t chunkSize = 64 * 1024;
// Up to this length a body is read and sent with its head in one write: copying it costs the kernel less
// than sendfile's page splicing (measured: 10-20% less time per answer at 1 KiB and 16 KiB, even at 64 KiB).
constexpr std::uint64_t copiedBodyLimit = 16 * 1024;

std::uint64_t bodyLength(const std::vector<BodyPiece> &pieces) {
    std::uint64_t total = 0;
    for (const BodyPiece &p : pieces)
        total += p.prefix.size() + p.range.length;
    return total;
}

// Reads the pieces in order into successive buffers.
class PieceReader {
public:
    PieceReader(int fd, const std::vector<BodyPiece> &pieces) : fd_(fd), pieces_(pieces) {}

    // Fills `out` as far as the pieces go: the count, 0 at the end; the read's error, or eof when the file
    // ends before the range does.
    boost::system::result<std::size_t> read(std::span<char> out) {
        std::size_t filled = 0;
        while (filled < out.size() && piece_ < pieces_.size()) {
            boost::system::result<std::size_t> n = readPiece(out.subspan(filled));
            if (!n)
                return n;
            if (*n == 0) {
                ++piece_;
                done_ = 0;
            }
            filled += *n;
            done_ += *n;
        }
        return filled;
    }

private:
    // Bytes of the current piece into `out`; 0 when the piece is used up.
    boost::system::result<std::size_t> readPiece(std::span<char> out) {
        const BodyPiece &p = pieces_[piece_];
        if (done_ < p.prefix.size()) {
            std::size_t n = std::min(out.size(), static_cast<std::size_t>(p.prefix.size() - done_));
            std::memcpy(out.data(), p.prefix.data() + done_, n);
            return n;
        }
        std::uint64_t offset = done_ - p.prefix.size();
        if (offset == p.range.length)
            return 0;
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), p.range.length - offset));
        std::size_t got = 0;
        if (std::error_code error =
                files::readSomeAt(fd_, static_cast<off_t>(p.range.start + offset), out.first(want), got))
            return boost::system::error_code(error);
        if (got == 0)
            return boost::system::error_code(boost::asio::error::eof);
        return got;
    }

    int fd_;
    const std::vector<BodyPiece> &pieces_;
    std::size_t piece_ = 0;
    std::uint64_t done_ = 0; // bytes of the current piece already read
};

// Why a read gave fewer bytes than the answer promised: its error, or the file's end.
boost::system::error_code shortfall(const boost::system::result<std::size_t> &got) {
    return got ? boost::asio::error::eof : got.error();
}

// One range small enough to be read whole first. A file that ends before the range does gets no answer at
// all: the length promised by its status can't be kept.
boost::asio::awaitable<void> writeCopied(ResponseWriter &w, beast_http::response_header<> header, int fd,
                                         std::vector<BodyPiece> pieces) {
    beast_http::response<beast_http::string_body> res{std::move(header)};
    res.body().resize(static_cast<std::size_t>(pieces.front().range.length));
    PieceReader reader(fd, pieces);
    boost::system::result<std::size_t> got = reader.read(res.body());
    if (!got || *got != res.body().size()) {
        w.noteFailure(shortfall(got));
        co_return;
    }
    res.content_length(res.body().size());
    co_await w.write(res);
}

} // namespace

boost::asio::awaitable<void> writeFileResponse(ResponseWriter &w, beast_http::response_header<> header,
                                               int fd, std::vector<BodyPiece> pieces) {
    if (pieces.size() == 1 && pieces.front().prefix.empty()) {
        if (pieces.front().range.length <= copiedBodyLimit)
            co_return co_await writeCopied(w, std::move(header), fd, std::move(pieces));
        co_return co_await w.writeFileRange(std::move(header), fd, pieces.front().range);
    }
    beast_http::response<beast_http::buffer_body> res{std::move(header)};
    std::uint64_t remaining = bodyLength(pieces);
    res.content_length(remaining);
    w.markPersistence(res.base());

    PieceReader reader(fd, pieces);
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
    beast_http::response_serializer<beast_http::buffer_body> serializer{res};
    do {
        std::size_t n = 0;
        if (remaining > 0) {
            boost::system::result<std::size_t> got = reader.read(buffer);
            if (!got || *got == 0) {
                w.noteFailure(shortfall(got));
                co_return;
            }
            n = *got;
        }
        remaining -= n;
        res.body().data = n > 0 ? buffer.data() : nullptr;
        res.body().size = n;
        res.body().more = remaining > 0;
        auto [ec, written] = co_await beast_http::async_write(
            w.stream(), serializer, boost::asio::as_tuple(boost::asio::use_awaitable));
        std::ignore = written;
        if (ec && ec != beast_http::error::need_buffer) {
            w.noteFailure(ec);
            co_return;
        }
    } while (!serializer.is_done());
}

} // namespace http
