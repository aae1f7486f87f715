#include "conversion.hpp"

#include "note.hpp"
#include "offload.hpp"

#include "files/error.hpp"
#include "files/read.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {

// A note this small converts in well under a millisecond, less than the trip to the pool and back costs.
constexpr off_t inlineLimitBytes = 256 * 1024;

// The outcome of one open, shared, since the work must be copyable and the descriptor is not.
struct Opened {
    std::error_code error;
    files::OpenFile file;
};

// Quick when nothing will be read (a failed open, anything but a regular file, a note over the limit) or
// when the note is small. A size of 0 says nothing: /proc's files report it and hold content.
bool convertsQuickly(const Opened &note) {
    if (note.error || !S_ISREG(note.file.info.st_mode))
        return true;
    off_t size = note.file.info.st_size;
    return (size > 0 && size <= inlineLimitBytes) || static_cast<std::size_t>(size) > files::noteLimitBytes;
}

// What converting the note may take at most, the note and its fragment included, and building its page
// from the fragment after. Measured through the server for a 6 MB note of each shape: at most 56 times the
// note, for a list item holding a list item sixteen deep on every line (their records), 30 for a heading or
// list item every two to four bytes, 19 for a note that writes nine times its bytes (an `&` in an autolink,
// written twice escaped), 3 for prose. The page the caller keeps after is counted as it is.
std::size_t conversionCost(const Opened &note) {
    if (note.error || !S_ISREG(note.file.info.st_mode) || note.file.info.st_size <= 0)
        return 0;
    return 64 * std::min(static_cast<std::size_t>(note.file.info.st_size), files::noteLimitBytes);
}

} // namespace

bool isBusy(const boost::system::error_code &ec) {
    return &ec.category() == &boost::system::generic_category() && ec.value() == ENOMEM;
}

boost::asio::awaitable<boost::system::result<std::string>>
noteFragment(std::string path, std::optional<http::MemoryClaim> *claim) {
    auto note = std::make_shared<Opened>();
    note->error = files::openBeneath(path, note->file);
    if (files::isOutOfDescriptors(note->error) || files::leadsOut(note->error))
        co_return boost::system::error_code(note->error);
    if (claim != nullptr) {
        *claim = co_await http::claimMemory(&http::processBudget(), conversionCost(*note));
        if (!*claim)
            co_return boost::system::error_code(ENOMEM, boost::system::generic_category());
    }
    bool quick = convertsQuickly(*note);
    std::function<std::string()> work = [path = std::move(path), note] {
        return fileToHTML(path, note->error, note->file);
    };
    if (quick)
        co_return work();
    co_return co_await offload(std::move(work));
}
