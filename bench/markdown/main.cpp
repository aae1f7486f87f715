// The converter benchmark: throughput against md4c and cmark-gfm on the corpus, cost per byte of the
// pathological families against ordinary prose, and peak heap on the largest note.
#include "child_process.hpp"
#include "converters.hpp"
#include "pathological.hpp"
#include "timing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bench::Outcome;
using bench::Sample;

// Applies to each child run, so a measurement of eight tries may take eight times as long.
constexpr std::chrono::seconds measurementLimit{60};
constexpr int throughputRounds = 8;
constexpr int familyRounds = 5;
constexpr double secondsPerTry = 0.2;
// Must ascend: the last entry is taken as the largest, growth compares each with the one before,
// and the headings in printPathological spell out these three sizes.
constexpr std::array<size_t, 3> familySizes = {10'000, 100'000, 1'000'000};
constexpr size_t maxFamilyBytes = 100'000'000;

struct Document {
    std::string name;
    std::string text;
};

std::optional<Document> readDocument(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Reaching the end of the file is normal here; bad() tells a real read error from it.
    if (file.bad())
        return std::nullopt;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the name; notes/a.md becomes a.md.
    return Document{path.substr(path.find_last_of('/') + 1), std::move(text)};
}

// The fastest of several tries; the tries of different measurements are taken in turn, so that a
// change in the machine's load falls on all of them alike.
struct Best {
    std::optional<Sample> sample;
    std::string failure; // set by the first try that fails; no more tries are made then

    bool failed() const { return !failure.empty(); }

    // Each try runs in a child of its own, so a crash or a hang costs this converter its further
    // tries and leaves the others running.
    void tryOnce(const bench::Converter &converter, const std::string &text) {
        if (failed())
            return;
        Outcome outcome = bench::runBounded(
            [&] { return bench::timeConversion(converter, text, secondsPerTry); }, measurementLimit);
        if (!outcome.sample)
            failure = outcome.failure;
        else if (!sample || outcome.sample->nsPerCall < sample->nsPerCall)
            sample = outcome.sample;
    }

    // 2,000,000 bytes in 10,000,000 ns are 2 MB in 0.01 s, or 200 MB/s. Without a sample the
    // result is 0, which the callers take as not measured.
    double megabytesPerSecond(size_t inputBytes) const {
        return sample ? static_cast<double>(inputBytes) / 1e6 / (sample->nsPerCall / 1e9) : 0.0;
    }

    // Output counts as well as input, so a short input that expands into much HTML is charged
    // fairly: 1,000 bytes in, 3,000 out and 8,000 ns make 2 ns per byte.
    double nsPerByte(size_t inputBytes) const {
        return sample ? sample->nsPerCall / static_cast<double>(inputBytes + sample->outputBytes) : 0.0;
    }
};

void printFailures(const std::vector<std::string> &failures) {
    for (const std::string &failure : failures)
        std::printf("  !! %s\n", failure.c_str());
}

void printThroughput(const std::vector<Document> &corpus) {
    std::printf("Throughput, MB/s of input (1 MB = 10^6 bytes), fastest of %d tries of CPU time\n",
                throughputRounds);
    std::printf("  %-16s %10s %10s %10s %10s %10s %14s\n", "file", "bytes", "tarnwick", "md4c", "cmark-gfm",
                "ours/md4c", "ours/cmark-gfm");
    // Collected while the table is printed and shown after it, so that messages don't break up the
    // rows.
    std::vector<std::string> failures;
    for (const Document &document : corpus) {
        std::array<Best, bench::allConverters.size()> best;
        for (int round = 0; round < throughputRounds; ++round)
            for (size_t i = 0; i < best.size(); ++i)
                best[i].tryOnce(bench::allConverters[i], document.text);
        // The table reads the rates by position, 0 for ours, 1 for md4c and 2 for cmark-gfm, so
        // the order of allConverters must match its columns.
        std::array<double, best.size()> rate{};
        for (size_t i = 0; i < best.size(); ++i) {
            rate[i] = best[i].megabytesPerSecond(document.text.size());
            if (best[i].failed())
                failures.push_back(std::string(bench::allConverters[i].name) + " on " + document.name + ": " +
                                   best[i].failure);
        }
        std::printf("  %-16s %10zu %10.1f %10.1f %10.1f %9.2fx %13.2fx\n", document.name.c_str(),
                    document.text.size(), rate[0], rate[1], rate[2], rate[1] > 0 ? rate[0] / rate[1] : 0.0,
                    rate[2] > 0 ? rate[0] / rate[2] : 0.0);
    }
    printFailures(failures);
    // A string_view needn't end in NUL, so its length is passed as the precision, which printf
    // takes as an int.
    std::printf("  peers: %.*s\n  target: ours/md4c >= 1.50x on every file\n\n",
                static_cast<int>(bench::peerSettings.size()), bench::peerSettings.data());
}

// Ordinary prose of about `bytes` bytes: the start of the note, cut at a line end, repeated if short.
std::string proseOfSize(const std::string &note, size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        // The note must not be empty, or nothing would be appended and the loop would never end.
        // For 2,500 bytes from a 1,000-byte note ending in a newline, two whole copies are
        // followed by the lines up to the first newline at or after offset 499, so the text may
        // run slightly over.
        size_t wanted = std::min(note.size(), bytes - text.size());
        size_t lineEnd = note.find('\n', wanted - 1);
        text.append(note, 0, lineEnd == std::string::npos ? note.size() : lineEnd + 1);
    }
    return text;
}

using PerSize = std::array<double, familySizes.size()>; // 0 where not measured

struct Row {
    std::string name;
    PerSize nsPerByte{};
    double peakHeapRatio = 0; // at the largest size, as a multiple of input + output; 0 when not measured
    // The default serves the prose row; the families bring their own bounds.
    double heapBound = 3;
};

double peakHeapRatio(const std::string &text) {
    Outcome outcome = bench::runBounded([&] { return bench::measurePeakHeap(text); }, measurementLimit);
    // A failed run becomes 0, which the table prints as a dash.
    if (!outcome.sample)
        return 0;
    return static_cast<double>(outcome.sample->peakHeapBytes) /
           static_cast<double>(text.size() + outcome.sample->outputBytes);
}

// width must equal what format prints, so that dashes line up with numbers: a space, seven places
// and the x make 9.
void printCells(std::span<const double> cells, const char *format, int width) {
    for (double cell : cells) {
        if (cell > 0)
            std::printf(format, cell);
        else
            std::printf("%*s", width, "-");
    }
}

void printRow(const Row &row, const Row &prose) {
    PerSize versusProse{};
    PerSize growth{};
    // With an even cost per byte growth stays near 1: 2.0 ns at 10K and 2.1 at 100K give 1.05x,
    // whereas quadratic work would come near 10x. Cells that lack either figure stay 0.
    for (size_t i = 0; i < familySizes.size(); ++i) {
        if (row.nsPerByte[i] > 0 && prose.nsPerByte[i] > 0)
            versusProse[i] = row.nsPerByte[i] / prose.nsPerByte[i];
        if (i > 0 && row.nsPerByte[i] > 0 && row.nsPerByte[i - 1] > 0)
            growth[i] = row.nsPerByte[i] / row.nsPerByte[i - 1];
    }
    std::printf("  %-20s", row.name.c_str());
    printCells(row.nsPerByte, " %8.2f", 9);
    std::printf("  ");
    printCells(versusProse, " %7.2fx", 9);
    std::printf("  ");
    // The smallest size has nothing before it to grow from, so its cell is left out and two
    // remain.
    printCells(std::span(growth).subspan(1), " %7.2fx", 9);
    std::printf("  ");
    // The single ratio is passed as a span of one, to get the same dash when it is 0.
    printCells(std::span(&row.peakHeapRatio, 1), " %7.2fx", 9);
    // The plain newline format ignores the bound passed along with it, which printf allows.
    std::printf(row.peakHeapRatio > row.heapBound ? "  !! over %.0fx\n" : "\n", row.heapBound);
}

// Prose and every family at one size, in turns; a family that failed at a smaller size is left out.
void measureSize(size_t sizeIndex, const std::string &note, Row &prose, std::vector<Row> &rows,
                 std::vector<std::string> &failures) {
    size_t bytes = familySizes[sizeIndex];
    std::string proseText = proseOfSize(note, bytes);
    std::vector<bool> active;
    std::vector<std::string> texts;
    for (size_t f = 0; f < bench::families.size(); ++f) {
        // A family without a figure at the previous size isn't tried at ten times the input, where
        // it could use up the time limit again.
        active.push_back(sizeIndex == 0 || rows[f].nsPerByte[sizeIndex - 1] > 0);
        // The empty string keeps texts in step with families, since both are indexed by f.
        texts.push_back(active[f] ? bench::families[f].generate(bytes) : std::string());
    }
    Best proseBest;
    std::vector<Best> best(bench::families.size());
    // Prose takes its try in the same round as the families, because their figures are divided by
    // it.
    for (int round = 0; round < familyRounds; ++round) {
        proseBest.tryOnce(bench::ours, proseText);
        for (size_t f = 0; f < best.size(); ++f)
            if (active[f])
                best[f].tryOnce(bench::ours, texts[f]);
    }
    bool largest = sizeIndex + 1 == familySizes.size();
    prose.nsPerByte[sizeIndex] = proseBest.nsPerByte(proseText.size());
    if (largest)
        prose.peakHeapRatio = peakHeapRatio(proseText);
    for (size_t f = 0; f < best.size(); ++f) {
        // A family left out has no sample, so it gets 0 here, and that keeps it out of the next
        // size too.
        rows[f].nsPerByte[sizeIndex] = best[f].nsPerByte(texts[f].size());
        if (largest && rows[f].nsPerByte[sizeIndex] > 0)
            rows[f].peakHeapRatio = peakHeapRatio(texts[f]);
        if (best[f].failed())
            failures.push_back(rows[f].name + " at " + std::to_string(bytes) + " bytes: " + best[f].failure);
    }
}

void printPathological(const std::string &note) {
    std::printf("Pathological inputs, tarnwick: ns per byte of input + output, fastest of %d tries\n",
                familyRounds);
    std::printf("  %-20s %8s %8s %8s   %8s %8s %8s   %8s %8s   %8s\n", "family", "10K", "100K", "1M",
                "/prose", "/prose", "/prose", "100K/10K", "1M/100K", "heap 1M");
    Row prose{"ordinary prose", {}};
    std::vector<Row> rows;
    // Rows are made in the order of families, because measureSize uses one index for both.
    for (const bench::Family &family : bench::families)
        rows.push_back(Row{std::string(family.name), {}, 0, family.heapBound});
    std::vector<std::string> failures;
    // Sizes have to be measured in ascending order, as each one looks at the figure before it.
    for (size_t i = 0; i < familySizes.size(); ++i)
        measureSize(i, note, prose, rows, failures);
    printRow(prose, prose);
    for (const Row &row : rows)
        printRow(row, prose);
    printFailures(failures);
    std::printf(
        "  target: within 2.5x of prose per byte, growth ~1x (linear); heap 1M: peak heap at 1 MB as a\n"
        "  multiple of input + output, at most 3x (4x for a block per line; '!!' marks a family over "
        "it)\n\n");
}

void printPeakHeap(const Document &document) {
    Outcome outcome =
        bench::runBounded([&] { return bench::measurePeakHeap(document.text); }, measurementLimit);
    std::printf("Peak heap while converting %s (operator new, usable sizes)\n", document.name.c_str());
    // Unlike peakHeapRatio, this keeps the reason for a failed run and prints it.
    if (!outcome.sample) {
        printFailures({outcome.failure});
        return;
    }
    const Sample &sample = *outcome.sample;
    // The division below needs this to be above 0, which main ensures by refusing an empty largest
    // note.
    double held = static_cast<double>(document.text.size() + sample.outputBytes);
    std::printf("  input %zu B, output %zu B, peak %zu B = %.2fx (input + output)\n", document.text.size(),
                sample.outputBytes, sample.peakHeapBytes, static_cast<double>(sample.peakHeapBytes) / held);
    std::printf("  target: <= 3x (input + output)\n");
}

// Fixed allocator thresholds, as a long-running server has them after its first large note: glibc's
// otherwise moving mmap and trim thresholds made the same conversion 3x slower or faster depending on
// what had been allocated before. No block under 32 MiB is mapped per call, and the heap isn't trimmed.
void pinAllocator() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void printUsage() {
    // Usage goes to standard error, so it can't mix with a generated input sent to standard
    // output.
    std::fprintf(stderr,
                 "usage: markdown_bench NOTE...\n"
                 "         times each note; the largest also gives the prose baseline and the peak heap\n"
                 "       markdown_bench --family KEY BYTES   (BYTES up to 100000000)\n"
                 "         writes that pathological input to standard output, to reproduce a figure\n"
                 "         KEY:");
    for (const bench::Family &family : bench::families)
        std::fprintf(stderr, " %.*s", static_cast<int>(family.key.size()), family.key.data());
    std::fprintf(stderr, "\n");
}

int writeFamily(std::string_view key, std::string_view bytesText) {
    size_t bytes = 0;
    auto [end, ec] = std::from_chars(bytesText.data(), bytesText.data() + bytesText.size(), bytes);
    const bench::Family *family = nullptr;
    for (const bench::Family &candidate : bench::families)
        if (candidate.key == key)
            family = &candidate;
    // The end check refuses trailing text: in 10k the number stops at the k. Empty, negative or
    // overflowing numbers show up in ec instead.
    if (!family || ec != std::errc{} || end != bytesText.data() + bytesText.size() ||
        bytes > maxFamilyBytes) {
        printUsage();
        return 2;
    }
    std::string text = family->generate(bytes);
    // A short write gives status 1, to tell it from the 2 of wrong arguments.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Done before any measurement; the forked children inherit these settings.
    pinAllocator();
    // This has to come before the usage check, which turns away any first argument that starts
    // with a dash.
    if (argc == 4 && std::string_view(argv[1]) == "--family")
        return writeFamily(argv[2], argv[3]);
    if (argc < 2 || std::string_view(argv[1]).starts_with("-")) {
        printUsage();
        return 2;
    }
    std::vector<Document> corpus;
    // All notes are read before the first timing, so a wrong path ends the run at once and not
    // after minutes of work.
    for (int i = 1; i < argc; ++i) {
        std::optional<Document> document = readDocument(argv[i]);
        if (!document) {
            std::fprintf(stderr, "markdown_bench: can't read %s\n", argv[i]);
            return 1;
        }
        corpus.push_back(std::move(*document));
    }
    // The corpus can't be empty here, as at least one path was given and each was read. The
    // reference stays valid because nothing is added to the corpus afterwards; among notes of
    // equal size the first is taken.
    const Document &largest =
        *std::max_element(corpus.begin(), corpus.end(),
                          [](const auto &a, const auto &b) { return a.text.size() < b.text.size(); });
    // If the largest note is empty, so are the rest, and proseOfSize would have nothing to repeat.
    if (largest.text.empty()) {
        std::fprintf(stderr, "markdown_bench: every note is empty\n");
        return 1;
    }
    printThroughput(corpus);
    printPathological(largest.text);
    printPeakHeap(largest);
}
