#include "dialogue/streamed_conversion.h"

#include "corvale/conversion/line_end_stream.h"
#include "corvale/system/byte_buffer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvale {

Outcome<std::span<const std::byte>, StreamProblem>
BlockConversion::convert(std::span<std::byte> bytes, bool last)
{
    const std::span<const std::byte> converted = lines.convert(bytes, last);
    // Until the text's start tells its unit, nothing comes out but at its end.
    if (!toUtf8 || (converted.empty() && !last)) {
        return converted;
    }
    if (!asUtf8) {
        Outcome<Utf8Stream, Utf8Problem> opened = Utf8Stream::open(lines.unit());
        if (!opened.ok()) {
            return StreamProblem{StreamProblem::Kind::notUtf8, 0, opened.problem()};
        }
        asUtf8.emplace(std::move(opened.value()));
    }
    const Outcome<std::span<const std::byte>, Utf8Problem> written =
        asUtf8->convert(converted, last);
    if (!written.ok()) {
        return StreamProblem{StreamProblem::Kind::notUtf8, 0, written.problem()};
    }
    return written.value();
}

Outcome<std::size_t, StreamProblem>
convertStreamed(int input, bool utf8,
                const std::function<Outcome<void, SaveProblem>(std::span<const std::byte>)>& write,
                const std::function<void(std::size_t)>& looksBinary)
{
    // Room for the bytes carried from one block to the next (part of a unit) before a block.
    Outcome<ByteBuffer> allocated = ByteBuffer::allocate(streamBlock + longestMark);
    if (!allocated.ok()) {
        return StreamProblem{StreamProblem::Kind::noMemory};
    }
    std::byte* const buffer = allocated.value().data();
    BlockConversion conversion(utf8);
    // What makes a text of single bytes look binary, beside a CR a conversion would change, is
    // looked for in the bytes as they come, before they are converted.
    ContentScan binary(ContentScan::Depth::firstNulAndCarriageReturn);
    bool told = false;
    std::size_t carried = 0;
    // How far into the text the buffer starts.
    std::size_t offset = 0;
    for (bool last = false; !last;) {
        const ssize_t got = ::read(input, buffer + carried, streamBlock);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return StreamProblem{StreamProblem::Kind::readFailed, errno};
        }
        last = got == 0;
        const std::span<std::byte> bytes(buffer, carried + static_cast<std::size_t>(got));
        binary.add(bytes.subspan(carried), last);
        if (const TextContent& content = binary.content();
            !told && content.firstNul >= 0 && content.hasCarriageReturn()) {
            told = true;
            looksBinary(static_cast<std::size_t>(content.firstNul));
        }
        const Outcome<std::span<const std::byte>, StreamProblem> made =
            conversion.convert(bytes, last);
        if (!made.ok()) {
            return made.problem();
        }
        const std::span<const std::byte> converted = made.value();
        if (!converted.empty()) {
            if (const Outcome<void, SaveProblem> handed = write(converted); !handed.ok()) {
                return StreamProblem{
                    StreamProblem::Kind::writeFailed, handed.error(), {}, handed.problem()};
            }
        }
        carried = conversion.carried();
        std::memmove(buffer, bytes.data() + bytes.size() - carried, carried);
        offset += bytes.size() - carried;
    }
    return offset + carried;
}

}  // namespace corvale
