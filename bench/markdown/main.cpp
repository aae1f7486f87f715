// The converter benchmark: throughput against md4c and cmark-gfm on the corpus, cost per byte of the
// pathological families against ordinary prose, and peak heap on the largest note.
#include "child_process.hpp"
#include "converters.hpp"
#include "pathological.hpp"
#include "timing.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using bench::Outcome;
using bench::Sample;

constexpr std::chrono::seconds measurementLimit{60};
constexpr std::array<size_t, 3> familySizes = {10'000, 100'000, 1'000'000};

struct Document {
    std::string name;
    std::string text;
};

std::optional<Document> readDocument(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return Document{path.substr(path.find_last_of('/') + 1), std::move(text)};
}

Outcome timeBounded(const bench::Converter &converter, const std::string &text) {
    return bench::runBounded([&] { return bench::timeConversion(converter, text); }, measurementLimit);
}

double megabytesPerSecond(const Outcome &outcome, size_t inputBytes) {
    return static_cast<double>(inputBytes) / 1e6 / (outcome.sample->nsPerCall / 1e9);
}

double nsPerByte(const Outcome &outcome, size_t inputBytes) {
    return outcome.sample->nsPerCall / static_cast<double>(inputBytes + outcome.sample->outputBytes);
}

void printFailures(const std::vector<std::string> &failures) {
    for (const std::string &failure : failures)
        std::printf("  !! %s\n", failure.c_str());
}

void printThroughput(const std::vector<Document> &corpus) {
    std::printf("Throughput, MB/s of input (1 MB = 10^6 bytes), fastest of repeated batches\n");
    std::printf("  %-16s %10s %10s %10s %10s %10s %14s\n", "file", "bytes", "tarnwick", "md4c", "cmark-gfm",
                "ours/md4c", "ours/cmark-gfm");
    std::vector<std::string> failures;
    for (const Document &document : corpus) {
        std::array<double, bench::allConverters.size()> rate{};
        for (size_t i = 0; i < rate.size(); ++i) {
            Outcome outcome = timeBounded(bench::allConverters[i], document.text);
            if (outcome.sample)
                rate[i] = megabytesPerSecond(outcome, document.text.size());
            else
                failures.push_back(std::string(bench::allConverters[i].name) + " on " + document.name + ": " +
                                   outcome.failure);
        }
        std::printf("  %-16s %10zu %10.1f %10.1f %10.1f %9.2fx %13.2fx\n", document.name.c_str(),
                    document.text.size(), rate[0], rate[1], rate[2], rate[1] > 0 ? rate[0] / rate[1] : 0.0,
                    rate[2] > 0 ? rate[0] / rate[2] : 0.0);
    }
    printFailures(failures);
    std::printf("  peers: %.*s\n  target: ours/md4c >= 1.00x on every file\n\n",
                static_cast<int>(bench::peerSettings.size()), bench::peerSettings.data());
}

// Ordinary prose of about `bytes` bytes: the start of the note, cut at a line end, repeated if short.
std::string proseOfSize(const std::string &note, size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        size_t wanted = std::min(note.size(), bytes - text.size());
        size_t lineEnd = note.find('\n', wanted == 0 ? 0 : wanted - 1);
        text.append(note, 0, lineEnd == std::string::npos ? note.size() : lineEnd + 1);
    }
    return text;
}

struct Row {
    std::string name;
    std::array<double, familySizes.size()> nsPerByte{}; // 0 when not measured
};

Row measureRow(std::string_view name, const std::function<std::string(size_t)> &generate,
               std::vector<std::string> &failures) {
    Row row{std::string(name), {}};
    for (size_t i = 0; i < familySizes.size(); ++i) {
        std::string text = generate(familySizes[i]);
        Outcome outcome = timeBounded(bench::ours, text);
        if (!outcome.sample) {
            failures.push_back(row.name + " at " + std::to_string(familySizes[i]) +
                               " bytes: " + outcome.failure);
            break; // a larger input would only take longer
        }
        row.nsPerByte[i] = nsPerByte(outcome, text.size());
    }
    return row;
}

void printCells(std::span<const double> cells, const char *format, int width) {
    for (double cell : cells) {
        if (cell > 0)
            std::printf(format, cell);
        else
            std::printf("%*s", width, "-");
    }
}

void printRow(const Row &row, const Row &prose) {
    std::array<double, familySizes.size()> versusProse{};
    std::array<double, familySizes.size()> growth{};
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
    printCells(std::span(growth).subspan(1), " %7.2fx", 9);
    std::printf("\n");
}

void printPathological(const std::string &note) {
    std::printf("Pathological inputs, tarnwick: ns per byte of input + output at 10 KB, 100 KB, 1 MB\n");
    std::printf("  %-20s %8s %8s %8s   %8s %8s %8s   %8s %8s\n", "family", "10K", "100K", "1M", "/prose",
                "/prose", "/prose", "100K/10K", "1M/100K");
    std::vector<std::string> failures;
    Row prose = measureRow(
        "ordinary prose", [&](size_t bytes) { return proseOfSize(note, bytes); }, failures);
    printRow(prose, prose);
    for (const bench::Family &family : bench::families)
        printRow(measureRow(family.name, family.generate, failures), prose);
    printFailures(failures);
    std::printf("  target: within 3x of prose per byte, growth ~1x (linear)\n\n");
}

void printPeakHeap(const Document &document) {
    Outcome outcome =
        bench::runBounded([&] { return bench::measurePeakHeap(document.text); }, measurementLimit);
    std::printf("Peak heap while converting %s (operator new, usable sizes)\n", document.name.c_str());
    if (!outcome.sample) {
        printFailures({outcome.failure});
        return;
    }
    const Sample &sample = *outcome.sample;
    double held = static_cast<double>(document.text.size() + sample.outputBytes);
    std::printf("  input %zu B, output %zu B, peak %zu B = %.2fx (input + output)\n", document.text.size(),
                sample.outputBytes, sample.peakHeapBytes, static_cast<double>(sample.peakHeapBytes) / held);
    std::printf("  target: <= 3x (input + output)\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: markdown_bench NOTE...\n"
                     "  times each note; the largest also gives the prose baseline and the peak heap\n");
        return 2;
    }
    std::vector<Document> corpus;
    for (int i = 1; i < argc; ++i) {
        std::optional<Document> document = readDocument(argv[i]);
        if (!document) {
            std::fprintf(stderr, "markdown_bench: can't read %s\n", argv[i]);
            return 1;
        }
        corpus.push_back(std::move(*document));
    }
    const Document &largest =
        *std::max_element(corpus.begin(), corpus.end(),
                          [](const auto &a, const auto &b) { return a.text.size() < b.text.size(); });
    printThroughput(corpus);
    printPathological(largest.text);
    printPeakHeap(largest);
}
