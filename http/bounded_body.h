// A response body gathered piece by piece under a byte limit. However the body
// arrives, the memory set aside for it never passes the limit, and the bytes
// are handed on by moving them, never by copying.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorquel {

// What a check may read: far above any real answer page, so that only a broken
// or hostile server reaches it.
inline constexpr std::size_t kResponseLimit = std::size_t{64} << 20;  // 64 MiB

class BoundedBody {
  public:
    explicit BoundedBody(std::size_t limit) : limit_(limit) {}

    // Sets room aside for the length the response announced (negative: none
    // announced). False when the announced body is over the limit.
    bool Expect(long long announcedLength);
    // Appends the piece; false, keeping nothing more, when it would take the
    // body past the limit.
    bool Append(std::string_view piece);

    std::size_t Size() const { return bytes_.size(); }
    // The most memory set aside for the body so far.
    std::size_t Held() const { return held_; }
    // The bytes, moved out; the body is empty afterwards.
    std::string Take();

  private:
    void GrowTo(std::size_t capacity);

    std::size_t limit_;
    std::string bytes_;
    std::size_t held_ = 0;
};

}  // namespace vorquel
