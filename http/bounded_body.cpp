#include "http/bounded_body.h"

#include <algorithm>
#include <utility>

#include "http/large_pages.h"

namespace vorquel {
namespace {

// The first room set aside when no length was announced: a typical answer page fits.
constexpr std::size_t kFirstRoom = std::size_t{64} << 10;

}  // namespace

bool BoundedBody::Expect(long long announcedLength) {
    if (announcedLength < 0) {
        return true;
    }
    if (static_cast<unsigned long long>(announcedLength) > limit_) {
        return false;
    }
    GrowTo(static_cast<std::size_t>(announcedLength));
    return true;
}

bool BoundedBody::Append(std::string_view piece) {
    if (piece.size() > limit_ - bytes_.size()) {
        return false;
    }
    const std::size_t needed = bytes_.size() + piece.size();
    if (needed > bytes_.capacity()) {
        // Doubling keeps the copies few; the limit caps the last step.
        GrowTo(std::min(limit_, std::max({needed, 2 * bytes_.capacity(), kFirstRoom})));
    }
    bytes_.append(piece);
    return true;
}

std::string BoundedBody::Take() {
    return std::exchange(bytes_, std::string());
}

void BoundedBody::GrowTo(std::size_t capacity) {
    if (capacity <= bytes_.capacity()) {
        return;
    }
    // A string's own growth may round the request up to twice its capacity,
    // past the limit; a fresh string sets aside exactly what it is asked for.
    std::string grown;
    grown.reserve(capacity);
    // Before the first byte lands in the new room.
    AdviseLargePages(grown.data(), grown.capacity());
    grown.append(bytes_);
    bytes_.swap(grown);
    held_ = std::max(held_, bytes_.capacity());
}

}  // namespace vorquel
