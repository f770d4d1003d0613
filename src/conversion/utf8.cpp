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

constexpr std::array<unsigned char, 3> utf8Mark{0xEF, 0xBB, 0xBF};

bool startsWithUtf8Mark(std::span<const std::byte> bytes) noexcept
{
    return bytes.size() >= utf8Mark.size() &&
           std::memcmp(bytes.data(), utf8Mark.data(), utf8Mark.size()) == 0;
}

}  // namespace

// An iconv conversion descriptor, closed when it goes.
class Utf8Conversion {
public:
    explicit Utf8Conversion(const char* from) noexcept : descriptor(::iconv_open("UTF-8", from)) {}
    Utf8Conversion(const Utf8Conversion&) = delete;
    Utf8Conversion& operator=(const Utf8Conversion&) = delete;
    ~Utf8Conversion()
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

Outcome<Utf8Stream, Utf8Problem> Utf8Stream::open(TextUnit unit)
{
    const char* const encoding = encodingOf(unit);
    if (encoding == nullptr) {
        return Utf8Stream(unit, nullptr);
    }
    auto conversion = std::make_unique<Utf8Conversion>(encoding);
    if (!conversion->isOpen()) {
        return Utf8Problem{errno != 0 ? errno : EINVAL};
    }
    return Utf8Stream(unit, std::move(conversion));
}

Utf8Stream::Utf8Stream(TextUnit unit, std::unique_ptr<Utf8Conversion> opened) noexcept
    : form(unit), conversion(std::move(opened))
{
}

Utf8Stream::Utf8Stream(Utf8Stream&&) noexcept = default;
Utf8Stream& Utf8Stream::operator=(Utf8Stream&&) noexcept = default;
Utf8Stream::~Utf8Stream() = default;

Outcome<std::span<const std::byte>, Utf8Problem>
Utf8Stream::convert(std::span<const std::byte> piece, bool last)
{
    staged.insert(staged.end(), piece.begin(), piece.end());
    if (!started) {
        // The mark is told by the text's first bytes, which may come in more than one piece.
        if (staged.size() < longestMark && !last) {
            return std::span<const std::byte>();
        }
        started = true;
        const std::size_t mark = conversion ? std::min(widthOf(form), staged.size())
                                 : startsWithUtf8Mark(staged) ? utf8Mark.size()
                                                              : 0;
        staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(mark));
        stagedFrom = mark;
    }
    if (!conversion) {
        written.swap(staged);
        staged.clear();
        stagedFrom += written.size();
        return std::span<const std::byte>(written);
    }
    // Two bytes of UTF-16 give at most three of UTF-8, and four of UTF-32 at most four.
    written.resize(staged.size() / 2 * 3 + 4);
    // iconv's interface takes char pointers it does not write through on the input side.
    auto* in = reinterpret_cast<char*>(staged.data());
    std::size_t inLeft = staged.size();
    auto* out = reinterpret_cast<char*>(written.data());
    std::size_t outLeft = written.size();
    const std::size_t converted = ::iconv(conversion->get(), &in, &inLeft, &out, &outLeft);
    const std::size_t read = staged.size() - inLeft;
    // A character cut short by the piece's end waits for the next; anything else is no text.
    if (converted == static_cast<std::size_t>(-1) && (errno != EINVAL || last)) {
        const int error = errno == E2BIG ? ENOMEM : EILSEQ;
        return Utf8Problem{error, stagedFrom + read};
    }
    staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(read));
    stagedFrom += read;
    return std::span<const std::byte>(written.data(), written.size() - outLeft);
}

}  // namespace corvale
