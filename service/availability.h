// What the check service decides for each domain of a form, and the seam
// between the page it writes and where the answers come from (the bundled
// registry file, or the registries' WHOIS servers in live mode).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorquel::checkd {

enum class Availability { Free, Taken, Unknown };

class AvailabilitySource {
  public:
    virtual ~AvailabilitySource() = default;
    // name: the second-level name exactly as the form carried it, in GBK bytes.
    // suffixes: the ticked suffixes in form order, each with its leading dot (".com", ".com.cn").
    // Gives one answer per suffix, in the same order. Safe to call from several threads.
    virtual std::vector<Availability> Check(std::string_view name,
                                            const std::vector<std::string>& suffixes) = 0;
};

}  // namespace vorquel::checkd
