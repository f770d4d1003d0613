// Throughput of the line-end conversion on several kinds of text, each beside a plain memcpy of
// the same buffer, so that the two can be compared as a ratio from one run. The buffers are held
// in memory as the program holds a block it converts. Beside them, the scan of what a text holds
// a block at a time, as a run over many files makes it, and the whole streamed conversion of a
// text read from a file in memory, as the dialogue, the file operand and the filter make it.
#include "conversion/line_end_kernels.h"
#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "corvale/system/byte_buffer.h"
#include "dialogue/streamed_conversion.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

using corvale::ByteBuffer;
using corvale::Outcome;

enum class Text { typical, withoutCarriageReturn, carriageReturnDense, utf16Typical };

// Big enough to leave the caches, small enough to build quickly.
constexpr std::int64_t textSize = std::int64_t{64} << 20;
constexpr std::int64_t bigTextSize = std::int64_t{1} << 30;
constexpr std::int64_t smallTextSize = textSize / 4;

// Lines of 40 to 72 characters, about 56 on average, each ended by CR LF.
std::string typicalText(std::size_t size)
{
    std::mt19937 random(56);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> lineLength(38, 70);
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        for (int i = lineLength(random); i > 0; --i) {
            text += static_cast<char>(letter(random));
        }
        text += "\r\n";
    }
    text.resize(size);
    return text;
}

std::string makeText(Text kind, std::size_t size)
{
    std::mt19937 random(56);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text;
    text.reserve(size + 128);
    switch (kind) {
    case Text::typical:
        text = typicalText(size);
        break;
    case Text::withoutCarriageReturn:
        while (text.size() < size) {
            text += static_cast<char>(letter(random));
        }
        break;
    case Text::utf16Typical: {
        // The typical text as Windows writes it in UTF-16: a mark, then two bytes a character.
        text = "\xFF\xFE";
        for (const char byte : typicalText(size / 2)) {
            text += byte;
            text += '\0';
        }
        break;
    }
    case Text::carriageReturnDense: {
        const char bytes[] = {'\r', '\n', '\r', 'a'};
        std::uniform_int_distribution<std::size_t> pick(0, sizeof bytes - 1);
        while (text.size() < size) {
            text += bytes[pick(random)];
        }
        break;
    }
    }
    text.resize(size);
    return text;
}

// A buffer of `size` bytes in memory, every page of it made.
ByteBuffer bufferOf(std::size_t size)
{
    Outcome<ByteBuffer> allocated = ByteBuffer::allocate(size);
    if (!allocated.ok()) {
        std::abort();
    }
    std::memset(allocated.value().data(), 0, size);
    return std::move(allocated.value());
}

void reportBytes(benchmark::State& state, std::size_t perIteration)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(perIteration));
}

void convertText(benchmark::State& state, Text kind, corvale::LineEndConversion convert)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    ByteBuffer buffer = bufferOf(text.size());
    const std::span<std::byte> work(buffer.data(), buffer.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), text.data(), text.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(convert(work, corvale::textUnitOf(work)));
        benchmark::ClobberMemory();
    }
    reportBytes(state, text.size());
}

void copyText(benchmark::State& state, Text kind)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    ByteBuffer sourceBuffer = bufferOf(text.size());
    const std::span<std::byte> source(sourceBuffer.data(), sourceBuffer.size());
    std::memcpy(source.data(), text.data(), text.size());
    ByteBuffer targetBuffer = bufferOf(text.size());
    const std::span<std::byte> target(targetBuffer.data(), targetBuffer.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    reportBytes(state, text.size());
}

void convertChosen(benchmark::State& state, Text kind)
{
    convertText(state, kind, corvale::convertLineEnds);
}

// What a text holds, scanned a block of the streamed conversion at a time.
void scanText(benchmark::State& state, Text kind)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    const auto bytes = std::as_bytes(std::span(text));
    for (auto _ : state) {
        corvale::ContentScan scan;
        for (std::size_t at = 0; at < bytes.size(); at += corvale::streamBlock) {
            const std::size_t length = std::min(corvale::streamBlock, bytes.size() - at);
            scan.add(bytes.subspan(at, length), at + length == bytes.size());
        }
        benchmark::DoNotOptimize(scan.content());
    }
    reportBytes(state, text.size());
}

// The streamed conversion of a text read from a file in memory, its blocks handed to nothing.
void streamText(benchmark::State& state, Text kind)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    const int file = ::memfd_create("text", 0);
    if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    const auto handOn =
        [](std::span<const std::byte> converted) -> corvale::Outcome<void, corvale::SaveProblem> {
        benchmark::DoNotOptimize(converted.data());
        return {};
    };
    const auto warn = [](std::size_t nul) { benchmark::DoNotOptimize(nul); };
    for (auto _ : state) {
        if (::lseek(file, 0, SEEK_SET) != 0 ||
            !corvale::convertStreamed(file, false, handOn, warn).ok()) {
            std::abort();
        }
    }
    ::close(file);
    reportBytes(state, text.size());
}

const std::pair<const char*, Text> texts[] = {
    {"typical", Text::typical},
    {"withoutCarriageReturn", Text::withoutCarriageReturn},
    {"utf16Typical", Text::utf16Typical},
    {"carriageReturnDense", Text::carriageReturnDense},
};

BENCHMARK_CAPTURE(convertChosen, typical, Text::typical)->Arg(smallTextSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, typical, Text::typical)->Arg(smallTextSize)->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, typical, Text::typical)->Arg(bigTextSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, typical, Text::typical)->Arg(bigTextSize)->UseRealTime();

// Every kind of text through the chosen way, each way this processor runs, and a plain copy.
void registerEveryWay()
{
    for (const auto& [textName, kind] : texts) {
        const std::string suffix = std::string("/") + textName;
        benchmark::RegisterBenchmark(("convertChosen" + suffix).c_str(), convertChosen, kind)
            ->Arg(textSize)
            ->UseRealTime();
        for (const corvale::LineEndKernel& kernel : corvale::lineEndKernels) {
            if (!kernel.runsHere()) {
                continue;
            }
            const std::string name = "convert/" + std::string(kernel.name) + suffix;
            benchmark::RegisterBenchmark(name.c_str(), convertText, kind, kernel.convert)
                ->Arg(textSize)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("copyText" + suffix).c_str(), copyText, kind)
            ->Arg(textSize)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("scan" + suffix).c_str(), scanText, kind)
            ->Arg(textSize)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("stream" + suffix).c_str(), streamText, kind)
            ->Arg(textSize)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerEveryWay();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
