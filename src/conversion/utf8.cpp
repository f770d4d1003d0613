#include "corvale/conversion/utf8.h"

#include "corvale/conversion/line_ends.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace corvale {

namespace {

// The name iconv knows a form by; null for single bytes.
const char* encodingOf(TextUnit unit) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        return nullptr;
    case TextUnit::utf16LittleEndian:
        return "UTF-16LE";
    case TextUnit::utf16BigEndian:
        return "UTF-16BE";
    case TextUnit::utf32LittleEndian:
        return "UTF-32LE";
    case TextUnit::utf32BigEndian:
        return "UTF-32BE";
    }
    return nullptr;
}

// An iconv conversion descriptor, closed when it goes.
class Conversion {
public:
    explicit Conversion(const char* from) noexcept : descriptor(::iconv_open("UTF-8", from)) {}
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion()
    {
        if (isOpen()) {
            static_cast<void>(::iconv_close(descriptor));
        }
    }

    [[nodiscard]] bool isOpen() const noexcept
    {
        // iconv_open's own failure value.
        return descriptor != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
    [[nodiscard]] iconv_t get() const noexcept { return descriptor; }

private:
    iconv_t descriptor;
};

}  // namespace

Outcome<Utf8Text, Utf8Problem> asUtf8(std::span<const std::byte> bytes)
{
    const TextUnit unit = textUnitOf(bytes);
    const char* const encoding = encodingOf(unit);
    if (encoding == nullptr) {
        constexpr std::array<unsigned char, 3> mark{0xEF, 0xBB, 0xBF};
        const bool marked =
            bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
        const std::span<const std::byte> kept = bytes.subspan(marked ? mark.size() : 0);
        Outcome<ByteBuffer> buffer = ByteBuffer::allocate(kept.size());
        if (!buffer.ok()) {
            return Utf8Problem{ENOMEM};
        }
        std::copy(kept.begin(), kept.end(), buffer.value().data());
        return Utf8Text{std::move(buffer.value()), kept.size()};
    }
    const std::size_t markWidth = widthOf(unit);
    const std::span<const std::byte> units = bytes.subspan(markWidth);
    // Two bytes of UTF-16 give at most three of UTF-8, and four of UTF-32 at most four.
    const std::size_t room = units.size() / 2 * 3 + 4;
    const Conversion conversion(encoding);
    if (!conversion.isOpen()) {
        // The C library has no such conversion here (a static program cannot load its modules).
        return Utf8Problem{errno != 0 ? errno : EINVAL};
    }
    Outcome<ByteBuffer> buffer = ByteBuffer::allocate(room);
    if (!buffer.ok()) {
        return Utf8Problem{ENOMEM};
    }
    // iconv's interface takes char pointers it does not write through on the input side.
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(units.data()));
    std::size_t inLeft = units.size();
    auto* out = reinterpret_cast<char*>(buffer.value().data());
    std::size_t outLeft = room;
    if (::iconv(conversion.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        const int error = errno == E2BIG ? ENOMEM : EILSEQ;
        return Utf8Problem{error, markWidth + (units.size() - inLeft)};
    }
    return Utf8Text{std::move(buffer.value()), room - outLeft};
}

}  // namespace corvale
