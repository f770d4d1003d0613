// Throughput of the line-end conversion on several kinds of text, each beside a plain memcpy of
// the same buffer, so that the two can be compared as a ratio from one run. The buffers are held
// as the program holds a file of that size: in memory, or for the biggest in an unnamed file
// mapped shared.
#include "byte_buffer.h"
#include "file_replacement.h"
#include "line_ends.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using corvale::ByteBuffer;
using corvale::FileReplacement;

enum class Text { typical, withoutCarriageReturn, carriageReturnDense, utf16Typical };

// Big enough to leave the caches, small enough to build quickly; the program holds a file of
// this size in an unnamed file, as it does the big one, and the small one in memory.
constexpr std::int64_t textSize = std::int64_t{64} << 20;
constexpr std::int64_t bigTextSize = std::int64_t{1} << 30;
constexpr std::int64_t smallTextSize = std::int64_t{16} << 20;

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

ByteBuffer bufferOf(std::size_t size)
{
    // Held as the program holds a file of that size that is to be saved in the current folder.
    FileReplacement output("LinText.txt");
    std::optional<ByteBuffer> buffer;
    if (output.prepare().ok()) {
        buffer = output.allocate(size);
    }
    if (!buffer) {
        std::abort();
    }
    std::memset(buffer->data(), 0, size);
    return std::move(*buffer);
}

void reportBytes(benchmark::State& state, std::size_t perIteration)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(perIteration));
}

template <std::size_t (*convert)(std::span<std::byte>) noexcept>
void convertText(benchmark::State& state, Text kind)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    ByteBuffer work = bufferOf(text.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), text.data(), text.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(convert(std::span(work.data(), work.size())));
        benchmark::ClobberMemory();
    }
    reportBytes(state, text.size());
}

void copyText(benchmark::State& state, Text kind)
{
    const std::string text = makeText(kind, static_cast<std::size_t>(state.range(0)));
    ByteBuffer source = bufferOf(text.size());
    std::memcpy(source.data(), text.data(), text.size());
    ByteBuffer target = bufferOf(text.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    reportBytes(state, text.size());
}

void convertChosen(benchmark::State& state, Text kind)
{
    convertText<corvale::convertLineEnds>(state, kind);
}

void convertPortable(benchmark::State& state, Text kind)
{
    convertText<corvale::convertLineEndsPortable>(state, kind);
}

#if defined(__SSE2__)
// The way taken where the processor has no AVX-512; on one that has it, the chosen rows are those.
void convertSse2(benchmark::State& state, Text kind)
{
    convertText<corvale::convertLineEndsSse2>(state, kind);
}
#endif

BENCHMARK_CAPTURE(convertChosen, typical, Text::typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertPortable, typical, Text::typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, typical, Text::typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, typical, Text::typical)->Arg(smallTextSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, typical, Text::typical)->Arg(smallTextSize)->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, typical, Text::typical)->Arg(bigTextSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, typical, Text::typical)->Arg(bigTextSize)->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, withoutCarriageReturn, Text::withoutCarriageReturn)
    ->Arg(textSize)
    ->UseRealTime();
BENCHMARK_CAPTURE(convertPortable, withoutCarriageReturn, Text::withoutCarriageReturn)
    ->Arg(textSize)
    ->UseRealTime();
BENCHMARK_CAPTURE(copyText, withoutCarriageReturn, Text::withoutCarriageReturn)
    ->Arg(textSize)
    ->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, utf16Typical, Text::utf16Typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertPortable, utf16Typical, Text::utf16Typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(copyText, utf16Typical, Text::utf16Typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertChosen, carriageReturnDense, Text::carriageReturnDense)
    ->Arg(textSize)
    ->UseRealTime();
BENCHMARK_CAPTURE(convertPortable, carriageReturnDense, Text::carriageReturnDense)
    ->Arg(textSize)
    ->UseRealTime();
BENCHMARK_CAPTURE(copyText, carriageReturnDense, Text::carriageReturnDense)
    ->Arg(textSize)
    ->UseRealTime();
#if defined(__SSE2__)
BENCHMARK_CAPTURE(convertSse2, typical, Text::typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertSse2, utf16Typical, Text::utf16Typical)->Arg(textSize)->UseRealTime();
BENCHMARK_CAPTURE(convertSse2, carriageReturnDense, Text::carriageReturnDense)
    ->Arg(textSize)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
