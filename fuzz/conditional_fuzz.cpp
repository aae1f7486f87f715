// The conditional headers in any combination and form: the outcomes the rules allow for the method and the
// fields present, date fields without effect on a file with no time or when the tag field beside them is
// present, and an If-Range that never holds for an entity tag or a file without a time, and always holds
// when it is that time's IMF-fixdate.
#include "http/conditional.hpp"
#include "http/http_date.hpp"
#include "support.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <string_view>

namespace {

namespace bhttp = boost::beast::http;
using fuzz::require;
using http::Precondition;

const std::array<bhttp::field, 5> fields = {bhttp::field::if_match, bhttp::field::if_none_match,
                                            bhttp::field::if_modified_since,
                                            bhttp::field::if_unmodified_since, bhttp::field::if_range};
const std::array<bhttp::verb, 4> methods = {bhttp::verb::get, bhttp::verb::head, bhttp::verb::post,
                                            bhttp::verb::delete_};

// The time of the seeds' dates ("Sun, 06 Nov 1994 08:49:37 GMT"), and two beside it.
const std::array<std::optional<std::time_t>, 4> times = {784111777, 784111776, 784111778, std::nullopt};

bool has(const bhttp::fields &f, bhttp::field name) {
    return f.count(name) != 0;
}

bhttp::fields without(bhttp::fields f, bhttp::field name) {
    f.erase(name);
    return f;
}

} // namespace

// The first line's first byte picks the method and the file's time; each later line is a field whose first
// byte picks its name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const bhttp::verb method = methods[data[0] % methods.size()];
    const std::optional<std::time_t> modified = times[data[0] / methods.size() % times.size()];
    bhttp::fields f;
    bool first = true;
    fuzz::forEachLine({reinterpret_cast<const char *>(data), size}, [&](std::string_view line) {
        if (!first && !line.empty())
            f.insert(fields[static_cast<unsigned char>(line[0]) % fields.size()], line.substr(1));
        first = false;
    });

    const Precondition outcome = http::evaluatePreconditions(f, method, modified);
    const bool readsOnly = method == bhttp::verb::get || method == bhttp::verb::head;
    require(outcome != Precondition::notModified || readsOnly);
    if (!has(f, bhttp::field::if_match) && !has(f, bhttp::field::if_unmodified_since) && readsOnly)
        require(outcome != Precondition::failed);
    if (!modified || has(f, bhttp::field::if_match))
        require(http::evaluatePreconditions(without(f, bhttp::field::if_unmodified_since), method,
                                            modified) == outcome);
    if (!modified || has(f, bhttp::field::if_none_match))
        require(http::evaluatePreconditions(without(f, bhttp::field::if_modified_since), method, modified) ==
                outcome);

    // An entity tag never matches, since none is sent.
    const bool rangeHolds = http::ifRangeHolds(f, modified);
    auto ifRange = f.find(bhttp::field::if_range);
    if (ifRange == f.end()) {
        require(rangeHolds);
    } else {
        const std::string_view value = ifRange->value();
        const std::string_view tag = value.substr(std::min(value.find_first_not_of(" \t"), value.size()));
        require(!rangeHolds || (modified && !tag.starts_with('"') && !tag.starts_with("W/")));
        require(rangeHolds || !modified || value != http::formatHttpDate(*modified));
    }
    return 0;
}
